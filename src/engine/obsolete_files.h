// Removing what a release no longer lists: after a successful apply, the files the previous
// record owned that the new release does not name, as long as they still hold the content that
// record gave them (a file the player changed stays, and so does every file no record owned),
// then the folders that leaves empty.
//
// Runs on the update run's thread before the new record is written, so the record on the disk
// still owns those files while they go: a run stopped in the middle leaves a record that names
// the rest, and the next run removes them the same way. Paths are taken only when a release may
// name them (release_path.h), so a damaged record cannot point outside the installation.
//
//   auto finish = [](const InstalledState& oldRecord, const InstalledState& newRecord) {
//     platform::FileSystem& fs = platform::defaultFileSystem();
//     removeObsoleteFiles("/opt/mirel", oldRecord, newRecord, fs);
//     writeInstalledState("/opt/mirel", newRecord, fs);  // only then the new record
//   };
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/installed_state.h"
#include "platform/file_system.h"

namespace mirel::engine {

// Deletes every regular file of `oldState` whose path `newState` lacks and whose SHA-256 is
// still the recorded one, then each folder above it that is left empty, up to (not including)
// installDir. Returns the release paths deleted, in record order. Never throws: a file that
// cannot be read, hashed or deleted stays.
std::vector<std::string> removeObsoleteFiles(const std::filesystem::path& installDir,
                                             const InstalledState& oldState,
                                             const InstalledState& newState,
                                             platform::FileSystem& fs);

}  // namespace mirel::engine

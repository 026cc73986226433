// Clearing the way for the paths of a release, where a file of one release becomes a folder
// of the next ("a", then "a/b") or the reverse.
//
// In the staging folder everything is the engine's own, so whatever stands in the way of a
// job's path goes: a file or link where a folder is needed, a folder or link where the file
// will be written. In the installation only what the old release owned may go, that is paths
// "installed.json" recorded for it: such a file where a folder is needed is deleted, and a
// folder where a file belongs loses its recorded files and the folders they leave empty.
// Anything else stays; a foreign file where a folder is needed stops the run before anything
// moves, and a folder left non-empty is moved aside by the replacement as before. Both run on
// the update run's thread, outside the worker pool.
//
//   auto prepare = [](const InstalledState& oldState, platform::FileSystem& fs) {
//     const std::vector<std::string> jobPaths = {"data/a.pak"};
//     clearStagingFor("/opt/mirel/update-staging", jobPaths, fs);  // before the downloads
//     makeRoomInInstallation("/opt/mirel", jobPaths, oldState, fs);  // before the moves
//   };
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/installed_state.h"
#include "platform/file_system.h"

namespace mirel::engine {

// `paths` are release paths in normal form. Failures to delete are left for the download to
// report.
void clearStagingFor(const std::filesystem::path& stagingDir, const std::vector<std::string>& paths,
                     platform::FileSystem& fs);

// `paths` are release paths in normal form; `oldState` is the record read at the run's start.
// Throws platform::Failure (FileSystem, ENOTDIR as detail) with a German text naming the file
// when a file the old release did not own stands where a folder is needed. Failures to delete
// are left for the replacement to handle.
void makeRoomInInstallation(const std::filesystem::path& installDir,
                            const std::vector<std::string>& paths, const InstalledState& oldState,
                            platform::FileSystem& fs);

}  // namespace mirel::engine

// The installation's record of what it believes it has: "installed.json".
//
// Read once at the start of an update run and written once at its end, on the run's thread.
// The record describes the release a run installed, not what the disk holds: a file deleted by
// hand stays listed until a run notices it is missing.
//
//   const std::filesystem::path installDir = "/opt/mirel";
//   InstalledState old = readInstalledState(installDir);
//   bool current = isFileCurrent(installDir, findInstalledFile(old, "data/a.pak"), "ab12", false);
//   InstalledState fresh{.channel = "live", .version = "1.2"};
//   writeInstalledState(installDir, fresh);  // platform::writeFileAtomically
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace mirel::engine {

struct InstalledFile {
  std::string path;  // as in the manifest
  std::string sha256;
  uint64_t size = 0;  // never written, so 0 when read back from a file the engine wrote
};

struct InstalledState {
  int32_t protocolVersion = 1;
  std::string channel;
  std::string version;
  std::vector<InstalledFile> files;  // one entry per path, in insertion order
  // "generatedUtc" of the installed release, so that an older one is refused even without
  // "accepted-release.json"; empty in records written before it was kept.
  std::string generatedUtc;
};

// Reads installDir/"installed.json". A missing file is the empty state (protocol version 1).
// Throws "cannot read installed.json" when it exists but cannot be opened, the JSON library's
// error on bad syntax or types, and std::filesystem::filesystem_error ("exists") when its
// status cannot be queried.
InstalledState readInstalledState(const std::filesystem::path& installDir);

// The record in the text of an "installed.json"; throws as readInstalledState does for its
// content (the JSON library's errors, std::runtime_error "installed.json: <key> out of range").
// Pure; any thread. Records of the usual shape take a streaming reader (streaming_readers.h);
// the result and every failure are those of parseInstalledStateTree, the reference over a
// whole JSON tree.
InstalledState parseInstalledState(std::string_view text);
InstalledState parseInstalledStateTree(std::string_view text);

// Writes installDir/"installed.json" through platform::writeFileAtomically (a temporary
// "installed.json.tmp-XXXXXX", flushed, renamed over; stale temporaries of killed runs are
// removed first). Members sorted, two-space indentation, no final newline, "protocolVersion"
// always 1, "generatedUtc" only when not empty, each file only "path" and "sha256". Throws
// platform::Failure (FileSystem, the system error number as detail) "cannot write
// installed.json.tmp: <the system's reason>" when the temporary cannot be created or written, and
// std::filesystem::filesystem_error ("rename", the temporary and the record) when the rename fails
// twice (the second try follows a delete of "installed.json"). On every failure the old record
// stays and no temporary is left.
void writeInstalledState(const std::filesystem::path& installDir, const InstalledState& state,
                         platform::FileSystem& fs = platform::defaultFileSystem());

// The serialised form written by writeInstalledState.
std::string serializeInstalledState(const InstalledState& state);

// The first entry whose path is byte-for-byte equal to `path`, or nullptr. Linear; the planner
// keeps its own index for whole releases.
const InstalledFile* findInstalledFile(const InstalledState& state, std::string_view path);

// `root` joined with a release path as written in a manifest or record; "/" and "\" both
// separate folders (manifests may come from a publisher on either kind of system).
std::filesystem::path resolveReleasePath(const std::filesystem::path& root,
                                         std::string_view relative);

// Hashes one file (lower-case hex SHA-256); throws when it cannot be read. Lets a caller hand in
// hashes computed ahead of time, for example on several threads during a repair.
using FileHasher = std::function<std::string(const std::filesystem::path&)>;

// False without a record or when the record's sha256 differs from `wanted`; false when
// installDir/record path does not exist (any type of entry counts as existing); with
// `verifyContent` (the run's repair flag) whether the file's SHA-256 equals `wanted`, else
// true; false too when the hasher fails with a FileSystem failure (the file cannot be read:
// no permission, a folder in its place). Throws filesystem_error ("exists") when the status
// query fails otherwise, and the hasher's other failures. An empty hasher means sha256File.
bool isFileCurrent(const std::filesystem::path& installDir, const InstalledFile* record,
                   std::string_view wanted, bool verifyContent, const FileHasher& hasher = {});

}  // namespace mirel::engine

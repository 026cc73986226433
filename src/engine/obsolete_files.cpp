#include "engine/obsolete_files.h"

#include <exception>
#include <system_error>
#include <unordered_set>

#include "engine/path_index.h"
#include "engine/release/manifest.h"
#include "engine/release/release_path.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace mirel::engine {
namespace {

namespace fs = std::filesystem;

bool stillAsRecorded(const fs::path& file, const std::string& sha256) {
  std::error_code error;
  if (platform::entryType(file, error) != fs::file_type::regular || error) return false;
  try {
    return sha256File(file) == sha256;
  } catch (const std::exception&) {
    return false;  // unreadable: not ours to judge, so it stays
  }
}

// Only folders strictly below the installation, however its path is spelled.
bool strictlyBelow(const fs::path& folder, const fs::path& installDir) {
  const fs::path relative =
      folder.lexically_normal().lexically_relative(installDir.lexically_normal());
  return !relative.empty() && relative != "." && *relative.begin() != "..";
}

void removeEmptyFoldersAbove(const fs::path& installDir, const fs::path& file,
                             platform::FileSystem& fileSystem) {
  for (fs::path folder = file.parent_path(); strictlyBelow(folder, installDir);
       folder = folder.parent_path()) {
    std::error_code error;
    if (!fs::is_empty(folder, error) || error) return;
    if (fileSystem.remove(folder)) return;
  }
}

}  // namespace

std::vector<std::string> removeObsoleteFiles(const fs::path& installDir,
                                             const InstalledState& oldState,
                                             const InstalledState& newState,
                                             platform::FileSystem& fileSystem) {
  std::vector<std::string> removed;
  const PathIndex wanted(newState.files);
  // A path the new release spells in other case is the same file where names ignore case
  // (Windows): it holds the new release's content now and stays.
  std::unordered_set<std::string> wantedKeys;
  wantedKeys.reserve(newState.files.size());
  for (const InstalledFile& file : newState.files) {
    wantedKeys.insert(platform::nameKey(normalReleasePath(file.path)));
  }
  for (const InstalledFile& file : oldState.files) {
    if (!releasePathProblem(file.path).empty()) continue;
    const std::string path = normalReleasePath(file.path);
    if (wanted.find(path) != PathIndex::npos || wanted.find(file.path) != PathIndex::npos) continue;
    if (wantedKeys.count(platform::nameKey(path)) > 0) continue;
    const fs::path target = resolveReleasePath(installDir, path);
    if (!stillAsRecorded(target, file.sha256)) continue;
    if (fileSystem.remove(target)) continue;
    removed.push_back(path);
    removeEmptyFoldersAbove(installDir, target, fileSystem);
  }
  return removed;
}

}  // namespace mirel::engine

#include "engine/make_room.h"

#include <algorithm>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "engine/release/release_path.h"
#include "platform/failure.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace mirel::engine {
namespace {

namespace fs = std::filesystem;

fs::file_type entryType(const fs::path& path) {
  std::error_code ignored;
  return platform::entryType(path, ignored);
}

bool isAbsent(fs::file_type type) {
  return type == fs::file_type::not_found || type == fs::file_type::none;
}

// The folders a path needs, outermost first: "a/b/c" gives "a" and "a/b".
std::vector<std::string> foldersOf(const std::string& path) {
  std::vector<std::string> folders;
  for (size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    folders.push_back(path.substr(0, slash));
  }
  return folders;
}

// The types of the folders the paths of one call need, each asked of the file system once:
// thousands of paths share a few folders. Only the calls here change a folder, and each change
// is recorded; a folder below a path's own file cannot be needed by another path, since the
// manifest refuses a path that another one needs as a folder.
class FolderTypes {
 public:
  explicit FolderTypes(const fs::path& root) : root_(root) {}

  fs::file_type of(const std::string& folder) {
    auto [known, added] = types_.try_emplace(folder);
    if (added) known->second = entryType(location(folder));
    return known->second;
  }

  void removed(const std::string& folder) { types_[folder] = entryType(location(folder)); }

  fs::path location(const std::string& folder) const { return resolveReleasePath(root_, folder); }

 private:
  const fs::path& root_;
  std::unordered_map<std::string, fs::file_type> types_;
};

// Walks the folders `path` needs, outermost first, and hands the first entry in the way that
// is not a folder to `clearEntry`, which removes it or throws. False when a folder the path
// needs is missing now: nothing of the path lies below it.
template <typename ClearEntry>
bool foldersStandFor(const std::string& path, FolderTypes& folders, ClearEntry clearEntry) {
  for (const std::string& folder : foldersOf(path)) {
    const fs::file_type type = folders.of(folder);
    if (isAbsent(type)) return false;
    if (type == fs::file_type::directory) continue;
    clearEntry(folder);
    folders.removed(folder);
    return !isAbsent(folders.of(folder));
  }
  return true;
}

std::string notAFolderText(const std::string& folder) {
  return "Die neue Version braucht den Ordner \u201e" + printablePath(folder) +
         "\u201c, dort liegt aber eine Datei, die nicht zur Installation geh\u00f6rt. Bitte sie "
         "entfernen und erneut versuchen.";
}

std::unordered_set<std::string> ownedPaths(const InstalledState& oldState) {
  std::unordered_set<std::string> owned;
  owned.reserve(oldState.files.size());
  for (const InstalledFile& file : oldState.files) {
    // A record naming what no release may name owns nothing.
    if (releasePathProblem(file.path).empty()) owned.insert(normalReleasePath(file.path));
  }
  return owned;
}

// Deletes the recorded files below `folder` and then every folder they leave empty, the
// folder itself included; foreign entries and the folders holding them stay.
void removeOwnedContent(const fs::path& installDir, const fs::path& folder,
                        const std::unordered_set<std::string>& owned,
                        platform::FileSystem& fileSystem) {
  std::vector<fs::path> files;
  std::vector<fs::path> folders{folder};
  std::error_code error;
  // Links are not followed: a link is an entry of its own, never a way into another folder.
  for (fs::recursive_directory_iterator walk(folder, error), end; !error && walk != end;
       walk.increment(error)) {
    const fs::file_type type = platform::entryType(*walk, error);
    if (error) break;
    // Where the listing cannot tell a link (Windows), the walk would go in by itself.
    if (type == fs::file_type::symlink) walk.disable_recursion_pending();
    if (type == fs::file_type::directory) {
      folders.push_back(walk->path());
    } else if (owned.count(platform::pathToUtf8(
                   walk->path().lexically_relative(installDir).generic_string())) > 0) {
      files.push_back(walk->path());
    }
  }
  for (const fs::path& file : files) fileSystem.remove(file);
  // Deepest first; a folder that still holds something is simply not removed.
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });
  for (const fs::path& emptied : folders) fileSystem.remove(emptied);
}

}  // namespace

void clearStagingFor(const fs::path& stagingDir, const std::vector<std::string>& paths,
                     platform::FileSystem& fileSystem) {
  FolderTypes folders(stagingDir);
  const auto removeEntry = [&](const std::string& folder) {
    fileSystem.remove(folders.location(folder));
  };
  for (const std::string& path : paths) {
    if (!foldersStandFor(path, folders, removeEntry)) continue;
    const fs::path staged = resolveReleasePath(stagingDir, path);
    const fs::file_type type = entryType(staged);
    // Only a regular file can be the partial download of this job.
    if (!isAbsent(type) && type != fs::file_type::regular) fileSystem.removeAll(staged);
  }
}

void makeRoomInInstallation(const fs::path& installDir, const std::vector<std::string>& paths,
                            const InstalledState& oldState, platform::FileSystem& fileSystem) {
  const std::unordered_set<std::string> owned = ownedPaths(oldState);
  FolderTypes folders(installDir);
  // Only a file the old release owned may give way to a folder the new one needs.
  const auto removeOwnedEntry = [&](const std::string& folder) {
    if (owned.count(folder) == 0) {
      throw platform::Failure(platform::FailureCode::FileSystem, notAFolderText(folder),
                              static_cast<int>(std::errc::not_a_directory));
    }
    fileSystem.remove(folders.location(folder));
  };
  for (const std::string& path : paths) {
    if (!foldersStandFor(path, folders, removeOwnedEntry)) continue;
    const fs::path target = resolveReleasePath(installDir, path);
    if (entryType(target) == fs::file_type::directory)
      removeOwnedContent(installDir, target, owned, fileSystem);
  }
}

}  // namespace mirel::engine

#include "platform/tree_mover.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <unordered_map>

namespace mirel::platform {
namespace {

namespace fs = std::filesystem;

// A release spreads its files over a few folders; beyond this many open ones the cache starts
// afresh instead of holding descriptors without end.
constexpr size_t kMostOpenFolders = 64;

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

bool isNotFound(int error) { return error == ENOENT || error == ENOTDIR; }

fs::file_type typeOf(mode_t mode) {
  if (S_ISREG(mode)) return fs::file_type::regular;
  if (S_ISDIR(mode)) return fs::file_type::directory;
  if (S_ISLNK(mode)) return fs::file_type::symlink;
  if (S_ISBLK(mode)) return fs::file_type::block;
  if (S_ISCHR(mode)) return fs::file_type::character;
  if (S_ISFIFO(mode)) return fs::file_type::fifo;
  if (S_ISSOCK(mode)) return fs::file_type::socket;
  return fs::file_type::unknown;
}

// The open folders of one tree, by their path relative to its root.
class FolderCache {
 public:
  explicit FolderCache(fs::path root) : root_(std::move(root)) {}
  ~FolderCache() { closeAll(); }
  FolderCache(const FolderCache&) = delete;
  FolderCache& operator=(const FolderCache&) = delete;

  // A descriptor for the folder, or -1 with `error` set. With `create`, a missing folder is
  // made (with its parents) first.
  int open(const fs::path& folder, bool create, std::error_code& error) {
    const auto known = open_.find(folder.native());
    if (known != open_.end()) return known->second;
    const fs::path location = folder.empty() ? root_ : root_ / folder;
    int descriptor = openFolder(location);
    if (descriptor < 0 && errno == ENOENT && create) {
      std::error_code ignored;
      fs::create_directories(location, ignored);
      descriptor = openFolder(location);
    }
    if (descriptor < 0) {
      error = lastError();
      return -1;
    }
    if (open_.size() >= kMostOpenFolders) closeAll();
    open_.emplace(folder.native(), descriptor);
    return descriptor;
  }

 private:
  // A descriptor that only names the folder: enough for the calls by name inside it.
  static int openFolder(const fs::path& location) {
    return ::open(location.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }

  void closeAll() {
    for (const auto& [folder, descriptor] : open_) ::close(descriptor);
    open_.clear();
  }

  fs::path root_;
  std::unordered_map<std::string, int> open_;
};

class FolderTreeMover final : public TreeMover {
 public:
  FolderTreeMover(const fs::path& sourceRoot, const fs::path& targetRoot)
      : sources_(sourceRoot), targets_(targetRoot) {}

  fs::file_type sourceType(const fs::path& relative, std::error_code& error) override {
    error.clear();
    if (!isPlainRelative(relative)) {
      error = std::make_error_code(std::errc::invalid_argument);
      return fs::file_type::none;
    }
    const int folder = sources_.open(relative.parent_path(), false, error);
    struct stat info {};
    if (folder < 0 || ::fstatat(folder, relative.filename().c_str(), &info, 0) != 0) {
      if (folder >= 0) error = lastError();
      return isNotFound(error.value()) ? fs::file_type::not_found : fs::file_type::none;
    }
    return typeOf(info.st_mode);
  }

  std::error_code moveToFreeName(const fs::path& relative) override {
    if (!isPlainRelative(relative)) return std::make_error_code(std::errc::invalid_argument);
    std::error_code error;
    const fs::path folder = relative.parent_path();
    const int from = sources_.open(folder, false, error);
    if (from < 0) return error;
    const int to = targets_.open(folder, true, error);
    if (to < 0) return error;
    const fs::path name = relative.filename();
    if (::renameat2(from, name.c_str(), to, name.c_str(), RENAME_NOREPLACE) != 0) return lastError();
    return {};
  }

 private:
  static bool isPlainRelative(const fs::path& relative) {
    return !relative.empty() && relative.is_relative() && relative.has_filename() &&
           relative.filename() != "." && relative.filename() != "..";
  }

  FolderCache sources_;
  FolderCache targets_;
};

}  // namespace

std::unique_ptr<TreeMover> openFolderTreeMover(const fs::path& sourceRoot, const fs::path& targetRoot) {
  return std::make_unique<FolderTreeMover>(sourceRoot, targetRoot);
}

}  // namespace mirel::platform

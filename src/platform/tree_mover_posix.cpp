#include "platform/tree_mover.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/paths.h"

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

// A normal-form relative name split at its last "/": the folder ("" for the root) and the
// entry's name. Empty when the text is not in normal form.
struct SplitName {
  std::string_view folder;
  std::string name;  // a copy, for the terminating zero the calls need
};

std::optional<SplitName> splitRelative(std::string_view relative) {
  if (relative.empty() || relative.find('\0') != std::string_view::npos) return std::nullopt;
  for (size_t start = 0; start <= relative.size();) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    start = end + 1;
  }
  const size_t slash = relative.rfind('/');
  if (slash == std::string_view::npos) return SplitName{{}, std::string(relative)};
  return SplitName{relative.substr(0, slash), std::string(relative.substr(slash + 1))};
}

// The open folders of one tree, by their relative name.
class FolderCache {
 public:
  explicit FolderCache(fs::path root) : root_(std::move(root)) {}
  ~FolderCache() { closeAll(); }
  FolderCache(const FolderCache&) = delete;
  FolderCache& operator=(const FolderCache&) = delete;

  // A descriptor for the folder, or -1 with `error` set. With `create`, a missing folder is
  // made (with its parents) first.
  int open(std::string_view folder, bool create, std::error_code& error) {
    // Files of one folder usually come in a row.
    if (last_ >= 0 && folder == lastFolder_) return last_;
    int descriptor = -1;
    const auto known = open_.find(std::string(folder));
    if (known != open_.end()) {
      descriptor = known->second;
    } else {
      descriptor = openNew(folder, create, error);
      if (descriptor < 0) return -1;
    }
    lastFolder_.assign(folder);
    last_ = descriptor;
    return descriptor;
  }

 private:
  int openNew(std::string_view folder, bool create, std::error_code& error) {
    const fs::path location = folder.empty() ? root_ : root_ / pathFromUtf8(std::string(folder));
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
    open_.emplace(std::string(folder), descriptor);
    return descriptor;
  }

  // A descriptor that only names the folder: enough for the calls by name inside it.
  static int openFolder(const fs::path& location) {
    return ::open(location.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }

  void closeAll() {
    for (const auto& [folder, descriptor] : open_) ::close(descriptor);
    open_.clear();
    last_ = -1;
  }

  fs::path root_;
  std::unordered_map<std::string, int> open_;
  std::string lastFolder_;
  int last_ = -1;  // the descriptor of lastFolder_, or -1
};

class FolderTreeMover final : public TreeMover {
 public:
  FolderTreeMover(const fs::path& sourceRoot, const fs::path& targetRoot)
      : sources_(sourceRoot), targets_(targetRoot) {}

  fs::file_type sourceType(std::string_view relative, std::error_code& error) override {
    error.clear();
    const std::optional<SplitName> split = splitRelative(relative);
    if (!split) {
      error = std::make_error_code(std::errc::invalid_argument);
      return fs::file_type::none;
    }
    const int folder = sources_.open(split->folder, false, error);
    struct stat info {};
    if (folder < 0 || ::fstatat(folder, split->name.c_str(), &info, 0) != 0) {
      if (folder >= 0) error = lastError();
      return isNotFound(error.value()) ? fs::file_type::not_found : fs::file_type::none;
    }
    return typeOf(info.st_mode);
  }

  std::error_code moveToFreeName(std::string_view relative) override {
    const std::optional<SplitName> split = splitRelative(relative);
    if (!split) return std::make_error_code(std::errc::invalid_argument);
    std::error_code error;
    const int from = sources_.open(split->folder, false, error);
    if (from < 0) return error;
    const int to = targets_.open(split->folder, true, error);
    if (to < 0) return error;
    const char* name = split->name.c_str();
    if (::renameat2(from, name, to, name, RENAME_NOREPLACE) != 0) return lastError();
    return {};
  }

 private:
  FolderCache sources_;
  FolderCache targets_;
};

}  // namespace

std::unique_ptr<TreeMover> openFolderTreeMover(const fs::path& sourceRoot,
                                               const fs::path& targetRoot) {
  return std::make_unique<FolderTreeMover>(sourceRoot, targetRoot);
}

}  // namespace mirel::platform

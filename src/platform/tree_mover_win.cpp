#include "platform/tree_mover.h"

#include <optional>
#include <string>
#include <string_view>

#include "platform/paths.h"
#include "platform/win_text.h"

namespace mirel::platform {
namespace {

namespace fs = std::filesystem;

// A normal-form relative name: folders and a file name between "/", none empty, "." or "..",
// and nothing Windows would read as another separator, a drive or a stream.
bool isNormalRelative(std::string_view relative) {
  if (relative.empty() ||
      relative.find_first_of(std::string_view("\0\\:", 3)) != std::string_view::npos) {
    return false;
  }
  for (size_t start = 0; start <= relative.size();) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Windows has no calls relative to an open folder; each query and move names the whole path,
// and MoveFileExW without MOVEFILE_REPLACE_EXISTING refuses a taken name in the same step.
class FolderTreeMover final : public TreeMover {
 public:
  FolderTreeMover(fs::path sourceRoot, fs::path targetRoot)
      : sourceRoot_(std::move(sourceRoot)), targetRoot_(std::move(targetRoot)) {}

  fs::file_type sourceType(std::string_view relative, std::error_code& error) override {
    error.clear();
    if (!isNormalRelative(relative)) {
      error = std::make_error_code(std::errc::invalid_argument);
      return fs::file_type::none;
    }
    const fs::file_status status = fs::status(sourceRoot_ / pathFromUtf8(relative), error);
    if (status.type() == fs::file_type::not_found && !error) {
      error = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    return status.type();
  }

  std::error_code moveToFreeName(std::string_view relative) override {
    if (!isNormalRelative(relative)) return std::make_error_code(std::errc::invalid_argument);
    const fs::path name = pathFromUtf8(relative);
    const fs::path from = sourceRoot_ / name;
    const fs::path to = targetRoot_ / name;
    if (::MoveFileExW(from.c_str(), to.c_str(), 0)) return {};
    DWORD error = ::GetLastError();
    if (error == ERROR_PATH_NOT_FOUND && to.has_parent_path()) {
      std::error_code ignored;
      fs::create_directories(to.parent_path(), ignored);
      if (::MoveFileExW(from.c_str(), to.c_str(), 0)) return {};
      error = ::GetLastError();
    }
    return windowsError(error);
  }

 private:
  fs::path sourceRoot_;
  fs::path targetRoot_;
};

}  // namespace

std::unique_ptr<TreeMover> openFolderTreeMover(const fs::path& sourceRoot,
                                               const fs::path& targetRoot) {
  return std::make_unique<FolderTreeMover>(sourceRoot, targetRoot);
}

}  // namespace mirel::platform

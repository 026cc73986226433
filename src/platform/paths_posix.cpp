#include "platform/paths.h"

#include <system_error>

namespace mirel::platform {

std::string pathToUtf8(const std::filesystem::path& path) { return path.string(); }

std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

std::filesystem::path executablePath() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

std::filesystem::path executableDir() { return executablePath().parent_path(); }

}  // namespace mirel::platform

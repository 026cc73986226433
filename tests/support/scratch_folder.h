// A fresh folder for one test, deleted with everything in it when the object goes away. The
// one temporary-folder helper of the tests.
//
//   ScratchFolder scratch("update-e2e");
//   writeText(scratch / "a.txt", "x");
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace mirel::test {

class ScratchFolder {
 public:
  // Creates "<parent>/mirel-<label>-XXXXXX"; `parent` empty: the system's temporary folder.
  // Throws std::runtime_error when that fails.
  explicit ScratchFolder(std::string_view label = "test", const std::filesystem::path& parent = {});
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes `content` to `path`, creating its folders.
inline void writeText(const std::filesystem::path& path, std::string_view content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The whole content of `path`, or "<missing>" when it cannot be read.
inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The permission bits of `path` (links followed); 0 when it cannot be queried.
inline unsigned modeOf(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error) return 0;
  return static_cast<unsigned>(status.permissions()) & 07777;
}

// Whether symbolic links can be made in `folder`: Windows allows them only to privileged or
// developer-mode users, and Wine not at all (docs/windows.md). Tests that need one skip
// without them, with kNoSymlinksReason.
inline constexpr const char kNoSymlinksReason[] =
    "symbolic links cannot be made here (Windows without the privilege, Wine: docs/windows.md)";
inline bool canMakeSymlinks(const std::filesystem::path& folder) {
  const std::filesystem::path probe = folder / "symlink-probe";
  std::error_code error;
  std::filesystem::create_symlink("target", probe, error);
  if (error) return false;
  std::filesystem::remove(probe, error);
  return true;
}

// The names of the entries directly in `folder`, sorted.
inline std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace mirel::test

// A fresh folder for one test, deleted with everything in it when the object goes away. The
// one temporary-folder helper of the tests.
//
//   ScratchFolder scratch("update-e2e");
//   writeText(scratch / "a.txt", "x");
#pragma once

#ifndef _WIN32
#include <sys/stat.h>
#endif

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

// Creates "<parent>/mirel-<label>-XXXXXX", open to its owner only, and returns it; `parent`
// empty: the system's temporary folder. Throws std::runtime_error when that fails. The caller
// removes it.
std::filesystem::path createUniqueFolder(std::string_view label,
                                         const std::filesystem::path& parent = {});

// The same folder, removed with everything in it when the object goes away.
class ScratchFolder {
 public:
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

// Windows files have no execute bits (nor the other POSIX modes): checks of them skip there,
// with this reason.
inline constexpr const char kNoModesReason[] =
    "Windows files have no POSIX modes or execute bits (docs/windows.md)";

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

// Makes a FIFO at `path` for the tests that refuse one; false where folders hold none
// (Windows: its named pipes live outside the file system).
inline bool makeFifo(const std::filesystem::path& path) {
#ifdef _WIN32
  (void)path;
  return false;
#else
  return ::mkfifo(path.c_str(), 0600) == 0;
#endif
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

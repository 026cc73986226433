// The file operations the update engine performs on an installation, behind one seam.
//
// The engine moves staged files into place, deletes, copies, flushes its records and sets
// execute bits only through a FileSystem, so tests can make one chosen operation fail the way
// a file in use fails on other systems ("the rename onto this path fails", "this file cannot
// be deleted") and exercise the postponed replacements on Linux. Status queries and folder
// walks stay with std::filesystem: they need no faults.
//
// defaultFileSystem() is the real one; it is stateless and may be used from any thread.
//
//   platform::FileSystem& fs = platform::defaultFileSystem();
//   if (std::error_code ec = fs.rename(staged, target)) keepForLater(staged, target);
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace mirel::platform {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Moves `from` to `to`, replacing an existing file `to` in one step (rename(2)). When the
  // two lie on different file systems, copies to a temporary name in the folder of `to`,
  // renames that over `to` and deletes `from`. Returns the error, or an empty code.
  virtual std::error_code rename(const std::filesystem::path& from,
                                 const std::filesystem::path& to) = 0;

  // Deletes one file or an empty folder. A missing path is not an error.
  virtual std::error_code remove(const std::filesystem::path& path) = 0;

  // Deletes a path with everything below it. A missing path is not an error.
  virtual std::error_code removeAll(const std::filesystem::path& path) = 0;

  // Copies a regular file, overwriting `to`; the copy gets the source's permission bits.
  virtual std::error_code copyFile(const std::filesystem::path& from,
                                   const std::filesystem::path& to) = 0;

  // Creates or truncates `path`, writes `content`, flushes it to disk (fsync) and closes it.
  // No rename: callers that need one do it themselves, so they control its fallbacks.
  virtual std::error_code writeFlushed(const std::filesystem::path& path,
                                       std::string_view content) = 0;

  // Flushes a folder's entries (after a rename inside it). Failures are not reported.
  virtual void syncFolder(const std::filesystem::path& folder) = 0;

  // True when the path is a regular file with any execute bit set.
  virtual bool isExecutable(const std::filesystem::path& path) = 0;

  // Adds the execute bit wherever the read bit is set (0644 becomes 0755, 0600 becomes 0700).
  virtual std::error_code makeExecutable(const std::filesystem::path& path) = 0;

  // Bytes an unprivileged process may still write on the file system holding `path`
  // (statvfs f_bavail × f_frsize); empty when it cannot be queried.
  virtual std::optional<uint64_t> availableSpace(const std::filesystem::path& path) = 0;
};

// The real file system. Lives for the whole program.
FileSystem& defaultFileSystem();

}  // namespace mirel::platform

// The file operations the programs perform on their files, behind one seam.
//
// The engine moves staged files into place, deletes, copies, writes its records and sets
// execute bits only through a FileSystem, and every file that must survive a crash is written
// through it (platform/atomic_file.h), so tests can make one chosen operation fail the way a
// file in use or a full disk fails ("the rename onto this path fails", "this file cannot be
// deleted", "the disk is full after N bytes") and exercise postponed replacements and
// crash-safe writes on Linux. Status queries and folder walks stay with std::filesystem: they
// need no faults.
//
// defaultFileSystem() is the real one; it is stateless and may be used from any thread.
//
//   FileSystem& fs = defaultFileSystem();
//   if (std::error_code ec = fs.rename("staging/a.pak", "a.pak")) return;  // left for the next run
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/tree_mover.h"

namespace mirel::platform {

// Who may use a file the programs create; each system maps it to its own permissions.
enum class FileAccess {
  Normal,         // everyone may read, the owner may write
  PrivateToUser,  // only the owner may read or write (tokens, keys, session files)
  Executable,     // like Normal, and the file may be run
};

// Temporaries are named after their target: its file name, this text, and this many random
// letters or digits ("installed.json.tmp-k3Xa9Q").
inline constexpr std::string_view kTemporaryInfix = ".tmp-";
inline constexpr size_t kTemporaryRandomLength = 6;

// A new file being written, created by FileSystem::createTemporaryBeside. One thread at a time.
class WritableFile {
 public:
  virtual ~WritableFile() = default;

  // Appends all of `bytes`; on failure part of them may have been written.
  virtual std::error_code append(std::string_view bytes) = 0;

  // Flushes what was written to the disk (fsync).
  virtual std::error_code sync() = 0;

  // Closes the file; later calls do nothing. The destructor closes without reporting.
  virtual std::error_code close() = 0;

  // Where the file lies (for a file without a name yet: the folder it was made in).
  virtual const std::filesystem::path& path() const = 0;

  // Starts writing what was appended so far to the disk without waiting for it, so the disk
  // works while the writer goes on; only a hint, failures are ignored.
  virtual void startWriteback() {}

  // Gives a file made by createNamelessBeside its first name `to`, only when no entry `to`
  // exists (std::errc::file_exists otherwise). Other files: std::errc::operation_not_supported.
  virtual std::error_code linkAs(const std::filesystem::path& to) {
    (void)to;
    return std::make_error_code(std::errc::operation_not_supported);
  }
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Moves `from` to `to`, replacing an existing file `to` in one step (rename(2)). When the
  // two lie on different file systems, copies to a temporary name in the folder of `to`,
  // renames that over `to` and deletes `from`. Returns the error, or an empty code.
  virtual std::error_code rename(const std::filesystem::path& from,
                                 const std::filesystem::path& to) = 0;

  // The last step of an atomic write (atomic_file.h): rename() of a temporary of ours onto
  // its target, beside it. Windows refuses it while anyone holds the target, if only for a
  // moment (another writer's rename of the same target, a scanner), so there such refusals
  // are tried again for a bounded time (under half a second). Elsewhere, and in wrappers that
  // keep this default, it is rename().
  virtual std::error_code renameTemporary(const std::filesystem::path& temporary,
                                          const std::filesystem::path& target) {
    return rename(temporary, target);
  }

  // Deletes one file or an empty folder. A missing path is not an error.
  virtual std::error_code remove(const std::filesystem::path& path) = 0;

  // Deletes a path with everything below it. A missing path is not an error.
  virtual std::error_code removeAll(const std::filesystem::path& path) = 0;

  // Copies a regular file over `to` through a temporary beside it (atomic_file.h), so `to` is
  // never seen half-written and a link at `to` is replaced, not written through. The copy is
  // Executable when the source has an execute bit, PrivateToUser when only its owner may read
  // it, Normal otherwise.
  virtual std::error_code copyFile(const std::filesystem::path& from,
                                   const std::filesystem::path& to) = 0;

  // Creates a new, empty file in the folder of `target` under a name no entry had (the
  // target's name, ".tmp-" and six random letters or digits), exclusively and without
  // following a link, with `access` set on the open file before anything is written. Nothing
  // that existed is opened, so a link planted at any name is never written through.
  virtual std::error_code createTemporaryBeside(const std::filesystem::path& target,
                                                FileAccess access,
                                                std::unique_ptr<WritableFile>& file) = 0;

  // Creates a new, empty file in the folder of `target` that has no name at all (nothing can
  // open it, and a crash leaves nothing behind) until WritableFile::linkAs names it, with
  // `access` set as in createTemporaryBeside. std::errc::operation_not_supported where the
  // file system has no such files.
  virtual std::error_code createNamelessBeside(const std::filesystem::path& target,
                                               FileAccess access,
                                               std::unique_ptr<WritableFile>& file) {
    (void)target;
    (void)access;
    file.reset();
    return std::make_error_code(std::errc::operation_not_supported);
  }

  // Creates `folder` and every folder above it that is missing. An existing folder is not an
  // error; an existing entry of another kind is.
  virtual std::error_code createFolders(const std::filesystem::path& folder) = 0;

  // Opens the regular file `path` to write on at its end, cut to its first `keep` bytes (a
  // longer file loses the rest; a shorter one is an error, std::errc::invalid_argument), or
  // creates it empty (Normal access) when it is missing and `keep` is 0. Never follows a link
  // at `path`. For a file written across runs, such as a partly rebuilt staged file.
  virtual std::error_code openForAppend(const std::filesystem::path& path, uint64_t keep,
                                        std::unique_ptr<WritableFile>& file) = 0;

  // Gives `from` the name `to` only when no entry `to` exists (checked and done in one step);
  // fails with std::errc::file_exists otherwise. Same folder only.
  virtual std::error_code renameWithoutReplacing(const std::filesystem::path& from,
                                                 const std::filesystem::path& to) = 0;

  // Flushes a folder's entries (after a rename inside it). Failures are not reported.
  virtual void syncFolder(const std::filesystem::path& folder) = 0;

  // True when the path is a regular file with any execute bit set.
  virtual bool isExecutable(const std::filesystem::path& path) = 0;

  // Adds the execute bit wherever the read bit is set (0644 becomes 0755, 0600 becomes 0700).
  virtual std::error_code makeExecutable(const std::filesystem::path& path) = 0;

  // A mover of many files from sourceRoot into targetRoot by folder (tree_mover.h), or nullptr
  // when every move must go through rename() above. The real file system has one; fakes keep
  // the default, so each of their moves meets the faults they inject.
  virtual std::unique_ptr<TreeMover> openTreeMover(const std::filesystem::path& sourceRoot,
                                                   const std::filesystem::path& targetRoot) {
    (void)sourceRoot;
    (void)targetRoot;
    return nullptr;
  }

  // Bytes an unprivileged process may still write on the file system holding `path`
  // (statvfs f_bavail × f_frsize); empty when it cannot be queried.
  virtual std::optional<uint64_t> availableSpace(const std::filesystem::path& path) = 0;
};

// The real file system. Lives for the whole program.
FileSystem& defaultFileSystem();

// When the file at `path` was last written, to the file system's own precision (links
// followed); none when it cannot be asked. std::filesystem::last_write_time gives only whole
// seconds on Windows, too coarse to see a change while a file is read or to tell an object
// written a moment ago from an older one.
std::optional<std::chrono::system_clock::time_point> lastWriteTime(
    const std::filesystem::path& path);

// What the entry at `path` itself is, never what a link there leads to: a link is
// file_type::symlink, on Windows also a junction or another name-surrogate reparse point,
// which std::filesystem::symlink_status there follows. not_found (with `error` clear) when
// nothing is there.
std::filesystem::file_type entryType(const std::filesystem::path& path, std::error_code& error);
// The same for an entry of a folder listing, from what the listing reported where it can.
std::filesystem::file_type entryType(const std::filesystem::directory_entry& entry,
                                     std::error_code& error);

}  // namespace mirel::platform

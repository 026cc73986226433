/*
 * Carries out the FileSystem operations with Linux and POSIX calls on one object that holds no
 * state. The three methods that open a file for writing first settle its mode or length on the raw
 * descriptor, then hand it to a PosixWritableFile, which owns and closes it from there. A writer
 * appends, syncs and closes; a nameless file must get its name through linkAs before the close,
 * since the name is made from the open descriptor. A rename between file systems turns into
 * copyFile followed by a delete of the source.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <stdio.h>

#include <cerrno>
#include <random>
#include <string>

#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/posix_io.h"

namespace mirel::platform {
namespace {

namespace fs = std::filesystem;

// Reads errno, so it must run before any other call that could change it; failure paths that still
// have to close or unlink store its result first. The generic category lets callers compare with
// std::errc, so EEXIST equals std::errc::file_exists.
std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

// These are exact modes: they are applied with fchmod, which ignores the umask, so 0644 stays 0644
// even under a umask of 077.
mode_t modeFor(FileAccess access) {
  switch (access) {
    case FileAccess::PrivateToUser: return 0600;
    case FileAccess::Executable: return 0755;
    case FileAccess::Normal: break;
  }
  return 0644;
}

// The execute test comes first, so a single execute bit decides, whatever the read bits say.
// Without one, 0600 & 0044 is 0 and gives PrivateToUser, while 0644 keeps 0044 and gives Normal.
FileAccess accessOf(const struct stat& info) {
  if ((info.st_mode & 0111) != 0) return FileAccess::Executable;
  if ((info.st_mode & 0044) == 0) return FileAccess::PrivateToUser;
  return FileAccess::Normal;
}

std::string randomLetters(size_t count) {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // One generator per thread, seeded once, because a shared one would need a lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // Both bounds are inclusive, and sizeof counts the closing NUL: 62 characters make 63 bytes, so
  // the last valid index is 61.
  std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
  std::string letters(count, 'x');
  for (char& letter : letters) letter = kAlphabet[pick(generator)];
  return letters;
}

// Owns its descriptor; -1 means closed, after which append, sync and, for a nameless file, linkAs
// answer bad_file_descriptor. Destroying it only closes: a named temporary stays on disk until
// someone renames or removes it.
class PosixWritableFile final : public WritableFile {
 public:
  // `nameless`: made with O_TMPFILE, named by linkAs; `path` is then its folder.
  PosixWritableFile(int descriptor, fs::path path, bool nameless = false)
      : descriptor_(descriptor), path_(std::move(path)), nameless_(nameless) {}
  ~PosixWritableFile() override { close(); }

  std::error_code append(std::string_view bytes) override {
    if (descriptor_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    return writeAllToDescriptor(descriptor_, bytes) ? std::error_code() : lastError();
  }

  std::error_code sync() override {
    if (descriptor_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    return ::fsync(descriptor_) == 0 ? std::error_code() : lastError();
  }

  std::error_code close() override {
    if (descriptor_ < 0) return {};
    // Forgotten before the close, because Linux releases the number even when close reports an
    // error; a second close could hit a file another thread has just opened under it.
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return ::close(descriptor) == 0 ? std::error_code() : lastError();
  }

  const fs::path& path() const override { return path_; }

  // Starts only the data pages on their way and gives no durability, so sync() is still needed.
  void startWriteback() override {
#ifdef SYNC_FILE_RANGE_WRITE
    // Length 0: up to the end of the file.
    if (descriptor_ >= 0) ::sync_file_range(descriptor_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  }

  std::error_code linkAs(const fs::path& to) override {
    if (!nameless_) return std::make_error_code(std::errc::operation_not_supported);
    if (descriptor_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    // The way open(2) names an O_TMPFILE file without privileges: through its /proc entry.
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor_);
    // AT_SYMLINK_FOLLOW links the open file itself instead of the /proc link that leads to it.
    // linkat never replaces an entry, so a taken name comes back as file_exists.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0)
      return lastError();
    // From now on a second linkAs is refused, and path() gives the file's name instead of its
    // folder.
    nameless_ = false;
    path_ = to;
    return {};
  }

 private:
  int descriptor_;
  fs::path path_;
  bool nameless_;
};

class PosixFileSystem final : public FileSystem {
 public:
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    if (errno != EXDEV) return lastError();
    return moveAcrossFileSystems(from, to);
  }

  std::error_code remove(const fs::path& path) override {
    std::error_code ec;
    fs::remove(path, ec);
    return ec;
  }

  std::error_code removeAll(const fs::path& path) override {
    std::error_code ec;
    fs::remove_all(path, ec);
    return ec;
  }

  std::error_code copyFile(const fs::path& from, const fs::path& to) override {
    struct stat info {};
    if (::stat(from.c_str(), &info) != 0) return lastError();
    // stat followed any link, so type and access are those of the file the link leads to.
    if (!S_ISREG(info.st_mode)) return std::make_error_code(std::errc::invalid_argument);
    // A program copy must stay runnable, a private file private, whatever `to` was before.
    return copyFileAtomically(*this, from, to, {.access = accessOf(info)}).error;
  }

  std::error_code createTemporaryBeside(const fs::path& target, FileAccess access,
                                        std::unique_ptr<WritableFile>& file) override {
    const fs::path folder = target.parent_path();
    const std::string stem = pathToUtf8(target.filename()) + std::string(kTemporaryInfix);
    // O_EXCL never opens an existing entry, O_NOFOLLOW names the case of a link explicitly;
    // a taken name is only a reason to draw another.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const fs::path candidate =
          folder / pathFromUtf8(stem + randomLetters(kTemporaryRandomLength));
      // Created as 0600, so no other user can open the file before fchmod gives it its final mode.
      const int descriptor =
          ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (descriptor < 0) {
        if (errno == EEXIST) continue;
        return lastError();
      }
      // On the descriptor, never by name, and regardless of the umask.
      if (::fchmod(descriptor, modeFor(access)) != 0) {
        std::error_code error = lastError();
        ::close(descriptor);
        ::unlink(candidate.c_str());
        return error;
      }
      file = std::make_unique<PosixWritableFile>(descriptor, candidate);
      return {};
    }
    // Reached only after 100 taken names in a row, out of 62^6 (about 57 billion) possible
    // endings.
    return std::make_error_code(std::errc::file_exists);
  }

  std::error_code createNamelessBeside(const fs::path& target, FileAccess access,
                                       std::unique_ptr<WritableFile>& file) override {
    file.reset();
#ifdef O_TMPFILE
    fs::path folder = target.parent_path();
    // A bare file name has an empty parent path, which open would refuse; createTemporaryBeside
    // needs no such step, as it opens the joined name.
    if (folder.empty()) folder = ".";
    // O_EXCL is left out on purpose: with O_TMPFILE it would forbid linkAs to name the file later.
    const int descriptor = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (descriptor < 0) {
      // Kernels and file systems without O_TMPFILE answer in several ways.
      if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
        return std::make_error_code(std::errc::operation_not_supported);
      }
      return lastError();
    }
    if (::fchmod(descriptor, modeFor(access)) != 0) {
      std::error_code error = lastError();
      ::close(descriptor);
      return error;
    }
    file = std::make_unique<PosixWritableFile>(descriptor, folder, true);
    return {};
#else
    (void)target;
    (void)access;
    return std::make_error_code(std::errc::operation_not_supported);
#endif
  }

  std::error_code createFolders(const fs::path& folder) override {
    std::error_code ec;
    fs::create_directories(folder, ec);
    return ec;
  }

  std::error_code openForAppend(const fs::path& path, uint64_t keep,
                                std::unique_ptr<WritableFile>& file) override {
    file.reset();
    // Neither created nor truncated here, so an existing file keeps its content until the checks
    // below have passed.
    int descriptor = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    // Created only when nothing is to be kept, so a refused call leaves no file behind.
    if (descriptor < 0 && errno == ENOENT && keep == 0) {
      descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    }
    if (descriptor < 0) {
      // A missing file counts as one shorter than `keep`.
      if (errno == ENOENT && keep > 0) return std::make_error_code(std::errc::invalid_argument);
      return lastError();
    }
    // With `keep` 4096, a file of 10000 bytes is cut to 4096 and one of 3000 is refused untouched.
    // The seek is needed because ftruncate leaves the position at 0, where the first append would
    // overwrite the kept bytes.
    struct stat info {};
    std::error_code error;
    if (::fstat(descriptor, &info) != 0) {
      error = lastError();
    } else if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) < keep) {
      error = std::make_error_code(std::errc::invalid_argument);
    } else if (::ftruncate(descriptor, static_cast<off_t>(keep)) != 0 ||
               ::lseek(descriptor, static_cast<off_t>(keep), SEEK_SET) < 0) {
      error = lastError();
    }
    if (error) {
      ::close(descriptor);
      return error;
    }
    file = std::make_unique<PosixWritableFile>(descriptor, path);
    return {};
  }

  std::error_code renameWithoutReplacing(const fs::path& from, const fs::path& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // EINVAL and ENOSYS mean the flag or the call is not supported; anything else, such as EEXIST,
    // is the real answer. In the fallback both names lead to the same file until the unlink, so a
    // crash between the two steps loses nothing.
    if (errno != EINVAL && errno != ENOSYS) return lastError();
    // File systems without RENAME_NOREPLACE: a hard link also refuses an existing name.
    if (::link(from.c_str(), to.c_str()) != 0) return lastError();
    ::unlink(from.c_str());
    return {};
  }

  void syncFolder(const fs::path& folder) override {
    int descriptor =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return;
    ::fsync(descriptor);
    ::close(descriptor);
  }

  bool isExecutable(const fs::path& path) override {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    return S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
  }

  std::error_code makeExecutable(const fs::path& path) override {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return lastError();
    mode_t mode = info.st_mode & 07777;
    // Shifting the read bits right by two puts each on its own execute bit: 0640 & 0444 is 0440,
    // shifted 0110, giving 0750.
    mode_t wanted = mode | ((mode & 0444) >> 2);
    if (wanted == mode) return {};
    if (::chmod(path.c_str(), wanted) != 0) return lastError();
    return {};
  }

  std::unique_ptr<TreeMover> openTreeMover(const fs::path& sourceRoot,
                                           const fs::path& targetRoot) override {
    return openFolderTreeMover(sourceRoot, targetRoot);
  }

  std::optional<uint64_t> availableSpace(const fs::path& path) override {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    // Widened before multiplying: 2,000,000 blocks of 4096 bytes are 8,192,000,000, more than 32
    // bits hold.
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
  }

 private:
  // rename(2) cannot cross file systems: the copy goes through a temporary beside the target
  // and one rename, so the target is never seen half-written.
  std::error_code moveAcrossFileSystems(const fs::path& from, const fs::path& to) {
    // The source is deleted only after the copy is complete, so a failed copy leaves `from` in
    // place.
    if (std::error_code ec = copyFile(from, to)) return ec;
    remove(from);
    return {};
  }
};

}  // namespace

FileSystem& defaultFileSystem() {
  static PosixFileSystem instance;
  return instance;
}

std::optional<std::chrono::system_clock::time_point> lastWriteTime(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  // Added up in nanoseconds, then cut to the clock's own tick, which may be coarser.
  const auto sinceEpoch = std::chrono::seconds(status.st_mtim.tv_sec) +
                          std::chrono::nanoseconds(status.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceEpoch));
}

fs::file_type entryType(const fs::path& path, std::error_code& error) {
  const fs::file_type type = fs::symlink_status(path, error).type();
  // A missing path may come with an error set as well; here it is a plain answer, while other
  // failures keep their error.
  if (type == fs::file_type::not_found) error.clear();
  return type;
}

fs::file_type entryType(const fs::directory_entry& entry, std::error_code& error) {
  const fs::file_type type = entry.symlink_status(error).type();
  if (type == fs::file_type::not_found) error.clear();
  return type;
}

}  // namespace mirel::platform

#include "platform/file_system.h"

#include <chrono>
#include <random>
#include <string>

#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/win_text.h"

namespace mirel::platform {
namespace {

namespace fs = std::filesystem;

std::string randomLetters(size_t count) {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
  std::string letters(count, 'x');
  for (char& letter : letters) letter = kAlphabet[pick(generator)];
  return letters;
}

class WindowsWritableFile final : public WritableFile {
 public:
  WindowsWritableFile(HANDLE handle, fs::path path) : handle_(handle), path_(std::move(path)) {}
  ~WindowsWritableFile() override { close(); }

  std::error_code append(std::string_view bytes) override {
    if (!handle_.valid()) return std::make_error_code(std::errc::bad_file_descriptor);
    while (!bytes.empty()) {
      const DWORD piece = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
      DWORD written = 0;
      if (!::WriteFile(handle_.get(), bytes.data(), piece, &written, nullptr))
        return lastWindowsError();
      bytes.remove_prefix(written);
    }
    return {};
  }

  std::error_code sync() override {
    if (!handle_.valid()) return std::make_error_code(std::errc::bad_file_descriptor);
    return ::FlushFileBuffers(handle_.get()) ? std::error_code() : lastWindowsError();
  }

  std::error_code close() override {
    if (!handle_.valid()) return {};
    HANDLE handle = handle_.release();
    return ::CloseHandle(handle) ? std::error_code() : lastWindowsError();
  }

  const fs::path& path() const override { return path_; }

 private:
  OwnedHandle handle_;
  fs::path path_;
};

constexpr int kHeldTargetRetries = 10;  // waits of 1, 2, 4 ... 64, then 100 ms

// Whether a refused replacement may be a file held for a moment: refused for access or
// sharing, with a file (not a folder, whose refusal stays) at the target.
bool isHeldForAMoment(DWORD error, const fs::path& target) {
  if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return false;
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

class WindowsFileSystem final : public FileSystem {
 public:
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    // Replaces a file that is not in use; a running program or a file opened without sharing
    // refuses, and the caller moves it aside or postpones it.
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
    const DWORD error = ::GetLastError();
    if (error != ERROR_NOT_SAME_DEVICE) return windowsError(error);
    return moveAcrossVolumes(from, to);
  }

  // A target held for a moment refuses the replacement like one in use: the file another
  // writer has just renamed into place, until that rename closes its handle, or a scanner
  // looking at it. Those refusals of an existing file are tried again, within ~430 ms.
  std::error_code renameTemporary(const fs::path& temporary, const fs::path& target) override {
    for (int retry = 0;; ++retry) {
      if (::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
      const DWORD error = ::GetLastError();
      if (retry == kHeldTargetRetries || !isHeldForAMoment(error, target))
        return windowsError(error);
      steadyClock().sleepFor(std::chrono::milliseconds(retry < 7 ? 1 << retry : 100));
    }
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
    std::error_code ec;
    if (!fs::is_regular_file(from, ec)) {
      return ec ? ec : std::make_error_code(std::errc::invalid_argument);
    }
    // Windows files carry no execute bit, and private files are private by their folder.
    return copyFileAtomically(*this, from, to, {.access = FileAccess::Normal}).error;
  }

  std::error_code createTemporaryBeside(const fs::path& target, FileAccess access,
                                        std::unique_ptr<WritableFile>& file) override {
    const fs::path folder = target.parent_path();
    const std::string stem = pathToUtf8(target.filename()) + std::string(kTemporaryInfix);
    OwnerOnlySecurity ownerOnly;
    SECURITY_ATTRIBUTES* security = nullptr;
    if (access == FileAccess::PrivateToUser) {
      if (!ownerOnly.valid()) return lastWindowsError();
      security = ownerOnly.attributes();
    }
    // CREATE_NEW never opens an existing entry, a link included; a taken name is only a reason
    // to draw another. Delete sharing lets the finished file be renamed while still open.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const fs::path candidate =
          folder / pathFromUtf8(stem + randomLetters(kTemporaryRandomLength));
      HANDLE handle =
          ::CreateFileW(candidate.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                        security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
        return windowsError(error);
      }
      file = std::make_unique<WindowsWritableFile>(handle, candidate);
      return {};
    }
    return std::make_error_code(std::errc::file_exists);
  }

  std::error_code createFolders(const fs::path& folder) override {
    std::error_code ec;
    fs::create_directories(folder, ec);
    return ec;
  }

  std::error_code openForAppend(const fs::path& path, uint64_t keep,
                                std::unique_ptr<WritableFile>& file) override {
    file.reset();
    // A link at `path` is opened as itself and then refused as not regular.
    const DWORD access = GENERIC_WRITE;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE;
    HANDLE handle = ::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD error = handle == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
    // Created only when nothing is to be kept, so a refused call leaves no file behind.
    if (handle == INVALID_HANDLE_VALUE && error == ERROR_FILE_NOT_FOUND && keep == 0) {
      handle = ::CreateFileW(path.c_str(), access, share, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      error = handle == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
    }
    if (handle == INVALID_HANDLE_VALUE) {
      if (error == ERROR_FILE_NOT_FOUND && keep > 0)
        return std::make_error_code(std::errc::invalid_argument);
      return windowsError(error);
    }
    OwnedHandle owned(handle);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return lastWindowsError();
    const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        size < keep) {
      return std::make_error_code(std::errc::invalid_argument);
    }
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(keep);
    if (!::SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle))
      return lastWindowsError();
    file = std::make_unique<WindowsWritableFile>(owned.release(), path);
    return {};
  }

  std::error_code renameWithoutReplacing(const fs::path& from, const fs::path& to) override {
    if (::MoveFileExW(from.c_str(), to.c_str(), 0)) return {};
    return lastWindowsError();
  }

  // NTFS journals its folder entries; a rename needs no flush of the folder to survive.
  void syncFolder(const fs::path& folder) override { (void)folder; }

  // Windows runs a program by its name, not by a bit in the file.
  bool isExecutable(const fs::path& path) override {
    (void)path;
    return false;
  }

  std::error_code makeExecutable(const fs::path& path) override {
    std::error_code ec;
    if (!fs::exists(path, ec))
      return ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
    return {};
  }

  std::unique_ptr<TreeMover> openTreeMover(const fs::path& sourceRoot,
                                           const fs::path& targetRoot) override {
    return openFolderTreeMover(sourceRoot, targetRoot);
  }

  std::optional<uint64_t> availableSpace(const fs::path& path) override {
    // The query takes a folder, so a file is asked about by its folder; a missing path gives
    // nothing, as statvfs does on Linux.
    std::error_code ec;
    fs::path folder = fs::absolute(path, ec);
    if (ec || !fs::exists(folder, ec)) return std::nullopt;
    if (!fs::is_directory(folder, ec)) folder = folder.parent_path();
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return std::nullopt;
    return static_cast<uint64_t>(available.QuadPart);
  }

 private:
  // A move between volumes is a copy: through a temporary beside the target and one rename,
  // so the target is never seen half-written.
  std::error_code moveAcrossVolumes(const fs::path& from, const fs::path& to) {
    if (std::error_code ec = copyFile(from, to)) return ec;
    remove(from);
    return {};
  }
};

}  // namespace

FileSystem& defaultFileSystem() {
  static WindowsFileSystem instance;
  return instance;
}

std::optional<std::chrono::system_clock::time_point> lastWriteTime(const fs::path& path) {
  // Opened, not asked by name: the name's attributes would be a link's own.
  OwnedHandle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  FILETIME written{};
  if (!file.valid() || !::GetFileTime(file.get(), nullptr, nullptr, &written)) return std::nullopt;
  // FILETIME counts 100 ns steps since 1601; the Unix epoch is 11644473600 s later.
  const uint64_t ticks =
      (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
  const Ticks sinceEpoch = Ticks(static_cast<int64_t>(ticks)) - std::chrono::seconds(11644473600);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceEpoch));
}

namespace {

// Symbolic links and junctions name another place; other reparse points (cloud files,
// deduplicated files) are the file itself.
bool namesAnotherPlace(DWORD attributes, DWORD reparseTag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparseTag);
}

}  // namespace

fs::file_type entryType(const fs::path& path, std::error_code& error) {
  error.clear();
  // Opened as the entry itself: a link's own attributes and tag, not its target's.
  OwnedHandle entry(::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!entry.valid()) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      return fs::file_type::not_found;
    }
    // Refused (a file being deleted, no right to it): its folder's listing still says what it is.
    WIN32_FIND_DATAW listed{};
    const HANDLE search = ::FindFirstFileW(path.c_str(), &listed);
    if (search == INVALID_HANDLE_VALUE) {
      error = std::error_code(static_cast<int>(code), std::system_category());
      return fs::file_type::none;
    }
    ::FindClose(search);
    if (namesAnotherPlace(listed.dwFileAttributes, listed.dwReserved0))
      return fs::file_type::symlink;
    return (listed.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? fs::file_type::directory
                                                                     : fs::file_type::regular;
  }
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &info, sizeof info)) {
    error = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
    return fs::file_type::none;
  }
  if (namesAnotherPlace(info.FileAttributes, info.ReparseTag)) return fs::file_type::symlink;
  if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return fs::file_type::directory;
  switch (::GetFileType(entry.get())) {
    case FILE_TYPE_DISK: return fs::file_type::regular;
    case FILE_TYPE_CHAR: return fs::file_type::character;
    case FILE_TYPE_PIPE: return fs::file_type::fifo;
    default: return fs::file_type::unknown;
  }
}

// The listing's own types follow links here; the entry is asked itself.
fs::file_type entryType(const fs::directory_entry& entry, std::error_code& error) {
  return entryType(entry.path(), error);
}

}  // namespace mirel::platform

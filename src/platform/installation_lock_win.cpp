#include "platform/installation_lock.h"

#include <cstdio>
#include <utility>

#include "platform/paths.h"
#include "platform/win_text.h"

namespace mirel::platform {

// The lock is a named kernel object whose name is the folder's identity (its volume and file
// number, so every spelling of the path and every link to it agree). Whoever creates the name
// holds the lock; a second creation finds it taken. The system drops the name with the last
// handle, so a holder that dies, however it ends, releases it. Nothing appears in the folder.
struct InstallationLock::Held {
  explicit Held(HANDLE object) : name(object) {}
  OwnedHandle name;
};

InstallationLock::InstallationLock() = default;

InstallationLock::~InstallationLock() { release(); }

InstallationLock::InstallationLock(InstallationLock&& other) noexcept
    : held_(std::move(other.held_)), error_(std::move(other.error_)) {}

InstallationLock& InstallationLock::operator=(InstallationLock&& other) noexcept {
  if (this != &other) {
    release();
    held_ = std::move(other.held_);
    error_ = std::move(other.error_);
  }
  return *this;
}

LockResult InstallationLock::acquire(const std::filesystem::path& installDir) {
  release();
  error_.clear();
  OwnedHandle folder(::CreateFileW(installDir.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!folder.valid() || !::GetFileInformationByHandle(folder.get(), &info)) {
    error_ = "cannot open " + pathToUtf8(installDir) + ": " + windowsErrorText(::GetLastError());
    return LockResult::Failed;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    error_ = "cannot open " + pathToUtf8(installDir) + ": not a folder";
    return LockResult::Failed;
  }
  wchar_t name[96];
  // Global: also a program of another session (another user signed in) sees the lock.
  std::swprintf(name, sizeof(name) / sizeof(name[0]),
                L"Global\\mirel-installation-%08lx-%08lx%08lx", info.dwVolumeSerialNumber,
                info.nFileIndexHigh, info.nFileIndexLow);
  HANDLE object = ::CreateEventW(nullptr, TRUE, FALSE, name);
  if (!object && ::GetLastError() == ERROR_ACCESS_DENIED) {
    // Held by a program of a user whose object this user may not open: taken all the same.
    return LockResult::Busy;
  }
  if (!object) {
    error_ = "cannot lock " + pathToUtf8(installDir) + ": " + windowsErrorText(::GetLastError());
    return LockResult::Failed;
  }
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(object);
    return LockResult::Busy;
  }
  held_ = std::make_unique<Held>(object);
  return LockResult::Acquired;
}

void InstallationLock::release() { held_.reset(); }

}  // namespace mirel::platform

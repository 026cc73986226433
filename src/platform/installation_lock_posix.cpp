#include "platform/installation_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace mirel::platform {

InstallationLock::~InstallationLock() { release(); }

InstallationLock::InstallationLock(InstallationLock&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), error_(std::move(other.error_)) {}

InstallationLock& InstallationLock::operator=(InstallationLock&& other) noexcept {
  if (this != &other) {
    release();
    descriptor_ = std::exchange(other.descriptor_, -1);
    error_ = std::move(other.error_);
  }
  return *this;
}

LockResult InstallationLock::acquire(const std::filesystem::path& installDir) {
  release();
  error_.clear();
  int descriptor = ::open(installDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    error_ = "cannot open " + installDir.string() + ": " + std::strerror(errno);
    return LockResult::Failed;
  }
  while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int error = errno;
    ::close(descriptor);
    if (error == EWOULDBLOCK) return LockResult::Busy;
    error_ = "cannot lock " + installDir.string() + ": " + std::strerror(error);
    return LockResult::Failed;
  }
  descriptor_ = descriptor;
  return LockResult::Acquired;
}

void InstallationLock::release() {
  if (descriptor_ < 0) return;
  // Closing the only descriptor of this open file drops the flock.
  ::close(descriptor_);
  descriptor_ = -1;
}

}  // namespace mirel::platform

/*
 * Takes a flock on a descriptor of the directory and ties it to a Held, whose destruction ends the
 * lock. The descriptor passes to Held only once locked; a refused one is closed by hand. Moving
 * hands the Held over, leaving the source without a lock.
 */
#include "platform/installation_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/failure.h"
#include "platform/paths.h"

namespace mirel::platform {

struct InstallationLock::Held {
  explicit Held(int openDescriptor) : descriptor(openDescriptor) {}
  // Closing the only descriptor of this open file drops the flock.
  ~Held() { ::close(descriptor); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  int descriptor;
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
  // O_CLOEXEC keeps a program started by exec from inheriting the descriptor, which would keep the
  // lock alive after this object closed its own.
  int descriptor = ::open(installDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    error_ = pathToUtf8(installDir) + ": " +
             fileErrorWords(std::error_code(errno, std::generic_category()));
    return LockResult::Failed;
  }
  while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Saved first, since close may overwrite errno.
    int error = errno;
    ::close(descriptor);
    // With LOCK_NB this means another open of the directory holds the lock; error_ stays empty.
    if (error == EWOULDBLOCK) return LockResult::Busy;
    error_ = pathToUtf8(installDir) + ": " +
             fileErrorWords(std::error_code(error, std::generic_category()));
    return LockResult::Failed;
  }
  held_ = std::make_unique<Held>(descriptor);
  return LockResult::Acquired;
}

void InstallationLock::release() { held_.reset(); }

}  // namespace mirel::platform

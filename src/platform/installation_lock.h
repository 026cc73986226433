// One program at a time per installation: an exclusive lock on the installation directory.
//
// An update run holds the lock from its start to its end, so a second run (launcher or
// updater, same or other process) is refused at once instead of corrupting the first. The lock
// is flock(2) on a descriptor of the directory itself: no lock file appears in the
// installation, and the system drops the lock when the holder dies, even by SIGKILL.
//
//   InstallationLock lock;
//   if (lock.acquire("/opt/mirel") == LockResult::Busy) return;  // another run has it
//   // ... run ...  released by the destructor or release()
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace mirel::platform {

enum class LockResult {
  Acquired,  // this object holds the lock now
  Busy,      // another holder has it; nothing waited
  Failed,    // the directory could not be opened or locked; see error()
};

class InstallationLock {
 public:
  InstallationLock();
  ~InstallationLock();
  InstallationLock(const InstallationLock&) = delete;
  InstallationLock& operator=(const InstallationLock&) = delete;
  InstallationLock(InstallationLock&& other) noexcept;
  InstallationLock& operator=(InstallationLock&& other) noexcept;

  // Tries once, never waits. The directory must exist. A second lock on the same directory
  // is Busy also within one process (each object opens its own descriptor). Calling acquire
  // while holding a lock releases that lock first.
  LockResult acquire(const std::filesystem::path& installDir);

  // Gives the lock up; harmless when none is held.
  void release();

  bool held() const { return held_ != nullptr; }

  // English description of the last Failed result (system error text and path).
  const std::string& error() const { return error_; }

 private:
  // What the system needs to keep the lock (an open descriptor here); null when none is held.
  struct Held;
  std::unique_ptr<Held> held_;
  std::string error_;
};

}  // namespace mirel::platform

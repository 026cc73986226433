// One publisher at a time per channel folder.
//
// `release`, `theme`, `prune` and a `verify` that repairs hold this lock while they change the
// folder, so two studios' commands never interleave their writes of one manifest and its
// signature (a client would accept neither). The lock is the installation lock's kind, a lock
// on the folder's own descriptor: no file appears in the channel, and it goes when its holder
// dies, even by SIGKILL. Main thread.
//
//   ChannelLock lock = ChannelLock::acquire("channel");  // throws when another holds it
//   // ... change the channel; released when `lock` goes
#pragma once

#include <filesystem>
#include <optional>

#include "platform/installation_lock.h"

namespace mirel::publisher {

class ChannelLock {
 public:
  // Takes the lock of an existing folder, never waiting. Throws std::runtime_error: "another
  // mirel-publish is working on the channel folder <dir> ..." when it is held, or the system's
  // reason when the folder cannot be locked.
  static ChannelLock acquire(const std::filesystem::path& channelDir);

  // The same, but none when another holder has it (failures to lock still throw).
  static std::optional<ChannelLock> tryAcquire(const std::filesystem::path& channelDir);

 private:
  ChannelLock() = default;
  platform::InstallationLock lock_;
};

}  // namespace mirel::publisher

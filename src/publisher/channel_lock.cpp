/*
 * Maps the outcomes of the platform's installation lock on a channel folder: acquired gives a
 * ChannelLock, busy gives nullopt or, through acquire, an exception, and a failure throws from
 * both.
 */
#include "publisher/channel_lock.h"

#include <stdexcept>

#include "platform/paths.h"

namespace mirel::publisher {

std::optional<ChannelLock> ChannelLock::tryAcquire(const std::filesystem::path& channelDir) {
  ChannelLock lock;
  switch (lock.lock_.acquire(channelDir)) {
    case platform::LockResult::Acquired: return lock;
    case platform::LockResult::Busy: return std::nullopt;
    case platform::LockResult::Failed: break;
  }
  // Reached for Failed alone; the reason is read from the lock object that made the attempt.
  throw std::runtime_error("cannot lock the channel folder: " + lock.lock_.error());
}

ChannelLock ChannelLock::acquire(const std::filesystem::path& channelDir) {
  std::optional<ChannelLock> lock = tryAcquire(channelDir);
  if (!lock) {
    throw std::runtime_error("another mirel-publish is working on the channel folder " +
                             platform::pathToUtf8(channelDir) +
                             "; nothing was changed, try again once it has finished");
  }
  return std::move(*lock);
}

}  // namespace mirel::publisher

// Token bucket for the bytes an update run writes: the rate is also the capacity. All
// downloads of a run draw from one bucket (the run's RunControl holds it), so the rate limits
// their sum. Time and sleep come from a platform::Clock, so tests drive it by hand.
//
//   BandwidthLimiter limiter(1'000'000);  // 1 MB/s
//   const uint64_t pieceSize = 16 * 1024;
//   limiter.take(pieceSize);  // blocks until the piece may be written
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "platform/mutex.h"

namespace mirel::net {

class BandwidthLimiter {
 public:
  explicit BandwidthLimiter(uint64_t bytesPerSecond,
                            platform::Clock& clock = platform::steadyClock());

  uint64_t bytesPerSecond() const { return bytesPerSecond_; }

  // Blocks until `bytes` may be written, sleeping in 5 ms steps. A piece larger than the
  // bucket is admitted in parts of at most bytesPerSecond, so the rate still holds. Returns at
  // once when the rate is 0. Thread-safe; the mutex is never held while sleeping.
  void take(uint64_t bytes);

 private:
  bool tryTake(uint64_t bytes);

  const uint64_t bytesPerSecond_;
  platform::Clock& clock_;
  platform::Mutex mutex_;
  uint64_t tokens_ MIREL_GUARDED_BY(mutex_);
  platform::Clock::TimePoint lastRefill_ MIREL_GUARDED_BY(mutex_);
};

}  // namespace mirel::net

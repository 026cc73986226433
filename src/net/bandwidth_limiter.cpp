/*
 * Token bucket limiting a byte rate: it starts with one second's worth, and take() polls
 * tryTake(), sleeping outside the lock, until the clock has refilled enough.
 */
#include "net/bandwidth_limiter.h"

#include <algorithm>
#include <chrono>

namespace mirel::net {
namespace {

constexpr std::chrono::milliseconds kLimiterStep{5};

}  // namespace

BandwidthLimiter::BandwidthLimiter(uint64_t bytesPerSecond, platform::Clock& clock)
    : bytesPerSecond_(bytesPerSecond),
      clock_(clock),
      tokens_(bytesPerSecond),
      lastRefill_(clock_.now()) {}

void BandwidthLimiter::take(uint64_t bytes) {
  // Zero means unlimited; without this return the loop would never end.
  if (bytesPerSecond_ == 0) return;
  while (bytes > 0) {
    // The bucket never holds more than one second's bytes, so 2500 at 1000 per second goes as
    // 1000, 1000, 500.
    uint64_t part = std::min(bytes, bytesPerSecond_);
    while (!tryTake(part)) clock_.sleepFor(kLimiterStep);
    bytes -= part;
  }
}

bool BandwidthLimiter::tryTake(uint64_t bytes) {
  platform::MutexLock lock(mutex_);
  const platform::Clock::TimePoint now = clock_.now();
  const int64_t elapsedMs =
      now > lastRefill_
          ? std::chrono::duration_cast<std::chrono::milliseconds>(now - lastRefill_).count()
          : 0;
  if (elapsedMs > 0) {
    // A full second fills the bucket whatever it held, so the leftover fraction can be dropped.
    if (elapsedMs >= 1000) {
      tokens_ = bytesPerSecond_;
      lastRefill_ = now;
    } else {
      uint64_t refill = static_cast<uint64_t>(elapsedMs) * bytesPerSecond_ / 1000;
      tokens_ = std::min(bytesPerSecond_, tokens_ + refill);
      // Only the whole milliseconds counted move the mark; the rest counts next time.
      lastRefill_ += std::chrono::milliseconds(elapsedMs);
    }
  }
  if (tokens_ < bytes) return false;
  tokens_ -= bytes;
  return true;
}

}  // namespace mirel::net

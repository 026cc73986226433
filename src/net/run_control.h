// The controls of one update run, shared by reference by everything the run does: cancel,
// pause, the bandwidth limiter, the clock, and the one pause wait.
//
// The update runner owns one; the run's thread, its workers, every download and the HTTP
// transport read it. cancel(), pause() and resume() may be called from any thread at any
// time. Cancel stays set once set. Waiting happens only in waitWhilePaused (and waitFor,
// which uses it), always on the clock, so tests drive it with a fake clock.
//
//   RunControl control(1'000'000);  // at most 1 MB/s
//   control.setPauseReport([] { /* emit Paused */ });  // before any thread waits
//   control.waitWhilePaused(WaitingPoint::Run);
//   if (control.cancelled()) return;
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "net/bandwidth_limiter.h"
#include "platform/clock.h"

namespace mirel::net {

// Where a pause is waited out; each has its own cadence.
enum class WaitingPoint {
  Run,       // the run's waiting points: the pause report every 50 ms
  Transfer,  // a download between two pieces: quiet, 20 ms steps, the connection stays open
};

class TransferPool;

class RunControl {
 public:
  explicit RunControl(uint64_t bytesPerSecond = 0,
                      platform::Clock& clock = platform::steadyClock());
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  // Any thread, any time. A second cancel is harmless.
  void cancel() { cancelFlag_.store(true); }
  void pause() { pauseFlag_.store(true); }
  void resume() { pauseFlag_.store(false); }
  bool cancelled() const { return cancelFlag_.load(); }
  bool paused() const { return pauseFlag_.load(); }
  // The cancel flag itself, for loops that only stop (the hashing of a repair).
  const std::atomic<bool>& cancelFlag() const { return cancelFlag_; }

  BandwidthLimiter& limiter() { return limiter_; }

  // The run's transfer pool (net/transfer_pool.h), or null: requests then go one per thread.
  // Set before any thread of the run sends a request, cleared after the last one ended.
  void setTransferPool(TransferPool* pool) { pool_ = pool; }
  TransferPool* transferPool() const { return pool_; }
  platform::Clock& clock() { return clock_; }

  // Called on the waiting thread at every round of a wait at WaitingPoint::Run; the update
  // run emits its Paused event here. Install it before any thread can wait; empty reports
  // nothing.
  void setPauseReport(std::function<void()> report) { pauseReport_ = std::move(report); }

  // The one pause wait: returns as soon as the pause flag is clear or the run is cancelled.
  // At WaitingPoint::Run each round reports, then sleeps until 50 ms after the moment before
  // the report; at WaitingPoint::Transfer it sleeps in quiet 20 ms steps. Throws only what
  // the report throws.
  void waitWhilePaused(WaitingPoint point);

  // Throws Failure(Cancelled, "download cancelled") once the run is cancelled.
  void throwIfCancelled() const;

  // The pause between two download attempts: waits `duration` on the clock in steps of at
  // most 20 ms. A cancel ends it with Failure(Cancelled, "download cancelled"); while paused
  // it waits at WaitingPoint::Run, and that time counts towards `duration`.
  void waitFor(std::chrono::milliseconds duration);

 private:
  std::atomic<bool> cancelFlag_{false};
  std::atomic<bool> pauseFlag_{false};
  platform::Clock& clock_;
  BandwidthLimiter limiter_;
  std::function<void()> pauseReport_;  // set before the run's threads start, then only read
  TransferPool* pool_ = nullptr;       // likewise
};

}  // namespace mirel::net

// A clock that tests move, so code that waits on time runs without sleeping in real time.
//
// Time moves when the test calls advance(), and when a thread sleeps on it: the sleeper is
// the one waiting for that instant, so time jumps to the end of the sleep at once. Condition
// waits (waitUntil) do not move time; they return after at most a millisecond of real time so
// that the waiter looks at the clock again, which lets a test's advance() reach a thread that
// waits on a condition. Every sleep is recorded, and a hook set before the clock is in use is
// called at the start of each (outside the clock's lock): there a test cancels, pauses or
// resumes at an exact moment.
//
//   test::FakeClock clock;
//   clock.onSleep([&](auto) { if (++sleeps == 3) control.resume(); });
//   RunControl control(0, clock);
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace mirel::test {

class FakeClock final : public platform::Clock {
 public:
  // Not at zero, so that "before the start" is a valid instant too.
  FakeClock() : start_(TimePoint{} + std::chrono::hours(1)), now_(start_) {}

  TimePoint now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  void sleepUntil(TimePoint deadline) override {
    const Duration duration = deadline - now();
    if (hook_) hook_(duration);
    std::lock_guard lock(mutex_);
    sleeps_.push_back(duration);
    now_ = std::max(now_, deadline);
  }

  void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                 TimePoint deadline) override {
    if (now() >= deadline) return;
    wake.wait_for(lock, std::chrono::milliseconds(1));
  }

  void advance(Duration duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
  }

  // Time moved since the clock was made.
  Duration elapsed() {
    std::lock_guard lock(mutex_);
    return now_ - start_;
  }

  // Every sleep so far, in order, as the time from its start to its deadline.
  std::vector<Duration> sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

  // Set before any thread uses the clock.
  void onSleep(std::function<void(Duration)> hook) { hook_ = std::move(hook); }

 private:
  const TimePoint start_;
  std::mutex mutex_;
  TimePoint now_;                 // guarded by mutex_
  std::vector<Duration> sleeps_;  // guarded by mutex_
  std::function<void(Duration)> hook_;
};

}  // namespace mirel::test

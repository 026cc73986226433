// Steady time and waiting, from one place, so that tests drive instants instead of sleeping.
//
// Code that waits on time (the bandwidth limiter, the pause wait, the pauses between download
// attempts, the manifest deadline, the wait for a process to end, the session file's deletion,
// the Steam ticket, the theme picture deadline, the keyring watchdog) takes a Clock& and never
// calls the standard clock or sleep itself. steadyClock() is the real one;
// tests/support/fake_clock.h moves by hand. Every member may be called from any thread at the same
// time.
//
//   platform::Clock& clock = platform::steadyClock();
//   const auto wakeUp = clock.now() + std::chrono::milliseconds(50);
//   clock.sleepUntil(wakeUp);
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace mirel::platform {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;

  // Monotonic time; only differences mean something.
  virtual TimePoint now() = 0;

  // Returns once now() has reached `deadline` (at once when it has already).
  virtual void sleepUntil(TimePoint deadline) = 0;

  // Waits on `wake` with `lock` held by the caller until it is notified or now() reaches
  // `deadline`. May return early without either (like any condition wait): callers loop.
  virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                         TimePoint deadline) = 0;

  void sleepFor(Duration duration) { sleepUntil(now() + duration); }
};

// The real steady clock of the process.
Clock& steadyClock();

}  // namespace mirel::platform

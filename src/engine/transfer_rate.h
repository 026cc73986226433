// The transfer speed of an update run and the time it still needs, for live displays: the
// launcher's "speedBps" and "etaSeconds", the --progress line of mirel-update.
//
// Fed with samples of a run's byte counter (RunProgress::bytesDone) and the instant each was
// taken; the instants come from the caller, so tests drive time instead of sleeping. The
// speed is the average over the samples of the last three seconds, which smooths the bursts
// of parallel downloads and still follows a real change of the line within seconds.
//
// Not thread-safe: one owner feeds and reads it (the launcher guards it with a mutex).
//
//   TransferRate rate;
//   rate.add(TransferRate::Clock::now(), 4096);              // bytes done so far, now and then
//   double speed = rate.bytesPerSecond();                    // 0 while unknown
//   double left = rate.secondsLeft(4096, uint64_t{1} << 30);  // 0 while unknown
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

namespace mirel::engine {

class TransferRate {
 public:
  using Clock = std::chrono::steady_clock;

  // Adds one sample. A counter that went back (a download starting over) begins a new window,
  // so it never shows as a negative or inflated speed. Samples older than the window are
  // dropped, keeping at least two.
  void add(Clock::time_point when, uint64_t bytesDone);

  // Bytes per second over the window; 0 until two samples lie apart in time.
  double bytesPerSecond() const;

  // Seconds until `bytesTotal` at the current speed; 0 while the speed is unknown or nothing
  // is left.
  double secondsLeft(uint64_t bytesDone, uint64_t bytesTotal) const;

  void reset() { samples_.clear(); }

 private:
  std::deque<std::pair<Clock::time_point, uint64_t>> samples_;
};

}  // namespace mirel::engine

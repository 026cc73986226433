/*
 * Lets a run's threads wait out a pause or a retry delay and still notice a cancel. Nothing wakes
 * a sleeper: both waits reread the atomic flags between short sleeps on the clock.
 */
#include "net/run_control.h"

#include <algorithm>

#include "platform/failure.h"

namespace mirel::net {
namespace {

constexpr std::chrono::milliseconds kReportStep{50};
constexpr std::chrono::milliseconds kTransferStep{20};
constexpr std::chrono::milliseconds kAttemptPauseStep{20};

}  // namespace

RunControl::RunControl(uint64_t bytesPerSecond, platform::Clock& clock)
    : clock_(clock), limiter_(bytesPerSecond, clock) {}

// Returns normally on a cancel too, so the caller has to check for it afterwards.
void RunControl::waitWhilePaused(WaitingPoint point) {
  const bool reporting = point == WaitingPoint::Run;
  while (paused() && !cancelled()) {
    // The wake-up is taken before the report, so a slow listener does not stretch the cadence.
    const platform::Clock::TimePoint wakeUp =
        clock_.now() + (reporting ? kReportStep : kTransferStep);
    if (reporting && pauseReport_) pauseReport_();
    clock_.sleepUntil(wakeUp);
  }
}

void RunControl::throwIfCancelled() const {
  if (cancelled()) {
    throw platform::Failure(platform::FailureCode::Cancelled, "download cancelled");
  }
}

void RunControl::waitFor(std::chrono::milliseconds duration) {
  const platform::Clock::TimePoint deadline = clock_.now() + duration;
  for (;;) {
    throwIfCancelled();
    if (paused()) {
      waitWhilePaused(WaitingPoint::Run);
      // Starts over so that a cancel which ended the pause throws before the deadline is looked
      // at.
      continue;
    }
    const platform::Clock::TimePoint now = clock_.now();
    if (now >= deadline) return;
    // The last step is cut to the deadline: a 50 ms wait sleeps 20, 20 and 10 ms.
    clock_.sleepUntil(std::min<platform::Clock::TimePoint>(now + kAttemptPauseStep, deadline));
  }
}

}  // namespace mirel::net

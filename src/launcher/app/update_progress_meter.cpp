/*
 * Paces download events and computes speed and time left from a run's counters. shouldSend and
 * figures share the clock and one mutex but keep separate state, and startRun clears both between
 * runs.
 */
#include "launcher/app/update_progress_meter.h"

#include <cmath>
#include <utility>

namespace mirel::launcher {

UpdateProgressMeter::UpdateProgressMeter(platform::Clock* clock)
    : clock_(clock != nullptr ? clock : &platform::steadyClock()) {}

void UpdateProgressMeter::setClock(platform::Clock& clock) {
  std::lock_guard lock(mutex_);
  clock_ = &clock;
}

void UpdateProgressMeter::startRun() {
  std::lock_guard lock(mutex_);
  rate_.reset();
  sentDownload_ = false;
}

engine::TransferRate::Clock::time_point UpdateProgressMeter::now() const { return clock_->now(); }

bool UpdateProgressMeter::shouldSend(const engine::ProgressEvent& event) {
  if (static_cast<int32_t>(event.kind) != static_cast<int32_t>(engine::ProgressKind::Download))
    return true;
  std::lock_guard lock(mutex_);
  const auto when = now();
  // A total of 0 means the size is not known, so such an event never counts as a finished file.
  const bool fileDone = event.bytesTotal != 0 && event.bytesDone >= event.bytesTotal;
  // With one sent at 0 ms, an event at 60 ms is dropped and one at 100 ms passes. A dropped event
  // leaves lastDownloadSent_ alone, so steady traffic cannot postpone the next one.
  if (!fileDone && sentDownload_ && when - lastDownloadSent_ < kDownloadEventInterval) return false;
  sentDownload_ = true;
  lastDownloadSent_ = when;
  return true;
}

ProgressFigures UpdateProgressMeter::figures(const engine::RunProgress& run) {
  ProgressFigures figures;
  figures.runBytesTotal = run.bytesTotal;
  // Clamped so that the bytes done never exceed the total.
  figures.runBytesDone = std::min(run.bytesDone, run.bytesTotal);
  if (run.bytesTotal == 0) return figures;  // nothing planned yet: nothing to measure
  std::lock_guard lock(mutex_);
  rate_.add(now(), figures.runBytesDone);
  // Whole bytes per second and whole seconds: finer digits would only flicker on the page.
  figures.speedBps = std::round(rate_.bytesPerSecond());
  figures.etaSeconds = std::ceil(rate_.secondsLeft(figures.runBytesDone, figures.runBytesTotal));
  return figures;
}

}  // namespace mirel::launcher

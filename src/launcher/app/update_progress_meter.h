// Turns the events and counters of one update run into the figures a "progress" event
// carries: the smoothed speed, the time left and the whole run's bytes; and keeps the pages
// from being flooded with download progress.
//
// Threads: thread-safe; the run's thread and its download workers call it concurrently. The
// mutex is held only while the figures are computed, never while an event goes out.
//
// Time comes from an injectable clock, so tests drive instants instead of sleeping.
//
//   UpdateProgressMeter meter;  // the steady clock
//   meter.startRun();
//   auto onEvent = [&meter](const engine::ProgressEvent& event, engine::UpdateRunner& runner) {
//     if (meter.shouldSend(event)) ProgressFigures figures = meter.figures(runner.progress());
//   };
#pragma once

#include <chrono>
#include <mutex>

#include "engine/progress_event.h"
#include "engine/transfer_rate.h"
#include "engine/update_runner.h"
#include "launcher/controller/events.h"
#include "platform/clock.h"

namespace mirel::launcher {

class UpdateProgressMeter {
 public:
  // At most this often a download-progress event reaches the pages.
  static constexpr std::chrono::milliseconds kDownloadEventInterval{100};

  // `clock` null: the steady clock.
  explicit UpdateProgressMeter(platform::Clock* clock = nullptr);

  // Replaces the clock (which must outlive the meter's use); call before a run starts.
  void setClock(platform::Clock& clock);

  // Forgets the previous run's speed and pacing.
  void startRun();

  // Whether `event` goes to the pages. Every event that is not download progress does.
  // Download progress does when it finishes its file or when the last one sent is at least
  // kDownloadEventInterval old: thousands of pieces a second would otherwise each become a
  // script in the page.
  bool shouldSend(const engine::ProgressEvent& event);

  // The figures for the run's counters now; feeds the speed window with them.
  ProgressFigures figures(const engine::RunProgress& run);

 private:
  engine::TransferRate::Clock::time_point now() const;

  std::mutex mutex_;
  platform::Clock* clock_;                                    // guarded by mutex_
  engine::TransferRate rate_;                                 // guarded by mutex_
  bool sentDownload_ = false;                                 // guarded by mutex_
  engine::TransferRate::Clock::time_point lastDownloadSent_;  // guarded by mutex_
};

}  // namespace mirel::launcher

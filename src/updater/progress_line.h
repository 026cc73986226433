// The live progress line of `mirel-update --progress` on standard error: files and bytes done
// of the total, the current speed and the time left, redrawn in place with "\r".
//
// ProgressLine samples the run's counters on a thread of its own (owned, joined by stop() or
// the destructor) four times a second; standard output is never touched. The line appears
// once the run knows what it will download, so an up-to-date run prints nothing.
//
//   auto runWithLine = [](engine::UpdateRunner& runner) {
//     ProgressLine line(standardConsole(), [&runner] { return runner.progress(); });
//     engine::UpdateResult result = runner.run();
//     line.stop();  // draws the final state and ends the line
//     return result;
//   };
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "engine/transfer_rate.h"
#include "engine/update_runner.h"
#include "updater/console.h"

namespace mirel::updater {

// "Dateien 3/10 | 12,5 von 100,0 MiB | 5,2 MiB/s | noch 0:17"; an unknown speed shows
// "-- MiB/s" and "noch --:--". German decimal commas.
std::string formatProgressLine(const engine::RunProgress& progress, double bytesPerSecond);

class ProgressLine {
 public:
  ProgressLine(Console& console, std::function<engine::RunProgress()> sample,
               std::chrono::milliseconds interval = std::chrono::milliseconds(250));
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Draws the last state, ends the line with "\n" (if one was drawn) and joins the thread.
  // Idempotent.
  void stop();

 private:
  void loop();
  void draw();

  Console& console_;
  std::function<engine::RunProgress()> sample_;
  std::chrono::milliseconds interval_;
  engine::TransferRate speed_;  // only the drawing thread, then stop() after the join
  size_t lastLength_ = 0;       // only the drawing thread, then stop() after the join
  bool drawn_ = false;          // only the drawing thread, then stop() after the join
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace mirel::updater

/*
 * Passes events to the listener one at a time under a lock, and keeps the counters as atomics that
 * need none.
 */
#include "engine/run_report.h"

namespace mirel::engine {

void RunReport::emit(ProgressKind kind, const std::string& file, uint64_t bytesDone,
                     uint64_t bytesTotal, const std::string& message) {
  if (!listener_) return;
  platform::MutexLock lock(eventMutex_);
  listener_(ProgressEvent{kind, file, bytesDone, bytesTotal, message});
}

void RunReport::emitEvent(const ProgressEvent& event) {
  if (!listener_) return;
  platform::MutexLock lock(eventMutex_);
  listener_(event);
}

// Stores instead of adding, so it must run before workers move these counters, or their progress
// is overwritten.
void RunReport::planned(uint64_t filesTotal, uint64_t bytesStaged, uint64_t bytesTotal) {
  filesTotal_.store(filesTotal);
  bytesDone_.store(bytesStaged);
  bytesTotal_.store(bytesTotal);
}

// Four separate loads: while workers run, the values may stem from slightly different moments.
RunProgress RunReport::progress() const {
  RunProgress progress;
  progress.filesDone = filesDone_.load();
  progress.filesTotal = filesTotal_.load();
  progress.bytesDone = bytesDone_.load();
  progress.bytesTotal = bytesTotal_.load();
  return progress;
}

}  // namespace mirel::engine

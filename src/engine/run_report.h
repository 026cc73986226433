// What an update run tells the world while it works: its progress events (serialised, so a
// listener never sees two at once) and the display counters of RunProgress. The runner owns
// one; the run's steps and workers write to it, any thread reads the counters.
//
//   ProgressCallback listener = [](const ProgressEvent&) { /* show it */ };
//   RunReport report(listener);                                  // the listener outlives it
//   report.emit(ProgressKind::Stage, "", 0, 0, "apply staging");  // the run's thread
//   report.addBytesDone(4096);                                     // a worker
//   RunProgress now = report.progress();                           // any thread
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/progress_event.h"
#include "platform/mutex.h"

namespace mirel::engine {

// Counters of the object downloads for a live display (the launcher's "runBytesDone" and
// "runBytesTotal", the updater's --progress line); all zero until the run has planned.
// bytesTotal is what the run plans to fetch: the sizes of all objects it downloads. bytesDone
// is how much of that is in staging: bytes an interrupted run left there count once, from
// the moment the run has planned, and afterwards the counter moves only by what this run
// fetches (a download that starts over takes its bytes back), so its rate of change is the
// real transfer speed. After a checkOnly run, filesTotal and bytesTotal say what an update
// would fetch (the whole objects, before chunks or staged bytes are counted off).
struct RunProgress {
  uint64_t filesDone = 0;
  uint64_t filesTotal = 0;
  uint64_t bytesDone = 0;
  uint64_t bytesTotal = 0;
};

class RunReport {
 public:
  // `listener` may be empty: then no event goes anywhere.
  explicit RunReport(const ProgressCallback& listener) : listener_(listener) {}
  RunReport(const RunReport&) = delete;
  RunReport& operator=(const RunReport&) = delete;

  // One event to the listener, under the event lock. Any thread. Throws what the listener
  // throws.
  void emit(ProgressKind kind, const std::string& file, uint64_t bytesDone, uint64_t bytesTotal,
            const std::string& message);
  void emitEvent(const ProgressEvent& event);

  // Download progress goes to the listener directly, without the lock: workers report it
  // often, and each report stands alone.
  const ProgressCallback& listener() const { return listener_; }

  // The counters. Moves are modulo 2^64, so a download that starts over from 0 takes its bytes
  // back with a negative difference. Any thread.
  void planned(uint64_t filesTotal, uint64_t bytesStaged, uint64_t bytesTotal);
  void addBytesDone(uint64_t delta) { bytesDone_.fetch_add(delta); }
  void takeBytesDone(uint64_t bytes) { bytesDone_.fetch_sub(bytes); }
  void addBytesTotal(int64_t delta) { bytesTotal_.fetch_add(static_cast<uint64_t>(delta)); }
  void fileDone() { filesDone_.fetch_add(1); }
  RunProgress progress() const;

 private:
  const ProgressCallback& listener_;
  platform::Mutex eventMutex_;  // serialises every event except download progress
  std::atomic<uint64_t> filesDone_{0};
  std::atomic<uint64_t> filesTotal_{0};
  std::atomic<uint64_t> bytesDone_{0};
  std::atomic<uint64_t> bytesTotal_{0};
};

}  // namespace mirel::engine

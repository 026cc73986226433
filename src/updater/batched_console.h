// Standard output in batches for the many event lines of a run: a run of 20,000 small files
// writes three lines per file, and one write (and one lock handover between the workers) per
// line cost more than the files themselves.
//
// Lines handed to outSoon() collect in a batch that reaches the target console as one piece:
// when the batch is full, when anything else is written (out() for a line that must not wait,
// err() for standard error), at stop(), and otherwise no later than `delay` after the batch
// got its first line, by a flushing thread of its own (owned; joined by stop() or the
// destructor). Lines keep their text and their order; nothing is held back past an urgent
// line, a message on standard error or the end. Any thread.
//
//   BatchedConsole console(standardConsole());
//   console.outSoon("download 1/3 data/a.pak\n");  // may wait up to `delay`
//   console.out("done\n");                          // written now, after every earlier line
//   console.stop();                                  // the rest goes out; thread joined
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "updater/console.h"

namespace mirel::updater {

class BatchedConsole : public Console {
 public:
  static constexpr size_t kDefaultCapacity = 64 * 1024;
  static constexpr std::chrono::milliseconds kDefaultDelay{20};

  explicit BatchedConsole(Console& target, size_t capacity = kDefaultCapacity,
                          std::chrono::milliseconds delay = kDefaultDelay);
  ~BatchedConsole() override;
  BatchedConsole(const BatchedConsole&) = delete;
  BatchedConsole& operator=(const BatchedConsole&) = delete;

  // Writes the batch and then `text`, in one piece, now.
  void out(std::string_view text) override;
  // Writes the batch to standard output, then `text` to standard error, now.
  void err(std::string_view text) override;
  // Adds `text` (whole lines) to the batch; writes the batch when it is full.
  void outSoon(std::string_view text);
  // Writes what is left and joins the flushing thread. Idempotent; outSoon() afterwards
  // writes at once.
  void stop();

 private:
  void flushLocked();
  void loop();

  Console& target_;
  const size_t capacity_;
  const std::chrono::milliseconds delay_;
  std::mutex mutex_;  // guards the members below and every write to target_ from here
  std::condition_variable wake_;
  std::string batch_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace mirel::updater

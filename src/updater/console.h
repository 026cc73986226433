// Where mirel-update writes: standard output for event and status lines, standard error for
// messages and the live progress line.
//
// Each call writes one whole piece (a line) under the console's lock, so lines from the run's
// workers never interleave. The real console flushes after every piece, so a reader of a pipe
// sees each line as soon as it is complete. Any thread.
//
//   Console& console = standardConsole();
//   console.out("one line\n");    // standard output
//   console.err("what failed\n");  // standard error
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace mirel::updater {

class Console {
 public:
  virtual ~Console() = default;
  virtual void out(std::string_view text) = 0;
  virtual void err(std::string_view text) = 0;
};

// The process's standard output and standard error. Lives for the whole program.
Console& standardConsole();

// Collects everything written, for tests.
class CapturingConsole : public Console {
 public:
  void out(std::string_view text) override;
  void err(std::string_view text) override;
  std::string outText() const;
  std::string errText() const;

 private:
  mutable std::mutex mutex_;
  std::string out_;  // guarded by mutex_
  std::string err_;  // guarded by mutex_
};

}  // namespace mirel::updater

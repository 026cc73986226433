// The parts of the tests' child processes that are the same on every system; starting,
// waiting and killing are in child_process_posix.cpp and child_process_win.cpp.
#include "support/child_process.h"

#include <thread>

#include "support/file_text.h"

namespace mirel::test {

std::string ChildProcess::currentOutput() const { return readFile(outputDir_ / "out"); }

bool ChildProcess::waitForOutput(const std::function<bool(std::string_view out)>& done,
                                 std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done(currentOutput())) return true;
    if (!running()) return done(currentOutput());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

ProgramResult runProgram(const std::vector<std::string>& argv, const ProgramOptions& options) {
  ChildProcess child(argv, options);
  return child.wait();
}

}  // namespace mirel::test

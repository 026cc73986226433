// The parts of the tests' child processes that are the same on every system; starting,
// waiting and killing are in child_process_posix.cpp and child_process_win.cpp.
#include "support/child_process.h"

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/file_text.h"

namespace mirel::test {

std::string ChildProcess::currentOutput() const { return readFile(outputDir_ / "out"); }

bool ChildProcess::waitForOutput(const std::function<bool(std::string_view out)>& done,
                                 std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The limit is checked before each poll, so a limit of zero returns false without calling `done`
  // at all.
  while (std::chrono::steady_clock::now() < end) {
    if (done(currentOutput())) return true;
    // The child may write its last text between the read above and its end. Reading once more
    // after the end is seen keeps that final text from being missed.
    if (!running()) return done(currentOutput());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

ProgramResult runProgram(const std::vector<std::string>& argv, const ProgramOptions& options) {
  // The child's destructor deletes the output folder, so the result has to carry the texts
  // themselves, which wait() has read by then.
  ChildProcess child(argv, options);
  return child.wait();
}

bool windowsProgramNamed(const char* windowsVariable) {
  const char* program = std::getenv(windowsVariable);
  // A variable that is set but empty counts as not set, so programCommand then runs the native
  // program.
  return program != nullptr && *program != '\0';
}

std::vector<std::string> programCommand(const std::filesystem::path& program,
                                        const char* windowsVariable,
                                        const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (windowsProgramNamed(windowsVariable)) {
    const char* prefix = std::getenv("MIREL_WINE_PREFIX");
    if (prefix == nullptr || *prefix == '\0')
      throw std::runtime_error("MIREL_WINE_PREFIX is not set");
    const char* source = std::getenv("MIREL_SOURCE_DIR");
    const std::filesystem::path sourceDir = source != nullptr ? source : MIREL_SOURCE_DIR;
    // Here `program` plays no part: the command is the script, the prefix, the Windows program,
    // then `args`.
    argv = {(sourceDir / "tests/support/with_wine.sh").string(), prefix,
            std::getenv(windowsVariable)};
  } else {
    argv = {program.string()};
  }
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace mirel::test

// Runs a program for a test: argument vector, extra environment, standard output and error
// captured in files, a time limit, and a way to kill it at a chosen moment. For tests only.
//
//   ProgramResult result = runProgram({updater, "--dir", dir, "--check"});
//   EXPECT_EQ(result.exitCode, 0) << result.err;
//
//   ChildProcess child({updater, ...});
//   child.waitForOutput([](std::string_view out) { return out.find("\tapply\n") != npos; });
//   child.kill(SIGKILL);
//   ProgramResult killed = child.wait();
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mirel::test {

// The signal that ends a child at once (SIGKILL; any signal does that on Windows).
inline constexpr int kKillSignal = 9;

struct ProgramOptions {
  // "NAME=value" entries set for the child on top of this process's environment.
  std::vector<std::string> setEnvironment;
  // Names removed from the child's environment.
  std::vector<std::string> unsetEnvironment;
  // Working folder of the child; empty keeps this process's.
  std::filesystem::path workingDir;
  // The child is killed with SIGKILL when it runs longer (and the result says so).
  std::chrono::milliseconds timeLimit{60000};
};

struct ProgramResult {
  int exitCode = -1;  // -1 when the child ended through a signal (not on Windows)
  int signal = 0;     // the signal that ended it, 0 when it exited
  bool timedOut = false;
  std::string out;
  std::string err;
};

// One child started with posix_spawn (CreateProcessW on Windows, where a program path without
// an extension gets ".exe", as a command line's does). Its output goes to files in a private
// folder, so a test that does not read it never blocks the child. The destructor kills and reaps a
// child that is still running.
class ChildProcess {
 public:
  // Throws std::runtime_error when the program cannot be started.
  explicit ChildProcess(const std::vector<std::string>& argv, const ProgramOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Polls standard output (every millisecond) until `done` accepts the text written so far.
  // Returns false when the child ended or `limit` passed first.
  bool waitForOutput(const std::function<bool(std::string_view out)>& done,
                     std::chrono::milliseconds limit);

  // True while the child has not ended (it is reaped here when it has).
  bool running();

  // Sends a signal; harmless when the child has already ended. Windows has no signals: any
  // signal ends the child at once, with exit code 128 + signal.
  void kill(int signal);

  // Waits for the end (killing the child at the time limit) and returns its outcome.
  ProgramResult wait();

  std::string currentOutput() const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  bool timedOut_ = false;
  std::chrono::steady_clock::time_point deadline_;
  std::filesystem::path outputDir_;
  void* process_ = nullptr;  // the process handle on Windows
};

// The command that runs `program` with `args`; or, when the environment variable
// `windowsVariable` names a Windows build of it (the Windows job sets MIREL_WINDOWS_UPDATER
// and MIREL_WINDOWS_PUBLISHER), that program under Wine (tests/support/with_wine.sh in the
// prefix MIREL_WINE_PREFIX). Throws when the prefix is not named.
std::vector<std::string> programCommand(const std::filesystem::path& program,
                                        const char* windowsVariable,
                                        const std::vector<std::string>& args);

// True when `windowsVariable` names a Windows program (see programCommand).
bool windowsProgramNamed(const char* windowsVariable);

// Runs a program to its end.
ProgramResult runProgram(const std::vector<std::string>& argv, const ProgramOptions& options = {});

}  // namespace mirel::test

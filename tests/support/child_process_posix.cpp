/*
 * Starts a child with posix_spawnp, its output going to files in a new temporary folder, and
 * follows it with waitpid until it ends. The methods share `reaped_`: once waitpid has delivered
 * the status, the system may give the pid to another process, so it must not be signalled or
 * waited for again. The folder lives as long as the object.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/file_text.h"

extern char** environ;

namespace mirel::test {
namespace {

// Keyed by name, so each name reaches the child once and later steps win: inherited entries, the
// default folder, removals, then the test's own settings. A name both unset and set therefore ends
// up set.
std::vector<std::string> childEnvironment(const ProgramOptions& options,
                                          const std::filesystem::path& outputDir) {
  std::map<std::string, std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    entries[text.substr(0, text.find('='))] = text;
  }
  // The programs keep their support log below XDG_CONFIG_HOME: a child writes it beside its
  // output, never into the user's own folder, unless the test chose one.
  entries["XDG_CONFIG_HOME"] = "XDG_CONFIG_HOME=" + (outputDir / "config").string();
  for (const std::string& name : options.unsetEnvironment) entries.erase(name);
  for (const std::string& text : options.setEnvironment)
    entries[text.substr(0, text.find('='))] = text;
  std::vector<std::string> result;
  for (auto& [name, text] : entries) result.push_back(text);
  return result;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ProgramOptions& options) {
  if (argv.empty()) throw std::runtime_error("no program to run");
  std::string pattern = (std::filesystem::temp_directory_path() / "mirel-child-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in `pattern`, which is why it is a writable string
  // and is read only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create output folder");
  outputDir_ = pattern;

  std::vector<std::string> environment = childEnvironment(options, outputDir_);
  std::vector<char*> argvPointers;
  // These pointers borrow the strings of `argv` and `environment`, which must stay unchanged until
  // the spawn call returns.
  for (const std::string& arg : argv) argvPointers.push_back(const_cast<char*>(arg.c_str()));
  argvPointers.push_back(nullptr);
  std::vector<char*> envPointers;
  for (std::string& entry : environment) envPointers.push_back(entry.data());
  envPointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string outPath = (outputDir_ / "out").string();
  const std::string errPath = (outputDir_ / "err").string();
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // Actions run in the order they were added, so the output files are opened before the child
  // changes folder.
  if (!options.workingDir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());
  }
  // The error number is the return value, not errno. A program name without a slash is looked up
  // in PATH.
  const int error = posix_spawnp(&pid_, argvPointers[0], &actions, nullptr, argvPointers.data(),
                                 envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // A constructor that throws gets no destructor call, so the folder is removed here.
  if (error != 0) {
    std::error_code ignored;
    std::filesystem::remove_all(outputDir_, ignored);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
  }
  deadline_ = std::chrono::steady_clock::now() + options.timeLimit;
}

ChildProcess::~ChildProcess() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(outputDir_, ignored);
}

bool ChildProcess::running() {
  if (reaped_) return false;
  // With WNOHANG the call returns 0 while the child still runs, and `status_` is filled in only
  // when the pid comes back.
  if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

void ChildProcess::kill(int signal) {
  // A child that has ended but is not yet reaped still holds its pid, so the signal cannot reach
  // another process.
  if (!reaped_) ::kill(pid_, signal);
}

ProgramResult ChildProcess::wait() {
  while (running()) {
    // The deadline is looked at only after running() has found the child alive, so one that ended
    // late but before this check is not reported as timed out.
    if (std::chrono::steady_clock::now() > deadline_) {
      timedOut_ = true;
      ::kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      reaped_ = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ProgramResult result;
  // An exit with code 3 gives exitCode 3 and signal 0; a SIGKILL gives exitCode -1 and signal 9.
  if (WIFEXITED(status_)) result.exitCode = WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) result.signal = WTERMSIG(status_);
  result.timedOut = timedOut_;
  result.out = readFile(outputDir_ / "out");
  result.err = readFile(outputDir_ / "err");
  return result;
}

}  // namespace mirel::test

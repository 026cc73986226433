// Starting another program without a shell: an argument vector, a working folder and an
// explicit environment.
//
// Nothing here is interpreted: every argument reaches the program exactly as given, so a text
// from a server or a user can neither add arguments nor run a command. The environment is a
// complete list for the child; this process's own environment is never changed (setenv is
// unsafe once threads run). Any thread.
//
//   const std::filesystem::path installDir = "/opt/mirel";
//   ProcessLaunch launch;
//   launch.program = installDir / "mirel";
//   launch.arguments = {launch.program.string(), "--connect"};
//   launch.workingDirectory = installDir;
//   launch.environment = {"HOME=/home/player", "MIREL_WORLD_NAME=old"};  // this one's, copied
//   setEnvironmentEntry(launch.environment, "MIREL_WORLD_NAME", std::nullopt);
//   ChildProcess child;
//   std::string error;
//   if (!spawnProcess(launch, child, error)) return;  // `error` says why
//   // ... later, now and then: child.collectIfEnded() until it returns true
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace mirel::platform {

struct ProcessLaunch {
  std::filesystem::path program;           // run as is: no search path, no shell
  std::vector<std::string> arguments;      // the whole argument vector, argv[0] first
  std::filesystem::path workingDirectory;  // empty: this process's current folder
  std::vector<std::string> environment;    // "NAME=value" entries, the child's whole environment
};

// Sets NAME to `value` in an environment list, replacing every earlier entry of that name,
// or removes every entry of NAME when `value` is empty (nullopt). Pure.
void setEnvironmentEntry(std::vector<std::string>& environment, std::string_view name,
                         const std::optional<std::string>& value);

// A program this process started: the one handle type for children (the system's handle
// stays inside). Move-only; one thread at a time. Dropping it neither waits for nor stops the
// child; a child never collected lingers as a zombie until this process ends, so owners call
// collectIfEnded until it returns true.
class ChildProcess {
 public:
  ChildProcess();
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // True from a successful start until the child is collected.
  bool started() const;

  // The child's process id; 0 when there is none (never started or collected).
  ProcessId id() const;

  // True when the child has ended (it is collected then, and the handle becomes empty) or
  // there is none; false while it runs. Never blocks.
  bool collectIfEnded();

 private:
  friend bool spawnProcess(const ProcessLaunch& launch, ChildProcess& child, std::string& error);
  struct Native;
  std::unique_ptr<Native> native_;
};

// Starts the program. True with the running program in `child`; false with an English
// description in `error` when it could not be started (not found, not executable, working
// folder missing), `child` then empty. The child inherits no open files but the standard
// three, starts with default signal handling, and is not waited for.
bool spawnProcess(const ProcessLaunch& launch, ChildProcess& child, std::string& error);

}  // namespace mirel::platform

// Starting another program without a shell: an argument vector, a working folder and an
// explicit environment.
//
// Nothing here is interpreted: every argument reaches the program exactly as given, so a text
// from a server or a user can neither add arguments nor run a command. The environment is a
// complete list for the child; this process's own environment is never changed (setenv is
// unsafe once threads run). Any thread.
//
//   ProcessLaunch launch;
//   launch.program = installDir / "mirel";
//   launch.arguments = {launch.program.string(), "--connect"};
//   launch.workingDirectory = installDir;
//   launch.environment = environmentSnapshot();
//   setEnvironmentEntry(launch.environment, "MIREL_WORLD_NAME", std::nullopt);
//   int64_t pid = 0;
//   if (!spawnProcess(launch, pid, error)) report(error);
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirel::platform {

struct ProcessLaunch {
  std::filesystem::path program;          // run as is: no search path, no shell
  std::vector<std::string> arguments;     // the whole argument vector, argv[0] first
  std::filesystem::path workingDirectory; // empty: this process's current folder
  std::vector<std::string> environment;   // "NAME=value" entries, the child's whole environment
};

// Sets NAME to `value` in an environment list, replacing every earlier entry of that name,
// or removes every entry of NAME when `value` is empty (nullopt). Pure.
void setEnvironmentEntry(std::vector<std::string>& environment, std::string_view name,
                         const std::optional<std::string>& value);

// Starts the program. True with its process id in `pid` once the program is running; false
// with an English description in `error` when it could not be started (not found, not
// executable, working folder missing). The child inherits no open files but the standard
// three, starts with default signal handling, and is not waited for: collect it with
// reapProcessIfEnded so it leaves no zombie behind.
bool spawnProcess(const ProcessLaunch& launch, int64_t& pid, std::string& error);

// True when the child `pid` started by spawnProcess has ended (it is collected then) or is no
// child of this process; false while it runs. Never blocks.
bool reapProcessIfEnded(int64_t pid);

}  // namespace mirel::platform

/*
 * Starts a program with posix_spawn and hands its pid back in a ChildProcess. spawnProcess empties
 * the caller's handle, lets SpawnSetup record the folder, descriptor and signal settings, builds
 * the pointer arrays, and fills the handle only after the start has succeeded. From then on
 * collectIfEnded polls the child and empties the handle once there is nothing left to collect.
 */
#include "platform/process_spawn.h"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "platform/paths.h"

namespace mirel::platform {
namespace {

// The pointers borrow the strings' storage, so the list must stay alive and unchanged until
// posix_spawn returns. The extra slot holds the null that ends the array; an empty list yields
// just that null.
std::vector<char*> pointerVector(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const std::string& text : strings) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Owns the two attribute records of one posix_spawn call.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Handles opened without close-on-exec (by a library, say) must not leak into the client;
  // signals this process ignores or blocks (SIGPIPE for the network) must not either.
  int prepare(const std::filesystem::path& workingDirectory) {
    int status = 0;
    if (!workingDirectory.empty()) {
      status = posix_spawn_file_actions_addchdir_np(&actions_, workingDirectory.c_str());
      if (status != 0) return status;
    }
    // Closes descriptor 3 and everything above it in the child, leaving 0, 1 and 2 open.
    status = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    if (status != 0) return status;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    // The mask and the default set are ignored unless these flags name them.
    return posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

void setEnvironmentEntry(std::vector<std::string>& environment, std::string_view name,
                         const std::optional<std::string>& value) {
  // The '=' test keeps longer names apart: for the name PATH, "PATH=/bin" is removed but "PATHS=x"
  // stays.
  std::erase_if(environment, [&](const std::string& entry) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
           entry[name.size()] == '=';
  });
  if (value) environment.push_back(std::string(name) + "=" + *value);
}

// The pid stays reserved for the child until it is collected; afterwards the system may give it to
// another process, so it must not be kept any longer.
struct ChildProcess::Native {
  pid_t pid = 0;
};

ChildProcess::ChildProcess() = default;
ChildProcess::~ChildProcess() = default;
ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept = default;

bool ChildProcess::started() const { return native_ != nullptr; }

ProcessId ChildProcess::id() const { return native_ ? static_cast<ProcessId>(native_->pid) : 0; }

bool ChildProcess::collectIfEnded() {
  if (!native_) return true;
  int status = 0;
  pid_t result;
  do {
    // WNOHANG makes waitpid return 0 while the child runs and its pid once it has ended. The exit
    // status is not passed on.
    result = ::waitpid(native_->pid, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result == 0) return false;
  native_.reset();  // ended and collected, or not our child (ECHILD)
  return true;
}

bool spawnProcess(const ProcessLaunch& launch, ChildProcess& child, std::string& error) {
  // Done first, so that each failure return below leaves the handle empty. A child it still held
  // is forgotten, neither stopped nor collected.
  child = ChildProcess();
  SpawnSetup setup;
  // The posix_spawn functions return the error number instead of setting errno, so the messages
  // are built from status.
  int status = setup.prepare(launch.workingDirectory);
  if (status != 0) {
    error = std::string("cannot prepare the process start: ") + std::strerror(status);
    return false;
  }
  std::vector<char*> arguments = pointerVector(launch.arguments);
  std::vector<char*> environment = pointerVector(launch.environment);
  pid_t started = 0;
  // glibc reports a failed exec (and a failed chdir) as the result of posix_spawn itself.
  status = posix_spawn(&started, launch.program.c_str(), setup.actions(), setup.attributes(),
                       arguments.data(), environment.data());
  if (status != 0) {
    error = "cannot start " + pathToUtf8(launch.program) + ": " + std::strerror(status);
    return false;
  }
  child.native_ = std::make_unique<ChildProcess::Native>();
  child.native_->pid = started;
  return true;
}

}  // namespace mirel::platform

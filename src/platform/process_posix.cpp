#include "platform/process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace mirel::platform {

bool isProcessAlive(ProcessId pid) {
  // kill() with a negative id addresses a whole process group, so such ids never reach it.
  if (pid == 0 || pid > static_cast<uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

ProcessId currentProcessId() { return static_cast<ProcessId>(::getpid()); }

}  // namespace mirel::platform

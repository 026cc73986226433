#include "platform/process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace mirel::platform {

bool isProcessAlive(uint32_t pid) {
  // kill() with a negative id addresses a whole process group, so such ids never reach it.
  if (pid == 0 || pid > static_cast<uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

uint32_t currentProcessId() { return static_cast<uint32_t>(::getpid()); }

}  // namespace mirel::platform

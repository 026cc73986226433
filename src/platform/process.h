// Processes: whether one is still running, and our own id.
//
// Used by the update engine to wait for the program that held a file before its postponed
// replacement is retried. Any thread.
//
//   const ProcessId pid = currentProcessId();
//   bool alive = isProcessAlive(pid);  // true: this process is
#pragma once

#include <cstdint>

namespace mirel::platform {

// The system's number of any process (a pid here, a process id on other systems); 0 is none.
// Processes this program starts are held as a ChildProcess (platform/process_spawn.h).
using ProcessId = uint32_t;

// False for 0 and for ids the system cannot represent (above the largest pid, which would
// otherwise address a process group); otherwise true when the process exists, also when it
// belongs to another user (kill(pid, 0) succeeds or fails with EPERM).
bool isProcessAlive(ProcessId pid);

// Id of the calling process.
ProcessId currentProcessId();

}  // namespace mirel::platform

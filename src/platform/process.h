// Processes: whether one is still running, and our own id.
//
// Used by the update engine to wait for the program that held a file before its postponed
// replacement is retried. Any thread.
//
//   while (platform::isProcessAlive(pid)) sleep();
#pragma once

#include <cstdint>

namespace mirel::platform {

// False for 0 and for ids the system cannot represent (above the largest pid, which would
// otherwise address a process group); otherwise true when the process exists, also when it
// belongs to another user (kill(pid, 0) succeeds or fails with EPERM).
bool isProcessAlive(uint32_t pid);

// Id of the calling process.
uint32_t currentProcessId();

}  // namespace mirel::platform

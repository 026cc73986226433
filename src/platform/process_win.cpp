#include "platform/process.h"

#include "platform/win_text.h"

namespace mirel::platform {

bool isProcessAlive(ProcessId pid) {
  if (pid == 0) return false;
  OwnedHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) {
    // A process of another user (or a protected one) exists but refuses to be opened.
    return ::GetLastError() == ERROR_ACCESS_DENIED;
  }
  // An ended process stays openable while anyone holds a handle to it.
  return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

ProcessId currentProcessId() { return static_cast<ProcessId>(::GetCurrentProcessId()); }

}  // namespace mirel::platform

#include "platform/interrupt_watch.h"

#include <windows.h>

#include <mutex>

#include "platform/thread_guard.h"

namespace mirel::platform {
namespace {

// Ctrl-C, Ctrl-Break and closing the console arrive on a thread the system makes for the
// handler; it only counts and wakes the watch's own thread, which calls back.
std::mutex gWatchLock;
HANDLE gWake = nullptr;
LONG gPending = 0;

BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  std::lock_guard<std::mutex> guard(gWatchLock);
  if (!gWake) return FALSE;  // no watch: the default effect
  ::InterlockedIncrement(&gPending);
  ::SetEvent(gWake);
  return TRUE;
}

}  // namespace

InterruptWatch::InterruptWatch(std::function<void(int)> onInterrupt)
    : onInterrupt_(std::move(onInterrupt)) {
  {
    std::lock_guard<std::mutex> guard(gWatchLock);
    gWake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    gPending = 0;
  }
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  thread_ = std::thread([this] { runGuarded([this] { loop(); }); });
}

InterruptWatch::~InterruptWatch() {
  stopping_ = true;
  {
    // So that a short program does not wait for a tick at its end.
    std::lock_guard<std::mutex> guard(gWatchLock);
    if (gWake) ::SetEvent(gWake);
  }
  thread_.join();
  ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  std::lock_guard<std::mutex> guard(gWatchLock);
  if (gWake) ::CloseHandle(gWake);
  gWake = nullptr;
}

// The destructor sets the event; without one the stop flag is seen within a tenth of a second.
void InterruptWatch::loop() {
  HANDLE wake = nullptr;
  {
    std::lock_guard<std::mutex> guard(gWatchLock);
    wake = gWake;
  }
  while (!stopping_) {
    if (wake)
      ::WaitForSingleObject(wake, 100);
    else
      ::Sleep(100);
    while (::InterlockedCompareExchange(&gPending, 0, 0) > 0) {
      ::InterlockedDecrement(&gPending);
      const int count = count_.fetch_add(1) + 1;
      runGuarded([&] { onInterrupt_(count); });
    }
  }
}

}  // namespace mirel::platform

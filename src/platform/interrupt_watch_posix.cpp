#include "platform/interrupt_watch.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/thread_guard.h"

namespace mirel::platform {
namespace {

static_assert(sizeof(sigset_t) <= 128, "the saved mask must fit");

// Sent by the destructor to the watch's thread alone, so that a short program does not wait
// for a tick at its end; from anyone else it is swallowed.
constexpr int kWakeSignal = SIGUSR2;

sigset_t watchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, kWakeSignal);
  return set;
}

}  // namespace

InterruptWatch::InterruptWatch(std::function<void(int)> onInterrupt)
    : onInterrupt_(std::move(onInterrupt)) {
  const sigset_t set = watchedSignals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &set, &previous);
  std::memcpy(previousMask_, &previous, sizeof previous);
  thread_ = std::thread([this] { runGuarded([this] { loop(); }); });
}

InterruptWatch::~InterruptWatch() {
  stopping_ = true;
  pthread_kill(thread_.native_handle(), kWakeSignal);
  thread_.join();
  sigset_t previous;
  std::memcpy(&previous, previousMask_, sizeof previous);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// The wake signal ends the wait at once; the tick only covers a stop flag set while the thread
// was between two waits.
void InterruptWatch::loop() {
  const sigset_t set = watchedSignals();
  const timespec tick{0, 100 * 1000 * 1000};
  while (!stopping_) {
    const int received = sigtimedwait(&set, nullptr, &tick);
    if (received < 0 || received == kWakeSignal) continue;  // the tick, EINTR, the wake
    const int count = count_.fetch_add(1) + 1;
    runGuarded([&] { onInterrupt_(count); });
  }
}

}  // namespace mirel::platform

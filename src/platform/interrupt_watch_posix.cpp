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

sigset_t watchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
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
  thread_.join();
  sigset_t previous;
  std::memcpy(&previous, previousMask_, sizeof previous);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// A short timeout instead of a wake-up signal: the stop flag is seen within a tenth of a second,
// and no signal of ours can reach another thread.
void InterruptWatch::loop() {
  const sigset_t set = watchedSignals();
  const timespec tick{0, 100 * 1000 * 1000};
  while (!stopping_) {
    const int received = sigtimedwait(&set, nullptr, &tick);
    if (received < 0) continue;  // EAGAIN after the tick, EINTR
    const int count = count_.fetch_add(1) + 1;
    runGuarded([&] { onInterrupt_(count); });
  }
}

}  // namespace mirel::platform

// One slot for a worker thread of the launcher (update, background, probe, theme): at most
// one thread per slot, joined before the next one starts and when the slot is stopped or
// destroyed. Nothing is ever detached.
//
// Threads: start(), join() and joinable() are called from one thread only, the launcher's UI
// thread, which owns the slot. The body runs inside the thread guard: whatever it throws
// goes to `onFailure` (when given) and never leaves the thread.
//
//   OwnedThread probe;
//   probe.start([] { /* probe the account service */ },
//               [](const std::string& text) { /* what the body threw */ });
//   // ...
//   probe.join();
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "platform/thread_guard.h"

namespace mirel::launcher {

class OwnedThread {
 public:
  OwnedThread() = default;
  ~OwnedThread() { join(); }
  OwnedThread(const OwnedThread&) = delete;
  OwnedThread& operator=(const OwnedThread&) = delete;

  // Joins the previous thread of this slot (waiting for it to end), then starts `body`.
  void start(std::function<void()> body, std::function<void(const std::string&)> onFailure = {}) {
    join();
    thread_ = std::thread([body = std::move(body), onFailure = std::move(onFailure)] {
      const platform::GuardOutcome outcome = platform::runGuarded(body);
      if (outcome.failed && onFailure) platform::runGuarded([&] { onFailure(outcome.text); });
    });
  }

  // Waits for the thread to end; harmless when none runs.
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  bool joinable() const { return thread_.joinable(); }

 private:
  std::thread thread_;
};

}  // namespace mirel::launcher

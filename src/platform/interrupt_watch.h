// Ctrl-C (SIGINT) and a polite kill (SIGTERM) for a console program, as a callback instead of
// the process ending on the spot: the program can then cancel its work, tidy its output and
// tell the user what happens next.
//
// The constructor blocks both signals for the calling thread, so every thread started after it
// inherits the block and the signals wait for the watch's own thread, which calls
// `onInterrupt` there (inside the thread guard) once per signal received. Create it on the main
// thread before any other thread exists; the destructor stops and joins its thread and restores
// the previous signal mask. A signal that arrives after the destructor has the default effect.
//
//   std::atomic<bool> cancelled{false};
//   InterruptWatch watch([&cancelled](int) { cancelled = true; });  // main thread, first
//   // ... start the workers, which look at `cancelled` ...
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace mirel::platform {

class InterruptWatch {
 public:
  // `onInterrupt` gets how many interrupts have come so far (1 for the first).
  explicit InterruptWatch(std::function<void(int count)> onInterrupt);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // How many interrupts the watch has handed on so far. Any thread.
  int count() const { return count_.load(); }

 private:
  void loop();

  std::function<void(int)> onInterrupt_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> count_{0};
  unsigned char previousMask_[128] = {};  // the caller's sigset_t, kept opaque for this header
  std::thread thread_;
};

}  // namespace mirel::platform

// Hands tasks from any thread to the UI thread's GLib main loop, strictly in the order they
// were handed over.
//
// post() never runs a task itself, not even on the UI thread: it queues the task and, when
// the queue was empty, asks the main context for one drain. The drain runs inside the main
// loop on the thread that runs it (the UI thread), each task inside the thread guard. After
// close() every queued and every later task is destroyed without running.
//
//   UiTaskQueue queue;                     // UI thread, before workers start
//   queue.post([] { /* on the UI thread */ });  // any thread
//   queue.close();                         // UI thread, when the window goes
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace mirel::launcher::shell {

class UiTaskQueue {
 public:
  UiTaskQueue() = default;
  // Closes the queue; a drain that is still scheduled finds nothing to do. Must be called on
  // the UI thread after every thread that posts has been joined.
  ~UiTaskQueue();
  UiTaskQueue(const UiTaskQueue&) = delete;
  UiTaskQueue& operator=(const UiTaskQueue&) = delete;

  // Any thread. Queues `task` behind every task posted before it; dropped when closed.
  void post(std::function<void()> task);

  // Any thread. Drops every queued task and refuses later ones.
  void close();

  // Any thread. True once close() ran.
  bool closed() const;

 private:
  static int drainCallback(void* self);
  void drain();

  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  bool drainScheduled_ = false;              // guarded by mutex_
  bool closed_ = false;                      // guarded by mutex_
  unsigned sourceId_ = 0;                    // guarded by mutex_; the scheduled drain
};

}  // namespace mirel::launcher::shell

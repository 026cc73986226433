#include "launcher/shell/ui_task_queue.h"

#include <glib.h>

#include <cstdio>

#include "platform/thread_guard.h"

namespace mirel::launcher::shell {

UiTaskQueue::~UiTaskQueue() {
  close();
  std::lock_guard lock(mutex_);
  if (sourceId_ != 0) g_source_remove(sourceId_);
  sourceId_ = 0;
}

void UiTaskQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (closed_) return;  // the task is destroyed on the caller's thread, unrun
  tasks_.push_back(std::move(task));
  if (!drainScheduled_) {
    drainScheduled_ = true;
    // g_idle_add_full attaches to the default main context (the UI thread's) and is safe to
    // call from any thread; it never runs the callback here.
    sourceId_ = g_idle_add_full(G_PRIORITY_DEFAULT, &UiTaskQueue::drainCallback, this, nullptr);
  }
}

void UiTaskQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
  }
  // Destroyed outside the lock: a task's captures may post again, which must not deadlock.
}

bool UiTaskQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

int UiTaskQueue::drainCallback(void* self) {
  static_cast<UiTaskQueue*>(self)->drain();
  return G_SOURCE_REMOVE;
}

void UiTaskQueue::drain() {
  // Runs only the tasks queued when the drain starts; tasks they post get a new drain, so a
  // task that posts itself cannot starve painting and input.
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
    drainScheduled_ = false;
    sourceId_ = 0;
  }
  while (!batch.empty()) {
    std::function<void()> task = std::move(batch.front());
    batch.pop_front();
    if (closed()) continue;
    platform::GuardOutcome outcome = platform::runGuarded([&] { task(); });
    if (outcome.failed)
      std::fprintf(stderr, "mirel-launcher: UI task failed: %s\n", outcome.text.c_str());
  }
}

}  // namespace mirel::launcher::shell

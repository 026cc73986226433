#include "updater/batched_console.h"

#include "platform/thread_guard.h"

namespace mirel::updater {

BatchedConsole::BatchedConsole(Console& target, size_t capacity, std::chrono::milliseconds delay)
    : target_(target), capacity_(capacity), delay_(delay) {
  batch_.reserve(capacity_);
  thread_ = std::thread([this] { platform::runGuarded([this] { loop(); }); });
}

BatchedConsole::~BatchedConsole() { stop(); }

void BatchedConsole::out(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (batch_.empty()) {
    target_.out(text);
    return;
  }
  batch_.append(text);
  flushLocked();
}

void BatchedConsole::err(std::string_view text) {
  std::lock_guard lock(mutex_);
  flushLocked();
  target_.err(text);
}

void BatchedConsole::outSoon(std::string_view text) {
  std::lock_guard lock(mutex_);
  const bool wasEmpty = batch_.empty();
  batch_.append(text);
  if (stopping_ || batch_.size() >= capacity_) {
    flushLocked();
  } else if (wasEmpty) {
    // One wake per batch, not per line: the thread then waits out the delay by itself.
    wake_.notify_one();
  }
}

void BatchedConsole::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    flushLocked();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BatchedConsole::flushLocked() {
  if (batch_.empty()) return;
  target_.out(batch_);
  batch_.clear();
}

void BatchedConsole::loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait(lock, [this] { return stopping_ || !batch_.empty(); });
    if (stopping_) break;
    // The batch may be written by someone else meanwhile; a later line starts a new wait.
    wake_.wait_for(lock, delay_, [this] { return stopping_ || batch_.empty(); });
    flushLocked();
  }
}

}  // namespace mirel::updater

#include "net/file_hash_queue.h"

#include <algorithm>
#include <cstring>

namespace mirel::net {
namespace {

// Four buffers of 1 MiB: a mid-sized file fits one, so the worker fills the next file's
// buffer while this one is hashed; a large file streams through all four.
constexpr size_t kBufferCount = 4;
constexpr size_t kBufferSize = 1 << 20;

}  // namespace

FileHashQueue::FileHashQueue() : buffers_(kBufferCount) {
  free_.reserve(kBufferCount);  // so returning a buffer never allocates
  for (size_t index = kBufferCount; index-- > 0;) free_.push_back(index);
  worker_ = std::thread([this] {
    platform::GuardOutcome outcome = platform::runGuarded([this] { hashEntries(); });
    platform::MutexLock lock(mutex_);
    if (outcome.failed && !failure_.failed) failure_ = std::move(outcome);
    stopped_ = true;
    changed_.notify_all();
  });
}

FileHashQueue::~FileHashQueue() {
  {
    platform::MutexLock lock(mutex_);
    closing_ = true;
    changed_.notify_all();
  }
  worker_.join();
}

void FileHashQueue::add(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!filling_) {
      platform::MutexLock lock(mutex_);
      while (free_.empty() && !failure_.failed && !stopped_) lock.wait(changed_);
      if (failure_.failed) throw failure_.failure();
      if (free_.empty())
        throw platform::Failure(platform::FailureCode::Internal, "hashing stopped");
      filling_ = free_.back();
      free_.pop_back();
      filled_ = 0;
    }
    // Allocated on first use: a run of small files touches only what it needs.
    std::unique_ptr<char[]>& buffer = buffers_[*filling_];
    if (!buffer) buffer.reset(new char[kBufferSize]);
    const size_t taken = std::min(bytes.size(), kBufferSize - filled_);
    std::memcpy(buffer.get() + filled_, bytes.data(), taken);
    filled_ += taken;
    bytes.remove_prefix(taken);
    if (filled_ == kBufferSize) handOverFilling();
  }
}

void FileHashQueue::end(Check check) {
  if (filling_ && filled_ > 0) handOverFilling();
  platform::MutexLock lock(mutex_);
  if (failure_.failed) throw failure_.failure();
  entries_.push_back(Entry{Kind::End, generation_, 0, 0, std::move(check)});
  ++generation_;
  changed_.notify_all();
}

void FileHashQueue::drop() noexcept {
  filled_ = 0;  // the buffer being filled is kept for the next file
  ++generation_;
}

void FileHashQueue::throwIfFailed() {
  platform::MutexLock lock(mutex_);
  if (failure_.failed) throw failure_.failure();
}

void FileHashQueue::finish() {
  drop();  // bytes of a file that was never ended are not checked
  platform::MutexLock lock(mutex_);
  while ((!entries_.empty() || working_) && !stopped_) lock.wait(changed_);
  if (failure_.failed) throw failure_.failure();
}

// Called with the filling buffer holding filled_ > 0 bytes.
void FileHashQueue::handOverFilling() {
  platform::MutexLock lock(mutex_);
  if (failure_.failed) throw failure_.failure();
  entries_.push_back(Entry{Kind::Bytes, generation_, *filling_, filled_, {}});
  filling_.reset();
  filled_ = 0;
  changed_.notify_all();
}

// The hashing thread: takes entries in order until the destructor says stop. After a failed
// check it only gives the buffers back, so the worker never waits for nothing.
void FileHashQueue::hashEntries() {
  platform::MutexLock lock(mutex_);
  for (;;) {
    while (entries_.empty() && !closing_) lock.wait(changed_);
    if (closing_) return;
    Entry entry = std::move(entries_.front());
    entries_.pop_front();
    working_ = true;
    const bool skip = failure_.failed;
    lock.unlock();
    platform::GuardOutcome outcome;
    if (!skip) outcome = platform::runGuarded([&] { process(entry); });
    lock.lock();
    if (entry.kind == Kind::Bytes) free_.push_back(entry.buffer);
    if (outcome.failed && !failure_.failed) failure_ = std::move(outcome);
    working_ = false;
    changed_.notify_all();
  }
}

void FileHashQueue::process(Entry& entry) {
  if (hashing_ && *hashing_ != entry.generation) hash_.finish();  // a dropped file's bytes
  if (entry.kind == Kind::Bytes) {
    hash_.update(buffers_[entry.buffer].get(), entry.size);
    hashing_ = entry.generation;
    return;
  }
  hashing_.reset();
  const platform::Sha256::Digest digest = hash_.finish();
  entry.check(digest);
}

}  // namespace mirel::net

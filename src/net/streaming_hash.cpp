#include "net/streaming_hash.h"

#include <algorithm>

namespace mirel::net {
namespace {

// Four blocks of 1 MiB: enough to ride out a slow moment of either side, small beside the
// file sizes that take this path.
constexpr size_t kBlockCount = 4;
constexpr size_t kBlockSize = 1 << 20;

}  // namespace

StreamingHash::StreamingHash(uint64_t expectedSize) : background_(expectedSize >= kBackgroundFrom) {
  if (!background_) return;
  blocks_.resize(kBlockCount);  // each allocated on first use, when bytes arrive
  worker_ = std::thread([this] {
    platform::GuardOutcome outcome = platform::runGuarded([this] { hashBlocks(); });
    if (!outcome.failed) return;
    std::lock_guard lock(mutex_);
    workerOutcome_ = std::move(outcome);
    readyCount_ = 0;  // nothing more will be hashed; the downloading thread must not wait
    changed_.notify_all();
  });
}

StreamingHash::~StreamingHash() { stopWorker(); }

uint64_t StreamingHash::bufferBytes() const { return background_ ? kBlockCount * kBlockSize : 0; }

void StreamingHash::update(std::string_view bytes) {
  if (!background_) {
    hash_.update(bytes);
    return;
  }
  while (!bytes.empty()) {
    Block& block = blocks_[filling_];
    if (!block.bytes) block.bytes = std::make_unique<platform::PageBuffer>(kBlockSize);
    const size_t taken = std::min(bytes.size(), kBlockSize - block.size);
    std::copy_n(bytes.data(), taken, block.bytes->data() + block.size);
    block.size += taken;
    bytes.remove_prefix(taken);
    if (block.size == kBlockSize) handOver();
  }
}

platform::Sha256::Digest StreamingHash::finish() {
  if (!background_) return hash_.finish();
  if (blocks_[filling_].size > 0) handOver();
  stopWorker();
  if (workerOutcome_.failed) throw workerOutcome_.failure();
  return hash_.finish();
}

// Passes the filled block to the hashing thread and waits until the next one is free.
void StreamingHash::handOver() {
  std::unique_lock lock(mutex_);
  if (workerOutcome_.failed) throw workerOutcome_.failure();
  ++readyCount_;
  changed_.notify_all();
  filling_ = (filling_ + 1) % blocks_.size();
  changed_.wait(lock, [this] { return readyCount_ < blocks_.size() || workerOutcome_.failed; });
  if (workerOutcome_.failed) throw workerOutcome_.failure();
  blocks_[filling_].size = 0;
}

// The hashing thread: takes filled blocks in order until told to stop and none is left.
void StreamingHash::hashBlocks() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return readyCount_ > 0 || closing_; });
    if (readyCount_ == 0) return;
    Block& block = blocks_[hashing_];
    lock.unlock();
    hash_.update(block.bytes->data(), block.size);
    lock.lock();
    hashing_ = (hashing_ + 1) % blocks_.size();
    --readyCount_;
    changed_.notify_all();
  }
}

void StreamingHash::stopWorker() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    changed_.notify_all();
  }
  worker_.join();
}

}  // namespace mirel::net

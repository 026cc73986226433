#include "engine/rebuild_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "engine/worker_pool.h"
#include "platform/failure.h"

namespace mirel::launcher {
namespace {

using platform::Failure;
using platform::FailureCode;

// Buffers in the ring; with the byte window they bound what the producers may run ahead.
constexpr size_t kSlots = 12;

struct Block {
  size_t first = 0;  // chunk numbers first..end-1
  size_t end = 0;
  uint64_t start = 0;  // offset in the new file
  uint64_t bytes = 0;
  bool missing = false;  // fetched, not read from the installed copy
};

// Held runs up to kRebuildBlockBytes, and runs of missing chunks likewise; a single chunk
// larger than that is a block of its own.
std::vector<Block> planBlocks(const ChunkIndex& index, size_t first, const std::vector<uint64_t>& heldAt) {
  std::vector<Block> blocks;
  uint64_t offset = 0;
  for (size_t i = 0; i < first; ++i) offset += index.chunks[i].size;
  for (size_t i = first; i < index.chunks.size(); ++i) {
    const uint32_t size = index.chunks[i].size;
    const bool missing = heldAt[i] == kChunkNotHeld;
    if (blocks.empty() || blocks.back().missing != missing || blocks.back().bytes + size > kRebuildBlockBytes) {
      blocks.push_back(Block{i, i, offset, 0, missing});
    }
    blocks.back().end = i + 1;
    blocks.back().bytes += size;
    offset += size;
  }
  return blocks;
}

class Pipeline {
 public:
  Pipeline(const ChunkIndex& index, size_t first, const std::vector<uint64_t>& heldAt, const RebuildSteps& steps,
           RunControl& control)
      : index_(index), heldAt_(heldAt), steps_(steps), control_(control), blocks_(planBlocks(index, first, heldAt)) {
    frontier_ = blocks_.size();
    for (size_t b = 0; b < blocks_.size(); ++b) {
      if (blocks_[b].missing) {
        frontier_ = b;
        break;
      }
    }
  }

  void run() {
    if (blocks_.empty()) return;
    auto failure = runWorkerPool(4, 4, [this](size_t, size_t role) {
      switch (role) {
        case 0: return guarded([this] { readHeld(); });
        case 1: return guarded([this] { fetchMissing(); });
        case 2: return guarded([this] { consume(hashedAt_, steps_.hash); });
        default: return guarded([this] { consume(writtenAt_, steps_.write); });
      }
    });
    if (failure) throw *failure;
    control_.throwIfCancelled();
    if (writtenAt_ != blocks_.size()) throw Failure(FailureCode::Internal, "chunked rebuild ended early");
  }

 private:
  // Every step stops the others when it fails; a cancel lets the consumers drain first.
  template <typename Body>
  void guarded(Body body) {
    try {
      body();
    } catch (const Failure& failure) {
      stop(failure.code() == FailureCode::Cancelled && control_.cancelled());
      throw;
    } catch (...) {
      stop(false);
      throw;
    }
  }

  void stop(bool cancelled) {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    if (!cancelled) failed_ = true;
    changed_.notify_all();
  }

  void producerDone() {
    std::lock_guard lock(mutex_);
    --producersRunning_;
    changed_.notify_all();
  }

  size_t freedUpTo() const { return std::min(hashedAt_, writtenAt_); }

  bool admitted(size_t b) const {
    const size_t freed = freedUpTo();
    if (b == freed) return true;
    return b < freed + kSlots && blocks_[b].start + blocks_[b].bytes - blocks_[freed].start <= kRebuildWindowBytes;
  }

  // Gives block b its slot, once both consumers are done with the slot's previous block.
  // Returns null when the producers are to stop instead. Under the lock.
  char* prepare(std::unique_lock<std::mutex>& lock, size_t b, bool mayFinishAfterCancel) {
    const auto mustStop = [&] { return failed_ || (stopped_ && !mayFinishAfterCancel); };
    changed_.wait(lock, [&] { return admitted(b) || mustStop(); });
    if (mustStop()) return nullptr;
    Slot& slot = slots_[b % kSlots];
    if (slot.block != b) {
      if (slot.buffer.size() < blocks_[b].bytes) slot.buffer.resize(blocks_[b].bytes);
      slot.block = b;
      slot.ready = 0;
    }
    return slot.buffer.data();
  }

  void markReady(size_t b, uint64_t ready) {
    std::lock_guard lock(mutex_);
    slots_[b % kSlots].ready = ready;
    changed_.notify_all();
  }

  // Held blocks, front to back. After a cancel only those before the first incomplete
  // missing block, which the writer can still take.
  void readHeld() {
    struct Done {
      Pipeline& self;
      ~Done() { self.producerDone(); }
    } done{*this};
    for (size_t b = 0; b < blocks_.size(); ++b) {
      const Block& block = blocks_[b];
      if (block.missing) continue;
      if (control_.cancelled()) stop(true);
      char* buffer;
      {
        // Never past the chunk being fetched: the installed copy is read no earlier than the
        // old sequence did, and a cancel finds every read block usable.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return frontier_ > b || stopped_; });
        if (stopped_ && (failed_ || b > frontier_)) return;
        buffer = prepare(lock, b, true);
        if (buffer == nullptr) return;
      }
      // Chunks lying one after another in the installed copy are read in one go.
      uint64_t at = 0;
      size_t i = block.first;
      while (i < block.end) {
        const uint64_t from = heldAt_[i];
        uint64_t length = index_.chunks[i].size;
        for (++i; i < block.end && heldAt_[i] == from + length; ++i) length += index_.chunks[i].size;
        steps_.readHeld(from, std::span<char>(buffer + at, length));
        at += length;
      }
      markReady(b, block.bytes);
    }
  }

  void fetchMissing() {
    struct Done {
      Pipeline& self;
      ~Done() { self.producerDone(); }
    } done{*this};
    for (size_t b = 0; b < blocks_.size(); ++b) {
      const Block& block = blocks_[b];
      if (!block.missing) continue;
      char* buffer;
      {
        std::unique_lock lock(mutex_);
        frontier_ = b;
        changed_.notify_all();
        buffer = prepare(lock, b, false);
        if (buffer == nullptr) return;
      }
      uint64_t at = 0;
      for (size_t i = block.first; i < block.end; ++i) {
        steps_.fetchMissing(i, std::span<char>(buffer + at, index_.chunks[i].size));
        at += index_.chunks[i].size;
        markReady(b, at);  // whole chunks only, so that a cancel can keep them
      }
    }
    std::lock_guard lock(mutex_);
    frontier_ = blocks_.size();
    changed_.notify_all();
  }

  // Takes complete blocks in order; once the producers stopped after a cancel, the whole
  // chunks of the first incomplete block too, then ends.
  void consume(size_t& position, const std::function<void(std::span<const char>)>& take) {
    while (position < blocks_.size()) {
      const size_t b = position;
      const Slot& slot = slots_[b % kSlots];
      uint64_t ready;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
          return failed_ || (slot.block == b && slot.ready == blocks_[b].bytes) || (stopped_ && producersRunning_ == 0);
        });
        if (failed_) return;
        ready = slot.block == b ? slot.ready : 0;
      }
      if (ready > 0) take(std::span<const char>(slot.buffer.data(), ready));
      if (ready < blocks_[b].bytes) return;
      std::lock_guard lock(mutex_);
      position = b + 1;
      changed_.notify_all();
    }
  }

  struct Slot {
    std::vector<char> buffer;  // grows to the largest block it held; reused
    size_t block = static_cast<size_t>(-1);
    uint64_t ready = 0;  // bytes of the block in place, from its start
  };

  const ChunkIndex& index_;
  const std::vector<uint64_t>& heldAt_;
  const RebuildSteps& steps_;
  RunControl& control_;
  const std::vector<Block> blocks_;

  std::mutex mutex_;
  std::condition_variable changed_;
  Slot slots_[kSlots];
  size_t hashedAt_ = 0;   // blocks before it are hashed
  size_t writtenAt_ = 0;  // blocks before it are written
  size_t frontier_ = 0;   // the missing block the fetcher is on
  int producersRunning_ = 2;
  bool stopped_ = false;
  bool failed_ = false;
};

}  // namespace

void runRebuildPipeline(const ChunkIndex& index, size_t first, const std::vector<uint64_t>& heldAt,
                        const RebuildSteps& steps, RunControl& control) {
  Pipeline(index, first, heldAt, steps, control).run();
}

}  // namespace mirel::launcher

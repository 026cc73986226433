#include "engine/chunks/rebuild_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/failure.h"
#include "platform/paths.h"
#include "platform/thread_guard.h"

namespace mirel::engine {
namespace {

using platform::Failure;
using platform::FailureCode;

// Buffers in the ring; with the byte window they bound how far the producers run ahead.
constexpr size_t kSlots = 8;
// A checker of its own for every this many bytes of the file (at most `threads`).
constexpr uint64_t kCheckShareBytes = 32ull << 20;
// Each checker hashes as fast as the hasher, so a few stay well ahead of it; more would only
// take cores from the hasher and the writer.
constexpr size_t kMostCheckers = 3;
// What a checker takes at a time.
constexpr uint64_t kCheckUnitBytes = 4ull << 20;
constexpr uint8_t kUnknown = 0;
constexpr uint8_t kMoved = 1;
constexpr uint8_t kFetched = 2;

struct Block {
  size_t first = 0;  // chunk numbers first..end-1
  size_t end = 0;
  uint64_t start = 0;  // offset in the new file
  uint64_t bytes = 0;
};

class Pipeline {
 public:
  Pipeline(const ChunkIndex& index, size_t first, const InstalledCopy& installed, uint32_t threads,
           const RebuildSteps& steps, net::RunControl& control)
      : index_(index),
        installed_(installed),
        threads_(threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency())),
        steps_(steps),
        control_(control),
        offsets_(index.chunks.size() + 1),
        inPlace_(index.chunks.size(), 0),
        movedAt_(index.chunks.size(), kChunkNotHeld),
        first_(first) {
    state_.assign(index.chunks.size(), kUnknown);
    for (size_t i = 0; i < index.chunks.size(); ++i)
      offsets_[i + 1] = offsets_[i] + index.chunks[i].size;
    for (size_t i = first; i < index.chunks.size(); ++i) {
      const uint32_t size = index.chunks[i].size;
      if (blocks_.empty() || blocks_.back().bytes + size > kRebuildBlockBytes) {
        blocks_.push_back(Block{i, i, offsets_[i], 0});
      }
      blocks_.back().end = i + 1;
      blocks_.back().bytes += size;
    }
    // The checks go in units of whole chunks taken front to back by whichever checker is
    // free, so the checked part grows from the front at the speed of all checkers together.
    const uint64_t bytes = offsets_.back() - offsets_[std::min(first, index.chunks.size())];
    checkers_ = static_cast<size_t>(
        std::clamp<uint64_t>(bytes / kCheckShareBytes, 1, std::min(threads_, kMostCheckers)));
    unitBounds_.push_back(first);
    for (size_t i = first; i < index.chunks.size(); ++i) {
      if (offsets_[i + 1] - offsets_[unitBounds_.back()] >= kCheckUnitBytes)
        unitBounds_.push_back(i + 1);
    }
    if (unitBounds_.back() != index.chunks.size()) unitBounds_.push_back(index.chunks.size());
    unitChecked_.assign(unitBounds_.size() - 1, 0);
    stillToFetch_ = bytes;
  }

  bool run() {
    if (blocks_.empty()) return true;
    const size_t checkers = checkers_;
    steps_.plan(stillToFetch_);
    // The roles wait for each other, so each runs on a thread of its own; when one cannot be
    // started, the others are stopped before they are joined.
    std::vector<std::thread> threads;
    const platform::GuardOutcome started = platform::runGuarded([&] {
      for (size_t role = 0; role < 4 + checkers; ++role)
        threads.emplace_back([this, role] { runRole(role); });
    });
    if (started.failed) {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = started.failure();
      stopped_ = failed_ = true;
      changed_.notify_all();
    }
    for (std::thread& thread : threads) thread.join();
    // Only the resolver starts fetchers, and it has ended; they end once their queue is.
    for (std::thread& thread : fetchers_) thread.join();
    if (nothingHeld_) return false;
    if (failure_) throw *failure_;
    control_.throwIfCancelled();
    if (writtenAt_ != blocks_.size())
      throw Failure(FailureCode::Internal, "chunked rebuild ended early");
    return true;
  }

 private:
  void runRole(size_t role) {
    switch (role) {
      case 0: return guarded([this] { fillBlocks(); }, true);
      case 1: {
        guarded([this] { resolveOthers(); }, false);
        std::lock_guard lock(mutex_);
        resolverDone_ = true;
        changed_.notify_all();
        return;
      }
      case 2: return guarded([this] { consume(hashedAt_, steps_.hash); }, false);
      case 3: return guarded([this] { consume(writtenAt_, steps_.write); }, false);
      default: return guarded([this] { check(); }, false);
    }
  }

  template <typename Body>
  void guarded(Body body, bool producer) {
    const platform::GuardOutcome outcome = platform::runGuarded(body);
    std::lock_guard lock(mutex_);
    if (outcome.failed) {
      const bool cancelled = outcome.code == FailureCode::Cancelled && control_.cancelled();
      if (!failure_ || (failure_->code() == FailureCode::Cancelled && !cancelled))
        failure_ = outcome.failure();
      stopped_ = true;
      if (!cancelled) failed_ = true;
    }
    if (producer) --producersRunning_;
    changed_.notify_all();
  }

  // Stops every role at its next wait; with `cancelled` the consumers drain first.
  void stop(bool cancelled) {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    if (!cancelled) failed_ = true;
    changed_.notify_all();
  }

  size_t unitOf(size_t chunk) const {
    return static_cast<size_t>(std::upper_bound(unitBounds_.begin(), unitBounds_.end(), chunk) -
                               unitBounds_.begin()) -
           1;
  }
  // Under the lock.
  bool checked(size_t chunk) const { return unitChecked_[unitOf(chunk)] != 0; }
  bool blockChecked(size_t b) const {
    return checked(blocks_[b].end - 1) && checked(blocks_[b].first);
  }

  size_t freedUpTo() const { return std::min(hashedAt_, writtenAt_); }
  bool admitted(size_t b) const {
    const size_t freed = freedUpTo();
    if (b == freed) return true;
    return b < freed + kSlots &&
           blocks_[b].start + blocks_[b].bytes - blocks_[freed].start <= kRebuildWindowBytes;
  }

  struct Slot {
    std::vector<char> buffer;  // grows to the largest block it held; reused
    size_t block = static_cast<size_t>(-1);
    uint64_t ready = 0;  // bytes of the block in place from its start, whole chunks
  };

  // Gives block b its slot (the slot's previous block is hashed and written). Under the lock.
  char* prepare(size_t b) {
    Slot& slot = slots_[b % kSlots];
    if (slot.buffer.size() < blocks_[b].bytes) slot.buffer.resize(blocks_[b].bytes);
    slot.block = b;
    slot.ready = 0;
    return slot.buffer.data();
  }

  void publish(size_t b, uint64_t ready) {
    std::lock_guard lock(mutex_);
    slots_[b % kSlots].ready = ready;
    changed_.notify_all();
  }

  void check() {
    for (;;) {
      size_t unit;
      {
        std::lock_guard lock(mutex_);
        if (stopped_ || nextUnit_ == unitChecked_.size()) return;
        unit = nextUnit_++;
      }
      const size_t begin = unitBounds_[unit];
      const size_t end = unitBounds_[unit + 1];
      matchChunksInPlace(installed_, index_, offsets_, begin, end, inPlace_, [&](size_t upTo) {
        std::lock_guard lock(mutex_);
        if (upTo == end) {
          for (size_t i = begin; i < end; ++i) {
            if (inPlace_[i]) stillToFetch_ -= index_.chunks[i].size;
          }
          unitChecked_[unit] = 1;
          steps_.plan(stillToFetch_);
        }
        if (control_.cancelled()) stopped_ = true;
        // Only a finished unit or a stop is news for the others.
        if (upTo == end || stopped_) changed_.notify_all();
        return !stopped_;
      });
    }
  }

  void readAt(std::ifstream& input, uint64_t offset, char* into, uint64_t length) {
    input.seekg(static_cast<std::streamoff>(offset));
    input.read(into, static_cast<std::streamsize>(length));
    if (static_cast<uint64_t>(input.gcount()) != length) {
      throw Failure(FailureCode::FileSystem,
                    "cannot read " + platform::pathToUtf8(installed_.path));
    }
  }

  // Fills the blocks in order: chunks found in place or moved from the installed copy, the
  // others from what the resolver fetched. After a cancel it goes on while the next chunk is
  // at hand, so the writer keeps every chunk that arrived.
  void fillBlocks() {
    std::ifstream input(installed_.path, std::ios::binary);
    if (!input)
      throw Failure(FailureCode::FileSystem,
                    "cannot read " + platform::pathToUtf8(installed_.path));
    for (size_t b = 0; b < blocks_.size(); ++b) {
      if (control_.cancelled()) stop(true);
      const Block& block = blocks_[b];
      char* buffer;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
          return failed_ || (blockChecked(b) && admitted(b)) || (stopped_ && !blockChecked(b));
        });
        if (failed_ || !blockChecked(b)) return;
        buffer = prepare(b);
      }
      size_t i = block.first;
      while (i < block.end) {
        const uint64_t at = offsets_[i] - block.start;
        if (inPlace_[i]) {
          size_t last = i + 1;
          while (last < block.end && inPlace_[last]) ++last;
          readAt(input, offsets_[i], buffer + at, offsets_[last] - offsets_[i]);
          i = last;
          continue;
        }
        std::string fetched;
        {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [&] { return stopped_ || state_[i] != kUnknown; });
          if (failed_ || state_[i] == kUnknown) {
            slots_[b % kSlots].ready = at;
            return;
          }
          if (state_[i] == kFetched) {
            auto entry = fetched_.find(i);
            fetched = std::move(entry->second);
            fetched_.erase(entry);
            windowBytes_ -= fetched.size();
            changed_.notify_all();
          }
        }
        if (fetched.empty()) {
          readAt(input, movedAt_[i], buffer + at, index_.chunks[i].size);
        } else {
          std::memcpy(buffer + at, fetched.data(), fetched.size());
        }
        ++i;
      }
      publish(b, block.bytes);
    }
  }

  // The end of the run of chunks not found in place that starts at `begin`.
  size_t runEnd(size_t begin) {
    size_t end = begin;
    std::unique_lock lock(mutex_);
    while (end < inPlace_.size()) {
      changed_.wait(lock, [&] { return stopped_ || checked(end); });
      if (stopped_) return end;
      if (inPlace_[end]) break;
      ++end;
    }
    return end;
  }

  // The chunks not found in place, in order and ahead of the blocks: for each run of them,
  // what moved is looked for around it, the rest queued for the fetchers.
  void resolveOthers() {
    for (size_t i = first_; i < inPlace_.size();) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || checked(i); });
        if (stopped_) return;
        if (inPlace_[i]) {
          ++i;
          continue;
        }
      }
      const size_t stop = runEnd(i);
      if (isStopped()) return;
      findMovedChunks(installed_, index_, offsets_, i, stop, threads_, control_, movedAt_);
      uint64_t moved = 0;
      for (size_t k = i; k < stop; ++k)
        moved += movedAt_[k] != kChunkNotHeld ? index_.chunks[k].size : 0;
      if (i == 0 && stop == inPlace_.size() && moved == 0) {
        nothingHeld_ = true;
        this->stop(false);
        return;
      }
      {
        std::lock_guard lock(mutex_);
        for (size_t k = i; k < stop; ++k) {
          if (movedAt_[k] != kChunkNotHeld) state_[k] = kMoved;
        }
        stillToFetch_ -= moved;
        steps_.plan(stillToFetch_);
        changed_.notify_all();
      }
      std::vector<size_t> needed;
      for (size_t k = i; k < stop; ++k) {
        if (movedAt_[k] == kChunkNotHeld) needed.push_back(k);
      }
      for (std::vector<ChunkRun>& runs : joinChunkRuns(offsets_, needed)) {
        if (!queueRequest(std::move(runs))) return;
      }
      i = stop;
    }
  }

  // Hands one request to the fetchers once the window has room for it (or is empty); starts a
  // fetcher when none is free. False when the pipeline stopped meanwhile.
  bool queueRequest(std::vector<ChunkRun> runs) {
    uint64_t bytes = 0;
    for (const ChunkRun& run : runs) bytes += offsets_[run.end] - offsets_[run.first];
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return stopped_ || windowBytes_ == 0 || windowBytes_ + bytes <= kRebuildFetchWindowBytes;
    });
    if (stopped_) return false;
    windowBytes_ += bytes;
    requests_.push_back(std::move(runs));
    if (idleFetchers_ == 0 && fetchers_.size() < kRebuildFetchers) {
      ++idleFetchers_;  // counted before it runs, so one queued request starts one fetcher
      fetchers_.emplace_back([this] { guarded([this] { fetch(); }, false); });
    }
    changed_.notify_all();
    return true;
  }

  // A fetcher: takes queued requests until the resolver is done and the queue empty.
  void fetch() {
    for (;;) {
      std::vector<ChunkRun> runs;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || !requests_.empty() || resolverDone_; });
        if (stopped_ || requests_.empty()) return;
        runs = std::move(requests_.front());
        requests_.pop_front();
        --idleFetchers_;
      }
      steps_.fetchRuns(runs, [this](size_t chunk, std::string&& bytes) {
        std::lock_guard lock(mutex_);
        // Another step failed: the rest of this request is not wanted.
        if (failed_) throw Failure(FailureCode::Cancelled, "chunked rebuild stopped");
        if (state_[chunk] != kUnknown) return;  // a second copy of a chunk changes nothing
        stillToFetch_ -= bytes.size();
        fetched_.emplace(chunk, std::move(bytes));
        state_[chunk] = kFetched;
        steps_.plan(stillToFetch_);
        changed_.notify_all();
      });
      std::lock_guard lock(mutex_);
      ++idleFetchers_;
    }
  }

  bool isStopped() {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

  // Takes complete blocks in order; once the producers stopped after a cancel, the whole
  // chunks of the first incomplete block too, then ends.
  void consume(size_t& position, const std::function<void(std::span<const char>)>& take) {
    while (position < blocks_.size()) {
      const size_t b = position;
      const Block& block = blocks_[b];
      uint64_t ready;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
          const Slot& slot = slots_[b % kSlots];
          return failed_ || (slot.block == b && slot.ready == block.bytes) ||
                 (stopped_ && producersRunning_ == 0);
        });
        if (failed_) return;
        const Slot& slot = slots_[b % kSlots];
        ready = slot.block == b ? slot.ready : 0;
      }
      if (ready > 0) take(std::span<const char>(slots_[b % kSlots].buffer.data(), ready));
      if (ready < block.bytes) return;
      std::lock_guard lock(mutex_);
      position = b + 1;
      // A buffer grown for one oversized chunk is not kept for the small blocks after it.
      Slot& slot = slots_[b % kSlots];
      if (freedUpTo() > b && slot.buffer.size() > kRebuildBlockBytes)
        std::vector<char>().swap(slot.buffer);
      changed_.notify_all();
    }
  }

  const ChunkIndex& index_;
  const InstalledCopy& installed_;
  const size_t threads_;
  const RebuildSteps& steps_;
  net::RunControl& control_;
  std::vector<uint64_t> offsets_;  // of each chunk in the new file, and the file size
  std::vector<uint8_t> inPlace_;   // written by the checkers, read after checkedUpTo_ passed
  std::vector<uint64_t> movedAt_;  // written by the resolver before it marks the chunk kMoved
  const size_t first_;
  std::vector<Block> blocks_;
  std::vector<size_t> unitBounds_;  // chunk numbers where the check units begin, and the end
  size_t checkers_ = 1;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint8_t> unitChecked_;  // per unit: its chunks are decided
  size_t nextUnit_ = 0;
  Slot slots_[kSlots];
  uint64_t stillToFetch_ = 0;
  size_t hashedAt_ = 0;         // blocks before it are hashed
  size_t writtenAt_ = 0;        // blocks before it are written
  int producersRunning_ = 1;    // the filler
  std::vector<uint8_t> state_;  // per chunk not found in place: kUnknown, kMoved, kFetched
  std::map<size_t, std::string> fetched_;  // fetched chunks the filler has not taken yet
  // Bytes of requests queued or in flight and of fetched chunks the filler has not taken.
  uint64_t windowBytes_ = 0;
  std::deque<std::vector<ChunkRun>> requests_;  // for the fetchers
  std::vector<std::thread> fetchers_;           // started by the resolver only
  size_t idleFetchers_ = 0;
  bool resolverDone_ = false;
  bool stopped_ = false;
  bool failed_ = false;
  bool nothingHeld_ = false;
  std::optional<Failure> failure_;
};

}  // namespace

std::vector<std::vector<ChunkRun>> joinChunkRuns(std::span<const uint64_t> offsets,
                                                 std::span<const size_t> needed) {
  std::vector<std::vector<ChunkRun>> requests;
  uint64_t requestBytes = 0;
  for (const size_t chunk : needed) {
    const uint64_t size = offsets[chunk + 1] - offsets[chunk];
    const bool fits = !requests.empty() && requestBytes + size <= kMostRequestBytes;
    if (fits && requests.back().back().end == chunk) {
      requests.back().back().end = chunk + 1;
    } else if (fits && requests.back().size() < kMostRunsPerRequest) {
      requests.back().push_back(ChunkRun{chunk, chunk + 1});
    } else {
      requests.push_back({ChunkRun{chunk, chunk + 1}});
      requestBytes = 0;
    }
    requestBytes += size;
  }
  return requests;
}

bool runRebuildPipeline(const ChunkIndex& index, size_t first, const InstalledCopy& installed,
                        uint32_t threads, const RebuildSteps& steps, net::RunControl& control) {
  return Pipeline(index, first, installed, threads, steps, control).run();
}

}  // namespace mirel::engine

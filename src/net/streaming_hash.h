// The SHA-256 of a file computed while a download writes it, so the file is never read again
// to check it.
//
// Small files are hashed on the downloading thread as each piece arrives. A large one gets a
// hashing thread of its own that works on copies of the pieces, so the hash of a 4 GiB file is
// ready moments after its last byte instead of seconds later (one core hashes about as fast as
// the loopback delivers). The copies go through a few fixed buffers: when the hashing falls
// behind, update() waits for one to come free, so memory stays bounded.
//
// Used by one thread (the downloading one). The hashing thread is owned and joined by finish()
// or the destructor; what it throws reaches the caller of finish().
//
//   StreamingHash hash(64 << 20);  // the file's expected size
//   hash.update("a piece");        // for every piece, in file order
//   platform::Sha256::Digest digest = hash.finish();
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/page_buffer.h"
#include "platform/sha256.h"
#include "platform/thread_guard.h"

namespace mirel::net {

class StreamingHash {
 public:
  // From this size on (the download's expected size) the hashing runs on its own thread.
  static constexpr uint64_t kBackgroundFrom = 32ull << 20;

  // `expectedSize` 0 (unknown) hashes on the calling thread. Throws what Sha256 throws.
  explicit StreamingHash(uint64_t expectedSize);
  ~StreamingHash();
  StreamingHash(const StreamingHash&) = delete;
  StreamingHash& operator=(const StreamingHash&) = delete;

  // Adds the next bytes of the file.
  void update(std::string_view bytes);

  // The digest of every byte given; throws what the hashing thread threw. Call once.
  platform::Sha256::Digest finish();

  // The bytes of its copies (0 when it hashes on the calling thread).
  uint64_t bufferBytes() const;

 private:
  struct Block {
    std::unique_ptr<platform::PageBuffer> bytes;  // its own pages, given back with it
    size_t size = 0;
  };

  void handOver();
  void hashBlocks();
  void stopWorker();

  platform::Sha256 hash_;
  bool background_ = false;
  // Background mode: blocks cycle from the downloading thread (filling `filling_`) to the
  // hashing thread (in `ready_` order) and back. Guarded by mutex_ except `filling_`.
  std::vector<Block> blocks_;
  size_t filling_ = 0;     // index of the block being filled; only the caller's thread
  size_t readyCount_ = 0;  // filled blocks not yet hashed, starting at hashing_
  size_t hashing_ = 0;     // index of the next block to hash
  bool closing_ = false;
  platform::GuardOutcome workerOutcome_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread worker_;
};

}  // namespace mirel::net

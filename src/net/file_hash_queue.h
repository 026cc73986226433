// One download worker's hashing thread. The files the worker downloads are hashed here, one
// after another, while the worker already receives the next one; each file's check (its
// digest against the manifest) runs here once its last byte is hashed. A worker that hashed
// every file itself would spend about half of its time on it, so a run of many mid-sized
// files would wait for the hashing rather than for the network.
//
// The bytes are copied into a few fixed buffers; when the hashing falls behind, add() waits
// for one to come free, so memory stays bounded. A check that throws stops the queue: the
// files after it are neither hashed nor checked, and the failure reaches the worker through
// throwIfFailed() and finish().
//
// Used by one thread (the worker); the hashing thread is owned and joined by the destructor,
// which drops whatever is not yet checked.
//
//   FileHashQueue queue;
//   bool matches = false;
//   queue.add("a piece");  // every piece of a file, in order
//   queue.end([&](const platform::Sha256::Digest& digest) { matches = digest[0] == 0x12; });
//   queue.add("another file's piece");
//   queue.drop();    // instead of end(): the file failed
//   queue.finish();  // every ended file checked, or throws
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "platform/sha256.h"
#include "platform/thread_guard.h"

namespace mirel::net {

class FileHashQueue {
 public:
  // Runs on the hashing thread with the digest of one file's bytes; throws when it fails.
  using Check = std::function<void(const platform::Sha256::Digest&)>;

  // A file smaller than this is hashed as fast by its worker as it is handed over (a copy and
  // a wake-up), so it is better not queued.
  static constexpr uint64_t kWorthFrom = 64 << 10;

  FileHashQueue();
  ~FileHashQueue();
  FileHashQueue(const FileHashQueue&) = delete;
  FileHashQueue& operator=(const FileHashQueue&) = delete;

  // Adds the next bytes of the current file. Throws the failure of an earlier check.
  void add(std::string_view bytes);

  // The current file is complete: `check` runs with its digest once it is hashed. The next
  // add() starts a new file.
  void end(Check check);

  // Forgets the bytes of the current file (its download failed); the next add() starts anew.
  // Never throws.
  void drop() noexcept;

  // Throws the failure of a check that ran so far, if any.
  void throwIfFailed();

  // Waits until every ended file is checked; throws the first failure of a check.
  void finish();

 private:
  enum class Kind { Bytes, End };
  // A piece of one file, or its end. Entries of one file share a generation; the hashing
  // thread starts afresh when the generation changes, which is how a dropped file's bytes
  // are forgotten without a word to that thread.
  struct Entry {
    Kind kind;
    uint64_t generation = 0;
    size_t buffer = 0;  // Bytes: index into buffers_
    size_t size = 0;
    Check check;  // End
  };

  void handOverFilling();
  void hashEntries();
  void process(Entry& entry);

  platform::Sha256 hash_;  // only the hashing thread
  std::vector<std::unique_ptr<char[]>> buffers_;
  // Only the worker's thread: the buffer it is filling (none when nullopt), how much of it is
  // used, and the generation of the file it adds to.
  std::optional<size_t> filling_;
  size_t filled_ = 0;
  uint64_t generation_ = 0;
  // Only the hashing thread: the generation whose bytes are in hash_, if any.
  std::optional<uint64_t> hashing_;

  platform::Mutex mutex_;
  std::condition_variable changed_;
  std::vector<size_t> free_ MIREL_GUARDED_BY(mutex_);   // buffers neither filled nor queued
  std::deque<Entry> entries_ MIREL_GUARDED_BY(mutex_);  // handed over, in order
  // The hashing thread is on an entry taken from entries_.
  bool working_ MIREL_GUARDED_BY(mutex_) = false;
  bool closing_ MIREL_GUARDED_BY(mutex_) = false;  // the destructor: drop everything and stop
  bool stopped_ MIREL_GUARDED_BY(mutex_) = false;  // the hashing thread has ended
  platform::GuardOutcome failure_ MIREL_GUARDED_BY(mutex_);
  std::thread worker_;
};

}  // namespace mirel::net

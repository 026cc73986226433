// Chunked objects of a release: each large file is cut into content-defined chunks
// (engine/chunking.h), every chunk is stored once as "objects/<sha256>" beside the whole-file
// objects, and the file's chunk index (engine/chunk_index.h) is stored as an object too. The
// manifest names the index, so clients can fetch only the chunks they lack.
//
// Called by publishRelease from its hashing workers, one file per call, several at a time;
// chunks shared between files, or with earlier releases, are written once. Objects go
// through platform::writeObjectFile without their own flush, like the whole-file objects
// (the release flushes them all once).
//
//   platform::DeferredFlush written("channel/objects");
//   ChunkPublisher chunks("channel/objects", written);
//   std::string indexSha256 = chunks.publish("tree/data/a.pak", "ab12", 64 << 20);  // "": no index
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_set>

#include "platform/file_content.h"

namespace mirel::publisher {

// Files of at least this many bytes get a chunk index (four chunks of the average size:
// below that an index saves too little to pay for its own request).
inline constexpr uint64_t kChunkedFileThreshold = 256 * 1024;

class ChunkPublisher {
 public:
  // Written objects are added to `flush`. With `dryRun` the file is cut and hashed but nothing
  // is written: the counts say what would have been.
  ChunkPublisher(std::filesystem::path objectsDir, platform::DeferredFlush& flush,
                 bool dryRun = false)
      : objectsDir_(std::move(objectsDir)), flush_(flush), dryRun_(dryRun) {}

  // Cuts `file` (of `size` bytes, whole content hash `sha256`), stores its chunks and its
  // index, and returns the index's SHA-256. Empty, with nothing stored, below
  // kChunkedFileThreshold; empty when the file has more chunks than an index may list.
  // Throws std::runtime_error when the file cannot be read, an object cannot be written, or
  // the bytes read are not those hashed before (the file changed while it was published).
  // Thread-safe. With `indexBytes` the serialised index is handed back there too.
  std::string publish(const std::filesystem::path& file, const std::string& sha256, uint64_t size,
                      std::string* indexBytes = nullptr);

  size_t indexedFiles() const { return indexedFiles_; }
  size_t objectsWritten() const { return objectsWritten_; }  // chunks and indexes, new or mended
  uint64_t bytesWritten() const { return bytesWritten_; }

 private:
  // Stores `bytes` as "objects/<sha256>" unless an object of that content is there or another
  // call of this run stores it.
  void store(const std::string& sha256, std::string_view bytes);
  bool claim(const std::string& sha256);
  // True when `target` holds exactly the content named `sha256`.
  static bool holdsContent(const std::filesystem::path& target, const std::string& sha256);

  std::filesystem::path objectsDir_;
  platform::DeferredFlush& flush_;
  bool dryRun_;
  std::atomic<size_t> indexedFiles_{0};
  std::atomic<size_t> objectsWritten_{0};
  std::atomic<uint64_t> bytesWritten_{0};
  std::mutex claimedMutex_;
  std::unordered_set<std::string> claimed_;  // guarded by claimedMutex_
};

}  // namespace mirel::publisher

/*
 * Cuts a large file into chunks, stores each chunk and then the index that lists them as objects
 * named by their hash, and hands back the index's hash for the manifest. publish reads the file
 * once, hashing the whole and each chunk as it goes, and store sees to it that each hash is
 * handled by one call per run. The claimed set and the counters are shared by concurrent calls:
 * the set goes through claim and its mutex, the counters are atomic.
 */
#include "publisher/chunk_objects.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

#include "engine/chunks/chunk_index.h"
#include "engine/hex.h"
#include "engine/release/manifest.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/sha256.h"

namespace mirel::publisher {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

std::string hexOf(const platform::Sha256::Digest& digest) {
  return engine::toHex(digest.data(), digest.size());
}

}  // namespace

std::string ChunkPublisher::publish(const fs::path& file, const std::string& sha256, uint64_t size,
                                    std::string* indexBytes) {
  if (size < kChunkedFileThreshold) return {};
  std::ifstream input(file, std::ios::binary);
  if (!input) fail("cannot read " + platform::pathToUtf8(file));
  engine::ChunkIndex index;
  index.parameters = engine::kChunkParameters;
  platform::Sha256 whole;
  bool tooMany = false;
  engine::forEachChunk(
      [&](uint8_t* buffer, size_t capacity) {
        input.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(capacity));
        if (input.bad()) fail("cannot read " + platform::pathToUtf8(file));
        return static_cast<size_t>(input.gcount());
      },
      index.parameters,
      [&](uint64_t, std::span<const uint8_t> bytes) {
        // Asked before the chunk is stored, so the index never exceeds the limit. Returning false
        // ends the cutting, and publish returns without an index before the size and hash check,
        // which a partly read file could not meet.
        if (index.chunks.size() == engine::kMaximumIndexedChunks) {
          tooMany = true;
          return false;
        }
        const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        whole.update(view);
        engine::ChunkEntry entry;
        entry.size = static_cast<uint32_t>(bytes.size());
        entry.sha256 = platform::sha256(view);
        store(hexOf(entry.sha256), view);
        index.chunks.push_back(entry);
        index.fileSize += bytes.size();
        return true;
      });
  if (tooMany) return {};
  // The chunks must rebuild exactly the content the manifest names.
  if (index.fileSize != size || hexOf(whole.finish()) != sha256) {
    fail("file changed while it was being published: " + platform::pathToUtf8(file));
  }
  const std::string bytes = engine::serializeChunkIndex(index);
  std::string indexSha256 = hexOf(platform::sha256(bytes));
  // The index goes in after its chunks and after the check above, so a file that changed gets no
  // index.
  store(indexSha256, bytes);
  ++indexedFiles_;
  if (indexBytes) *indexBytes = bytes;
  return indexSha256;
}

bool ChunkPublisher::holdsContent(const fs::path& target, const std::string& sha256) {
  try {
    return engine::sha256File(target) == sha256;
  } catch (const std::exception&) {
    return false;  // unreadable: written again
  }
}

// True for the first caller of a hash in this run. False does not mean that the object is on disk
// already: the first caller may still be writing it.
bool ChunkPublisher::claim(const std::string& sha256) {
  std::lock_guard<std::mutex> lock(claimedMutex_);
  return claimed_.insert(sha256).second;
}

void ChunkPublisher::store(const std::string& sha256, std::string_view bytes) {
  if (!claim(sha256)) return;
  const fs::path target = objectsDir_ / sha256;
  std::error_code error;
  const uint64_t present = fs::file_size(target, error);
  // The content decides: a damaged chunk of the right size would otherwise stay for good.
  if (!error && present == bytes.size() && holdsContent(target, sha256)) return;
  if (!dryRun_) {
    const platform::AtomicWriteResult written =
        platform::writeObjectFile(platform::defaultFileSystem(), target, bytes, flush_);
    if (!written.ok()) fail("cannot store object " + sha256 + ": " + written.describe(target));
  }
  ++objectsWritten_;
  bytesWritten_ += bytes.size();
}

}  // namespace mirel::publisher

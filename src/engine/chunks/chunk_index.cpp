/*
 * Turns a chunk index into its binary form and back, and bounds how large that form can get.
 * Writing does no checking. Reading goes through the fixed header first, each check making the
 * next step possible, and only then allocates and fills the entries, whose sizes are checked as a
 * whole at the end. Both directions rely on the same field order and widths, so a change to one
 * needs the same change in the other.
 */
#include "engine/chunks/chunk_index.h"

#include <algorithm>
#include <cstring>

#include "platform/failure.h"

namespace mirel::engine {
namespace {

using platform::Failure;
using platform::FailureCode;

constexpr std::string_view kMagic = "MRLCHIDX";
// Magic, version, three chunk parameters, file size and chunk count: 40 bytes. With 36 per entry,
// an index of one chunk takes 76.
constexpr size_t kHeaderBytes = 8 + 4 + 3 * 4 + 8 + 8;
constexpr size_t kEntryBytes = 4 + 32;

[[noreturn]] void reject(const std::string& reason) {
  throw Failure(FailureCode::BadManifest, "chunk index rejected: " + reason);
}

template <typename Integer>
void putLittleEndian(std::string& out, Integer value) {
  // Shifting puts the lowest byte first whatever the host's byte order: 0x01020304 as a u32 goes
  // out as 04 03 02 01.
  for (size_t i = 0; i < sizeof(Integer); ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Reads fields front to back; the caller has checked the length first.
class FieldReader {
 public:
  explicit FieldReader(std::string_view bytes) : bytes_(bytes) {}

  template <typename Integer>
  Integer next() {
    Integer value = 0;
    for (size_t i = 0; i < sizeof(Integer); ++i) {
      // Without the cast to uint8_t, a byte from 0x80 up could be sign-extended where char is
      // signed and set the higher bits of the value.
      value |= static_cast<Integer>(static_cast<uint8_t>(bytes_[position_ + i])) << (8 * i);
    }
    position_ += sizeof(Integer);
    return value;
  }

  void nextDigest(platform::Sha256::Digest& digest) {
    std::memcpy(digest.data(), bytes_.data() + position_, digest.size());
    position_ += digest.size();
  }

 private:
  std::string_view bytes_;
  size_t position_ = 0;
};

// Every chunk but the last is longer than the minimum, so a file holds at most this many.
uint64_t chunkCountLimit(uint64_t fileSize, const ChunkParameters& parameters) {
  // With a minimum of 64, 200 bytes allow 200 / 64 + 1 = 4 chunks: three of 64 and a last one of
  // 8. An empty file allows none.
  const uint64_t bySize = fileSize == 0 ? 0 : fileSize / parameters.minimum + 1;
  return std::min(bySize, kMaximumIndexedChunks);
}

void checkChunkSizes(const ChunkIndex& index) {
  // 64 bits wide, since the 32-bit sizes of many chunks can add up to more than 32 bits hold.
  uint64_t total = 0;
  for (size_t i = 0; i < index.chunks.size(); ++i) {
    const uint32_t size = index.chunks[i].size;
    const bool last = i + 1 == index.chunks.size();
    const uint32_t lowest = last ? 1 : index.parameters.minimum;
    if (size < lowest || size > index.parameters.maximum) {
      reject("chunk " + std::to_string(i) + " has " + std::to_string(size) + " bytes");
    }
    total += size;
  }
  if (total != index.fileSize) reject("the chunks add up to " + std::to_string(total) + " bytes");
}

}  // namespace

std::string serializeChunkIndex(const ChunkIndex& index) {
  std::string out;
  out.reserve(kHeaderBytes + kEntryBytes * index.chunks.size());
  out.append(kMagic);
  putLittleEndian<uint32_t>(out, kChunkIndexVersion);
  putLittleEndian<uint32_t>(out, index.parameters.minimum);
  putLittleEndian<uint32_t>(out, index.parameters.average);
  putLittleEndian<uint32_t>(out, index.parameters.maximum);
  putLittleEndian<uint64_t>(out, index.fileSize);
  putLittleEndian<uint64_t>(out, index.chunks.size());
  for (const ChunkEntry& chunk : index.chunks) {
    putLittleEndian<uint32_t>(out, chunk.size);
    out.append(reinterpret_cast<const char*>(chunk.sha256.data()), chunk.sha256.size());
  }
  return out;
}

uint64_t maximumChunkIndexBytes(uint64_t fileSize) {
  // The smallest minimum a usable index may have, so that no real index is cut off.
  constexpr ChunkParameters smallest{64, 128, 256};
  // A 3-byte file gives 40 + 36 * 1 = 76. The cap on the chunk count also caps this result for
  // huge files.
  return kHeaderBytes + kEntryBytes * chunkCountLimit(fileSize, smallest);
}

ChunkIndex parseChunkIndex(std::string_view bytes, uint64_t fileSize) {
  if (bytes.size() < kHeaderBytes || bytes.substr(0, kMagic.size()) != kMagic)
    reject("not a chunk index");
  FieldReader reader(bytes.substr(kMagic.size()));
  if (reader.next<uint32_t>() != kChunkIndexVersion) reject("unknown format version");
  ChunkIndex index;
  index.parameters.minimum = reader.next<uint32_t>();
  index.parameters.average = reader.next<uint32_t>();
  index.parameters.maximum = reader.next<uint32_t>();
  // Has to precede chunkCountLimit, which divides by the minimum.
  if (!areUsableChunkParameters(index.parameters)) reject("unusable chunk sizes");
  // The cutters' buffers grow with the largest chunk; the publisher never writes larger ones.
  if (index.parameters.maximum > kChunkParameters.maximum)
    reject("chunks larger than any publisher writes");
  index.fileSize = reader.next<uint64_t>();
  if (index.fileSize != fileSize) reject("made for a file of another size");
  const uint64_t count = reader.next<uint64_t>();
  // Checked before anything is allocated, and before the multiplication could overflow.
  if (count > chunkCountLimit(fileSize, index.parameters))
    reject("more chunks than the file can have");
  // The subtraction cannot wrap, as the first check ensured a full header.
  if (bytes.size() - kHeaderBytes != count * kEntryBytes)
    reject("length does not match the chunk count");
  if (fileSize > 0 && count == 0) reject("no chunks");
  FieldReader entries(bytes.substr(kHeaderBytes));
  index.chunks.resize(count);
  for (ChunkEntry& chunk : index.chunks) {
    chunk.size = entries.next<uint32_t>();
    entries.nextDigest(chunk.sha256);
  }
  checkChunkSizes(index);
  return index;
}

}  // namespace mirel::engine

/*
 * Checks that a chunk index survives a round trip through its byte form and that the parser throws
 * on one that contradicts itself, the expected file size or the publisher's limits. Most tests
 * start from a consistent index built in memory and serialize it. The refusal tests then either
 * overwrite single fields in the bytes at fixed offsets or serialize an index with other
 * parameters. The parser gets the file size as a separate argument, so a row can make the stored
 * size and the expected one disagree.
 */
#include "engine/chunks/chunk_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/failure.h"

namespace mirel::engine {
namespace {

// An index of `count` chunks of the minimum size and a last one of `lastSize` bytes.
ChunkIndex makeIndex(size_t count, uint32_t lastSize) {
  // The file size is summed from the chunks, so the result adds up by construction: makeIndex(4,
  // 100) is three minimum chunks plus 100 bytes. Only the last chunk may be below the minimum,
  // which is why `lastSize` goes there.
  ChunkIndex index;
  for (size_t i = 0; i < count; ++i) {
    ChunkEntry chunk;
    chunk.size = i + 1 == count ? lastSize : kChunkParameters.minimum;
    chunk.sha256.fill(static_cast<unsigned char>(i));
    index.chunks.push_back(chunk);
    index.fileSize += chunk.size;
  }
  return index;
}

// Overwrites four bytes in place, lowest byte first: 2 becomes 02 00 00 00. The string must
// already reach `at` + 4, since nothing here grows it.
void putU32(std::string& bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}
void putU64(std::string& bytes, size_t at, uint64_t value) {
  for (size_t i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// Byte offsets in the serialized header, which must follow the serializer's layout. The 32-bit
// fields take 4 bytes, the file size and the count 8 each, so the count ends at 40, where the
// entries begin.
constexpr size_t kVersionAt = 8;
constexpr size_t kMinimumAt = 12;
constexpr size_t kMaximumAt = 20;
constexpr size_t kFileSizeAt = 24;
constexpr size_t kCountAt = 32;
constexpr size_t kFirstEntryAt = 40;

TEST(ChunkIndexTest, RoundTripKeepsEveryField) {
  const ChunkIndex index = makeIndex(5, 1234);
  const std::string bytes = serializeChunkIndex(index);
  // A 40-byte header, then 36 bytes per chunk: a 4-byte size and a 32-byte SHA-256. Five chunks
  // make 220 bytes.
  EXPECT_EQ(bytes.size(), 40u + 5 * 36);
  EXPECT_LE(bytes.size(), maximumChunkIndexBytes(index.fileSize));
  const ChunkIndex back = parseChunkIndex(bytes, index.fileSize);
  EXPECT_EQ(back.parameters, kChunkParameters);
  EXPECT_EQ(back.fileSize, index.fileSize);
  ASSERT_EQ(back.chunks.size(), index.chunks.size());
  for (size_t i = 0; i < index.chunks.size(); ++i) {
    EXPECT_EQ(back.chunks[i].size, index.chunks[i].size);
    EXPECT_EQ(back.chunks[i].sha256, index.chunks[i].sha256);
  }
  // An empty file has no chunks and therefore no last chunk; that must parse, not be refused.
  const ChunkIndex empty = parseChunkIndex(serializeChunkIndex(ChunkIndex{}), 0);
  EXPECT_TRUE(empty.chunks.empty());
}

// What a hostile or broken server may send; each must be refused before it is used, and
// before anything the size of its claims is allocated.
TEST(ChunkIndexTest, InconsistentIndexesAreRefused) {
  const ChunkIndex good = makeIndex(4, 100);
  const std::string valid = serializeChunkIndex(good);
  struct Case {
    // Damages a copy of the valid bytes; `fileSize` is what the parser is then told to expect.
    std::function<void(std::string&)> spoil;
    uint64_t fileSize;
    const char* why;
  };
  const uint64_t size = good.fileSize;
  const Case cases[] = {
      {[](std::string& b) { b[0] = 'X'; }, size, "wrong magic"},
      {[](std::string& b) { b.resize(20); }, size, "shorter than the header"},
      {[](std::string& b) { putU32(b, kVersionAt, 2); }, size,
       "a version this client does not know"},
      {[](std::string& b) { putU32(b, kMinimumAt, 10); }, size, "a minimum below the hash window"},
      {[](std::string& b) { putU32(b, kMaximumAt, 1u << 30); }, size,
       "a maximum that would need a GiB per chunk"},
      {[](std::string&) {}, size + 1, "made for another file size than the manifest's"},
      {[&](std::string& b) { putU64(b, kFileSizeAt, size + 1); }, size + 1,
       "sizes that do not add up to the file size"},
      {[](std::string& b) { putU64(b, kCountAt, 5); }, size, "a count the bytes do not hold"},
      {[](std::string& b) { putU64(b, kCountAt, uint64_t{1} << 62); }, size,
       "a count whose byte length overflows"},
      {[](std::string& b) { b.append(36, '\0'); }, size, "bytes beyond the last chunk"},
      {[](std::string& b) {
         // The first and last sizes trade places, so the sum still equals the file size and only
         // the position of the short chunk is wrong.
         putU32(b, kFirstEntryAt, 100);
         putU32(b, kFirstEntryAt + 3 * 36, kChunkParameters.minimum);  // the same total
       },
       size, "a chunk below the minimum that is not the last"},
      {[](std::string& b) { putU32(b, kFirstEntryAt, kChunkParameters.maximum + 1); }, size,
       "a chunk above the maximum"},
      {[](std::string& b) { putU32(b, kFirstEntryAt + 3 * 36, 0); }, size, "an empty last chunk"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    std::string bytes = valid;
    row.spoil(bytes);
    try {
      parseChunkIndex(bytes, row.fileSize);
      // Reached only when nothing was thrown. It does not stop the loop, so the remaining rows
      // still run.
      ADD_FAILURE() << "accepted";
    } catch (const platform::Failure& failure) {
      EXPECT_EQ(failure.code(), platform::FailureCode::BadManifest);
    }
  }
}

// Consistent and usable, but with chunks larger than the publisher ever cuts: the client's
// cutters would size their buffers after them (1.5 GB for these), so such an index is
// refused and the file comes whole.
TEST(ChunkIndexTest, ChunkSizesBeyondThePublishersAreRefused) {
  ChunkIndex large;
  large.parameters = {1u << 20, 8u << 20, 16u << 20};
  // Without this the refusal below could come from unusable parameters instead of from their size.
  ASSERT_TRUE(areUsableChunkParameters(large.parameters));
  for (int i = 0; i < 2; ++i) {
    ChunkEntry chunk;
    chunk.size = 2u << 20;
    chunk.sha256.fill(static_cast<unsigned char>(i));
    large.chunks.push_back(chunk);
    large.fileSize += chunk.size;
  }
  EXPECT_THROW(parseChunkIndex(serializeChunkIndex(large), large.fileSize), platform::Failure);
  large.parameters = kChunkParameters;
  large.chunks = makeIndex(3, 100).chunks;
  large.fileSize = makeIndex(3, 100).fileSize;
  EXPECT_NO_THROW(parseChunkIndex(serializeChunkIndex(large), large.fileSize))
      << "the publisher's own";
}

TEST(ChunkIndexTest, CountsBeyondWhatTheFileAllowsAreRefusedBeforeAllocation) {
  // A 1 GiB file claimed to hold a million chunks of 1 KiB: the header alone decides.
  const uint64_t fileSize = uint64_t{1} << 30;
  std::string bytes = serializeChunkIndex(ChunkIndex{});
  putU64(bytes, kFileSizeAt, fileSize);
  putU64(bytes, kCountAt, 1u << 20);
  // Pads to the exact length the count implies, 40 + 1048576 * 36 = 37748776 bytes, so that a
  // length mismatch cannot be the reason for the refusal.
  bytes.resize(40 + (size_t{1} << 20) * 36);
  EXPECT_THROW(parseChunkIndex(bytes, fileSize), platform::Failure);
  // Even for a file of 1 TiB the bound stays within the fixed limit on chunks.
  EXPECT_LE(maximumChunkIndexBytes(uint64_t{1} << 40), 40 + kMaximumIndexedChunks * 36);
}

}  // namespace
}  // namespace mirel::engine

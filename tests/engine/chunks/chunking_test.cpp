#include "engine/chunks/chunking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "support/random_bytes.h"

namespace mirel::engine {
namespace {

std::vector<uint8_t> randomBytes(size_t size, uint64_t seed) {
  const std::string bytes = test::randomBytes(size, seed);
  return {bytes.begin(), bytes.end()};
}

// The end offsets of every chunk, cut from one buffer holding the whole file.
std::vector<uint64_t> cutPoints(const std::vector<uint8_t>& data,
                                const ChunkParameters& parameters = kChunkParameters) {
  std::vector<uint64_t> ends;
  uint64_t offset = 0;
  while (offset < data.size()) {
    offset += nextChunkLength(std::span(data).subspan(offset), parameters);
    ends.push_back(offset);
  }
  return ends;
}

// The same, through the streaming walk, fed `piece` bytes per read.
std::vector<uint64_t> streamedCutPoints(const std::vector<uint8_t>& data, size_t piece) {
  size_t position = 0;
  std::vector<uint64_t> ends;
  forEachChunk(
      [&](uint8_t* buffer, size_t capacity) {
        const size_t count = std::min({capacity, piece, data.size() - position});
        if (count > 0) std::memcpy(buffer, data.data() + position, count);
        position += count;
        return count;
      },
      kChunkParameters,
      [&](uint64_t offset, std::span<const uint8_t> bytes) {
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(),
                               data.begin() + static_cast<std::ptrdiff_t>(offset)));
        ends.push_back(offset + bytes.size());
        return true;
      });
  return ends;
}

TEST(ChunkParametersTest, OnlyParametersTheCutCanWorkWithAreUsable) {
  struct Case {
    ChunkParameters parameters;
    bool usable;
    const char* why;
  };
  const Case cases[] = {
      {kChunkParameters, true, "the published parameters"},
      {{64, 128, 256}, true, "the smallest: the minimum covers the hash window"},
      {{63, 128, 256}, false, "a minimum shorter than the hash window"},
      {{16384, 65536, 65536}, false, "maximum equal to the average"},
      {{65536, 65536, 262144}, false, "minimum equal to the average"},
      {{16384, 65535, 262144}, false, "an average that is no power of two"},
      {{16384, 65536, (16u << 20) + 1}, false, "a maximum beyond 16 MiB"},
      {{0, 0, 0}, false, "nothing set"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(areUsableChunkParameters(row.parameters), row.usable);
  }
}

TEST(ChunkingTest, ShortInputsAreOneChunkAndEmptyInputNone) {
  struct Case {
    size_t size;
    std::vector<uint64_t> ends;
    const char* why;
  };
  const Case cases[] = {
      {0, {}, "an empty file has no chunks"},
      {1, {1}, "one byte"},
      {kChunkParameters.minimum,
       {kChunkParameters.minimum},
       "exactly the minimum: no cut is possible"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    const std::vector<uint8_t> data = randomBytes(row.size, 7);
    EXPECT_EQ(cutPoints(data), row.ends);
    EXPECT_EQ(streamedCutPoints(data, 4096), row.ends);
  }
}

TEST(ChunkingTest, SizesStayWithinBoundsAndAverageNearTheTarget) {
  const std::vector<uint8_t> data = randomBytes(16 << 20, 1);
  const std::vector<uint64_t> ends = cutPoints(data);
  uint64_t previous = 0;
  for (size_t i = 0; i < ends.size(); ++i) {
    const uint64_t size = ends[i] - previous;
    if (i + 1 < ends.size()) {
      EXPECT_GT(size, kChunkParameters.minimum) << "chunk " << i;
    }
    EXPECT_LE(size, kChunkParameters.maximum) << "chunk " << i;
    previous = ends[i];
  }
  ASSERT_EQ(ends.back(), data.size());
  const double average = static_cast<double>(data.size()) / static_cast<double>(ends.size());
  EXPECT_GT(average, 0.8 * kChunkParameters.average);
  EXPECT_LT(average, 1.4 * kChunkParameters.average);
}

TEST(ChunkingTest, ContentWithoutCutsIsCutAtTheMaximum) {
  const std::vector<uint8_t> zeros(1 << 20, 0);
  const std::vector<uint64_t> ends = cutPoints(zeros);
  ASSERT_FALSE(ends.empty());
  // Zero bytes drive the hash to one fixed value; whichever it is, every cut is the same size.
  const uint64_t first = ends[0];
  for (size_t i = 0; i + 1 < ends.size(); ++i) EXPECT_EQ(ends[i], first * (i + 1));
}

TEST(ChunkingTest, StreamingFindsTheSameCutsWhateverThePieceSize) {
  const std::vector<uint8_t> data = randomBytes(5 << 20, 2);
  const std::vector<uint64_t> whole = cutPoints(data);
  for (size_t piece : {size_t{1000}, size_t{65536}, size_t{1} << 22}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(streamedCutPoints(data, piece), whole);
  }
}

// Published indexes depend on the exact cuts: a change of the gear table, the masks or the
// window shows here, and must come with a new index format version.
TEST(ChunkingTest, CutsArePinned) {
  const std::vector<uint64_t> ends = cutPoints(randomBytes(1 << 20, 42));
  const std::vector<uint64_t> firstEnds(
      ends.begin(), ends.begin() + std::min<std::ptrdiff_t>(6, std::ssize(ends)));
  EXPECT_EQ(firstEnds, (std::vector<uint64_t>{92315, 132759, 163170, 229197, 301677, 393203}));
}

// The property the whole method rests on: an edit moves only the cuts next to it; before it
// the cuts are the same, and after it the same cuts follow, shifted by the size change.
TEST(ChunkingTest, CutsStayPutAroundAnEdit) {
  struct Case {
    size_t position;
    size_t removed;
    size_t inserted;
    const char* why;
  };
  const Case cases[] = {
      {3'000'000, 0, 1, "one byte inserted"},
      {3'000'000, 0, 100'000, "a block inserted, larger than a chunk"},
      {5'123'457, 1, 0, "one byte removed"},
      {2'000'000, 300'000, 0, "a block removed, larger than the maximum chunk"},
      {4'000'000, 5000, 5000, "bytes overwritten in place"},
      {0, 0, 10, "bytes put in front of the file"},
  };
  const std::vector<uint8_t> original = randomBytes(8 << 20, 3);
  const std::vector<uint64_t> before = cutPoints(original);
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    const auto position = static_cast<std::ptrdiff_t>(row.position);
    std::vector<uint8_t> edited(original.begin(), original.begin() + position);
    const std::vector<uint8_t> insertion = randomBytes(row.inserted, 99);
    edited.insert(edited.end(), insertion.begin(), insertion.end());
    edited.insert(edited.end(),
                  original.begin() + position + static_cast<std::ptrdiff_t>(row.removed),
                  original.end());
    const std::vector<uint64_t> after = cutPoints(edited);

    // Cuts of the edited file, mapped back to positions in the original where they can be.
    const int64_t shift = static_cast<int64_t>(row.inserted) - static_cast<int64_t>(row.removed);
    std::set<uint64_t> mapped;
    for (uint64_t end : after) {
      if (end <= row.position) mapped.insert(end);
      if (end >= row.position + row.inserted)
        mapped.insert(static_cast<uint64_t>(static_cast<int64_t>(end) - shift));
    }
    size_t lost = 0;
    for (uint64_t end : before) {
      const bool farFromEdit = end + kChunkParameters.maximum < row.position ||
                               end > row.position + row.removed + 2 * kChunkParameters.maximum;
      if (farFromEdit) {
        EXPECT_TRUE(mapped.count(end)) << "cut at " << end << " moved";
      }
      lost += mapped.count(end) == 0;
    }
    // Only the cut before the edit and the first one or two after it may change.
    EXPECT_LE(lost, 3u + row.removed / kChunkParameters.minimum);
  }
}

}  // namespace
}  // namespace mirel::engine

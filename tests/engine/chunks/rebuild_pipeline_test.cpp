// The chunked rebuild's assembly line on its own: the bytes it hashes and writes are the new
// file in order, it fetches only what the installed copy lacks (in place or moved), and a
// failure or a cancel in the middle ends it without a hang, a cancel keeping whole chunks.
#include "engine/chunks/rebuild_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <span>

#include "engine/chunks/chunking.h"
#include "platform/failure.h"
#include "support/file_text.h"
#include "support/random_bytes.h"
#include "support/scratch_folder.h"

namespace mirel::engine {
namespace {

using platform::Failure;
using platform::FailureCode;

std::vector<std::string> cut(const std::string& content) {
  std::vector<std::string> chunks;
  const auto* bytes = reinterpret_cast<const uint8_t*>(content.data());
  for (size_t offset = 0; offset < content.size();) {
    const size_t length =
        nextChunkLength(std::span(bytes + offset, content.size() - offset), kChunkParameters);
    chunks.push_back(content.substr(offset, length));
    offset += length;
  }
  return chunks;
}

constexpr size_t kSize = 3 << 20;
const std::string kOld = test::randomBytes(kSize, 7);

std::string edited(std::string text, size_t at, size_t length, uint64_t seed) {
  return text.replace(at, length, test::randomBytes(length, seed));
}

// One rebuild of `newContent` over an installed copy holding `oldContent`.
class Rebuild {
 public:
  Rebuild(const std::string& oldContent, const std::string& newContent) : chunks_(cut(newContent)) {
    installed_.path = folder_.path() / "installed.bin";
    test::writeFile(installed_.path, oldContent);
    installed_.size = oldContent.size();
    index_.fileSize = newContent.size();
    for (const std::string& chunk : chunks_) {
      index_.chunks.push_back(
          ChunkEntry{static_cast<uint32_t>(chunk.size()), platform::sha256(chunk)});
    }
    steps_.fetchRuns = [this](std::span<const ChunkRun> runs, const TakeChunk& take) {
      {
        std::lock_guard lock(mutex_);
        requests_.emplace_back(runs.begin(), runs.end());
      }
      for (const ChunkRun& run : runs) {
        for (size_t chunk = run.first; chunk < run.end; ++chunk) {
          control_.throwIfCancelled();
          {
            std::lock_guard lock(mutex_);
            fetched_.push_back(chunk);
            if (failAt_ == fetched_.size())
              throw Failure(FailureCode::HashMismatch, "chunk hash mismatch");
          }
          take(chunk, std::string(chunks_[chunk]));
          std::lock_guard lock(mutex_);
          taken_.push_back(chunk);
          if (cancelAt_ == taken_.size()) control_.cancel();
        }
      }
    };
    steps_.hash = [this](std::span<const char> bytes) {
      hashed_.append(bytes.data(), bytes.size());
    };
    steps_.write = [this](std::span<const char> bytes) {
      written_.append(bytes.data(), bytes.size());
    };
    steps_.plan = [this](uint64_t stillToFetch) { stillToFetch_ = stillToFetch; };
  }

  bool run(size_t first = 0) {
    return runRebuildPipeline(index_, first, installed_, 3, steps_, control_);
  }

  uint64_t offsetOf(size_t chunk) const {
    uint64_t offset = 0;
    for (size_t i = 0; i < chunk; ++i) offset += chunks_[i].size();
    return offset;
  }

  test::ScratchFolder folder_{"rebuild"};
  std::vector<std::string> chunks_;
  InstalledCopy installed_;
  ChunkIndex index_;
  RebuildSteps steps_;
  net::RunControl control_;
  std::mutex mutex_;
  std::vector<size_t> fetched_;                  // chunks whose fetch began
  std::vector<size_t> taken_;                    // chunks handed over
  std::vector<std::vector<ChunkRun>> requests_;  // as the fetchers were given them
  size_t failAt_ = 0;                            // the n-th chunk fetch fails (1-based; 0: none)
  size_t cancelAt_ = 0;                          // the n-th chunk handed over cancels the run
  std::string hashed_;
  std::string written_;
  uint64_t stillToFetch_ = 0;
};

TEST(RebuildPipelineTest, WritesTheNewFileAndFetchesOnlyWhatTheInstalledCopyLacks) {
  std::string inserted = kOld;
  inserted.insert(100'000, test::randomBytes(500, 3));
  std::string deleted = kOld;
  deleted.erase(2'000'000, 700);
  struct Case {
    const char* why;
    std::string oldContent;
    std::string newContent;
    size_t first = 0;
  };
  const Case cases[] = {
      {"edits in place", kOld,
       edited(edited(edited(kOld, 5, 300, 1), 1'300'000, 90'000, 2), kSize - 10, 10, 3)},
      {"an insertion moves everything after it", kOld, inserted},
      {"a deletion moves everything after it", kOld, deleted},
      {"the installed copy is shorter", kOld.substr(0, kSize / 2), edited(kOld, 40'000, 100, 4)},
      {"an interrupted run already staged the first chunks", kOld, edited(kOld, 2'500'000, 100, 5),
       9},
      {"the same content", kOld, kOld},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    Rebuild rebuild(row.oldContent, row.newContent);
    ASSERT_TRUE(rebuild.run(row.first));
    const std::string expected = row.newContent.substr(rebuild.offsetOf(row.first));
    EXPECT_TRUE(rebuild.written_ == expected) << "written bytes differ from the new file";
    EXPECT_TRUE(rebuild.hashed_ == expected) << "hashed bytes differ from the new file";
    EXPECT_EQ(rebuild.stillToFetch_, 0u);

    // Never a chunk the installed copy holds, at its own offset or as one of its own chunks.
    std::set<std::string> oldChunks;
    for (const std::string& chunk : cut(row.oldContent)) oldChunks.insert(chunk);
    std::set<size_t> fetched(rebuild.fetched_.begin(), rebuild.fetched_.end());
    EXPECT_EQ(fetched.size(), rebuild.fetched_.size()) << "a chunk was fetched twice";
    uint64_t fetchedBytes = 0;
    for (size_t i = 0; i < rebuild.chunks_.size(); ++i) {
      const std::string& chunk = rebuild.chunks_[i];
      const uint64_t offset = rebuild.offsetOf(i);
      const bool inPlace = offset + chunk.size() <= row.oldContent.size() &&
                           row.oldContent.compare(offset, chunk.size(), chunk) == 0;
      if (!fetched.count(i)) continue;
      EXPECT_GE(i, row.first);
      EXPECT_FALSE(inPlace) << "chunk " << i << " lies in place";
      EXPECT_FALSE(oldChunks.count(chunk)) << "chunk " << i << " is one of the installed copy's";
      fetchedBytes += chunk.size();
    }
    EXPECT_LT(fetchedBytes, row.newContent.size() * 3 / 5);
  }
}

TEST(RebuildPipelineTest, InstalledCopyWithNothingInCommonIsLeftToTheWholeObject) {
  Rebuild rebuild(test::randomBytes(kSize, 99), kOld);
  EXPECT_FALSE(rebuild.run());
  EXPECT_TRUE(rebuild.fetched_.empty());
  EXPECT_TRUE(rebuild.written_.empty());
}

// The old content with a small edit every 200 KB: many chunks to fetch, spread over the file.
std::string scatteredEdits() {
  std::string changed = kOld;
  for (size_t at = 50'000; at < kSize; at += 200'000) changed = edited(changed, at, 100, at);
  return changed;
}

// The code the rebuild ended with; nothing when it ended without a failure.
std::optional<FailureCode> failureOf(Rebuild& rebuild) {
  try {
    rebuild.run();
  } catch (const Failure& failure) {
    return failure.code();
  }
  return std::nullopt;
}

TEST(RebuildPipelineTest, FailureOfAFetchEndsTheRebuildWithItsCode) {
  Rebuild rebuild(kOld, scatteredEdits());
  rebuild.failAt_ = 3;
  EXPECT_EQ(failureOf(rebuild), FailureCode::HashMismatch);
}

TEST(RebuildPipelineTest, CancelKeepsEveryWholeChunkAtHandInTheWrittenPrefix) {
  const std::string changed = scatteredEdits();
  Rebuild rebuild(kOld, changed);
  rebuild.cancelAt_ = 4;
  EXPECT_EQ(failureOf(rebuild), FailureCode::Cancelled);
  ASSERT_GE(rebuild.taken_.size(), 4u);
  // Chunks arrive in any order; the first of the new file's fetched chunks is at hand, and
  // with it everything before it.
  const size_t earliest = *std::min_element(rebuild.taken_.begin(), rebuild.taken_.end());
  EXPECT_GE(rebuild.written_.size(), rebuild.offsetOf(earliest + 1))
      << "the earliest fetched chunk was not kept";
  EXPECT_EQ(changed.compare(0, rebuild.written_.size(), rebuild.written_), 0)
      << "the prefix is the new content";
  bool onChunkBoundary = false;
  for (size_t i = 0; i <= rebuild.chunks_.size(); ++i)
    onChunkBoundary |= rebuild.offsetOf(i) == rebuild.written_.size();
  EXPECT_TRUE(onChunkBoundary);
}

}  // namespace
}  // namespace mirel::engine

namespace mirel::engine {
namespace {

TEST(JoinChunkRunsTest, JoinsOnlyNeededNeighboursWithinTheRequestBounds) {
  // Chunks of 64 KiB.
  std::vector<uint64_t> offsets = {0};
  for (size_t i = 0; i < 100; ++i) offsets.push_back(offsets.back() + (1 << 16));
  std::vector<size_t> many;  // every other chunk: 17 stretches of one chunk
  for (size_t i = 0; i < 34; i += 2) many.push_back(i);
  std::vector<size_t> long_;  // 40 neighbours of 64 KiB: 2.5 MiB
  for (size_t i = 50; i < 90; ++i) long_.push_back(i);
  using Requests = std::vector<std::vector<ChunkRun>>;
  const struct {
    const char* why;
    std::vector<size_t> needed;
    Requests expected;
  } rows[] = {
      {"neighbours are one stretch", {3, 4, 5}, {{{3, 6}}}},
      {"a held chunk between them is never fetched", {3, 5}, {{{3, 4}, {5, 6}}}},
      {"at most 16 stretches per request",
       many,
       {{{0, 1},
         {2, 3},
         {4, 5},
         {6, 7},
         {8, 9},
         {10, 11},
         {12, 13},
         {14, 15},
         {16, 17},
         {18, 19},
         {20, 21},
         {22, 23},
         {24, 25},
         {26, 27},
         {28, 29},
         {30, 31}},
        {{32, 33}}}},
      {"a long stretch is cut at the request's bytes", long_, {{{50, 82}}, {{82, 90}}}},
      {"nothing needed, no request", {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(joinChunkRuns(offsets, row.needed), row.expected);
  }
}

}  // namespace
}  // namespace mirel::engine

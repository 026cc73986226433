// The update run fetching changed files by their chunks: the round trip, each fallback to the
// whole object, resume after a cancel, repair, and what a hostile channel can and cannot do.
#include "engine/chunks/chunked_fetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "engine/chunks/chunk_index.h"
#include "engine/chunks/chunking.h"
#include "engine/release/manifest.h"
#include "engine/update_runner.h"
#include "support/fault_file_system.h"
#include "support/file_text.h"
#include "support/random_bytes.h"
#include "support/scratch_folder.h"
#include "support/test_channel.h"

namespace mirel::engine {
namespace {

namespace fs = std::filesystem;
using test::ChannelFile;
using test::readFile;
using test::sha256Hex;
using test::TestChannel;
using test::TestRequest;
using test::TestResponse;
using test::writeFile;

constexpr size_t kFileSize = 2 << 20;
const std::string kOld = test::randomBytes(kFileSize, 1);

// The old content with a few regions overwritten and a block inserted near the front.
std::string editedContent() {
  std::string edited = kOld;
  edited.replace(1'500'000, 3000, test::randomBytes(3000, 2));
  edited.replace(700'000, 100, test::randomBytes(100, 3));
  edited.insert(120'000, test::randomBytes(500, 4));
  return edited;
}
const std::string kNew = editedContent();

struct Chunked {
  std::string indexBytes;
  std::vector<std::string> chunks;
};

Chunked cutIntoChunks(const std::string& content) {
  Chunked result;
  ChunkIndex index;
  const auto* bytes = reinterpret_cast<const uint8_t*>(content.data());
  size_t offset = 0;
  while (offset < content.size()) {
    const size_t length =
        nextChunkLength(std::span(bytes + offset, content.size() - offset), kChunkParameters);
    result.chunks.push_back(content.substr(offset, length));
    ChunkEntry entry;
    entry.size = static_cast<uint32_t>(length);
    entry.sha256 = platform::sha256(result.chunks.back());
    index.chunks.push_back(entry);
    offset += length;
  }
  index.fileSize = content.size();
  result.indexBytes = serializeChunkIndex(index);
  return result;
}

std::string objectTarget(const std::string& sha256) { return "/channel/objects/" + sha256; }

class ChunkedFetchTest : public ::testing::Test {
 protected:
  void SetUp() override { installDir_ = temp_.path() / "install"; }

  // Publishes `content` at "data/big.pak" (with a small file beside it), with the chunk index
  // `indexBytes` (and its chunks) when given.
  void publish(const std::string& version, const std::string& content, const Chunked* chunked,
               const std::string* indexOverride = nullptr) {
    ChannelFile big{"data/big.pak", content, {}, false};
    const std::string indexBytes = indexOverride ? *indexOverride
                                   : chunked     ? chunked->indexBytes
                                                 : "";
    if (!indexBytes.empty()) big.chunks = sha256Hex(indexBytes);
    channel_.publish(version, {big, ChannelFile{"readme.txt", "hello " + version, {}, false}});
    if (indexBytes.empty()) return;
    channel_.addObject(indexBytes);
    for (const std::string& chunk : chunked->chunks) channel_.addObject(chunk);
  }

  UpdateResult run(bool repair = false, std::function<void(const ProgressEvent&)> watch = {},
                   std::function<void(UpdateRunner&)> onStart = {}) {
    UpdateRequest request;
    request.channelUrl = channelUrl_.empty() ? channel_.url() : channelUrl_;
    request.installDir = installDir_;
    request.publicKey = channel_.publicKey();
    request.parallel = 2;
    request.repair = repair;
    UpdateRunner* self = nullptr;
    request.onProgress = [&, watch](const ProgressEvent& event) {
      std::lock_guard lock(eventsMutex_);
      events_.push_back(event);
      if (watch) watch(event);
      if (onStart && self) onStart(*self);
    };
    RunEnvironment environment = defaultRunEnvironment();
    environment.retryPause = std::chrono::milliseconds(1);
    environment.hashThreads = 3;
    if (adjustEnvironment_) adjustEnvironment_(environment);
    UpdateRunner runner(std::move(request), std::move(environment));
    self = &runner;
    // A run that outlives cancelAfter_ is cancelled, so a regression fails instead of hanging.
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool finished = false;
    std::thread watchdog;
    if (cancelAfter_.count() > 0) {
      watchdog = std::thread([&] {
        std::unique_lock lock(doneMutex);
        if (!doneSignal.wait_for(lock, cancelAfter_, [&] { return finished; })) runner.cancel();
      });
    }
    const UpdateResult result = runner.run();
    if (watchdog.joinable()) {
      {
        std::lock_guard lock(doneMutex);
        finished = true;
      }
      doneSignal.notify_all();
      watchdog.join();
    }
    last_ = runner.progress();
    return result;
  }

  void installOld() {
    publish("1.0.0", kOld, nullptr);
    ASSERT_EQ(run(), UpdateResult::Updated);
    ASSERT_EQ(readFile(installDir_ / "data/big.pak"), kOld);
    events_.clear();
    requestsBefore_ = channel_.requests().size();
  }

  std::vector<TestRequest> newRequests() const {
    std::vector<TestRequest> all = channel_.requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(requestsBefore_), all.end()};
  }
  size_t requestsFor(const std::string& sha256) const {
    size_t count = 0;
    for (const TestRequest& request : newRequests())
      count += request.target == objectTarget(sha256);
    return count;
  }
  // Requests for the whole object of `content` that asked for all of it (no Range).
  size_t wholeFetches(const std::string& content) const {
    size_t count = 0;
    for (const TestRequest& request : newRequests())
      count += request.target == objectTarget(sha256Hex(content)) && !request.hasHeader("Range");
    return count;
  }
  // Requests that carried chunk `i` of `content`: as an object of its own, or inside a byte
  // range of the whole object.
  size_t chunkFetches(const std::string& content, const Chunked& chunked, size_t i) const {
    uint64_t first = 0;
    for (size_t k = 0; k < i; ++k) first += chunked.chunks[k].size();
    const uint64_t last = first + chunked.chunks[i].size() - 1;
    size_t count = 0;
    for (const TestRequest& request : newRequests()) {
      if (request.target == objectTarget(sha256Hex(chunked.chunks[i]))) ++count;
      if (request.target != objectTarget(sha256Hex(content))) continue;
      for (const test::TestRange& range : test::closedRanges(request.header("Range"))) {
        if (range.first <= first && last <= range.last) ++count;
      }
    }
    return count;
  }
  size_t chunkFetchesOf(const std::string& content, const Chunked& chunked) const {
    size_t count = 0;
    for (size_t i = 0; i < chunked.chunks.size(); ++i) count += chunkFetches(content, chunked, i);
    return count;
  }
  // Requests for ranges of the whole object of `content`, and how many ranges they asked for.
  std::vector<size_t> rangeRequests(const std::string& content) const {
    std::vector<size_t> ranges;
    for (const TestRequest& request : newRequests()) {
      if (request.target == objectTarget(sha256Hex(content)) && request.hasHeader("Range"))
        ranges.push_back(test::closedRanges(request.header("Range")).size());
    }
    return ranges;
  }
  int errorEvents() const {
    int count = 0;
    for (const ProgressEvent& event : events_) count += event.kind == ProgressKind::Error;
    return count;
  }

  test::ScratchFolder temp_{"chunked"};
  fs::path installDir_;
  std::string channelUrl_;  // empty: the channel itself
  std::function<void(RunEnvironment&)> adjustEnvironment_;
  std::chrono::milliseconds cancelAfter_{0};  // 0: never
  TestChannel channel_;
  std::mutex eventsMutex_;
  std::vector<ProgressEvent> events_;
  size_t requestsBefore_ = 0;
  RunProgress last_;
};

TEST_F(ChunkedFetchTest, ChangedFileIsRebuiltFromHeldChunksAndTheFewItLacks) {
  installOld();
  const Chunked chunked = cutIntoChunks(kNew);
  publish("2.0.0", kNew, &chunked);

  ASSERT_EQ(run(), UpdateResult::Updated);
  EXPECT_EQ(readFile(installDir_ / "data/big.pak"), kNew);
  EXPECT_EQ(errorEvents(), 0);
  EXPECT_EQ(wholeFetches(kNew), 0u) << "the whole object is never fetched";
  EXPECT_EQ(requestsFor(sha256Hex(chunked.indexBytes)), 1u);

  // Only the chunks around the three edits, each once; the totals count exactly the bytes
  // fetched.
  const std::set<std::string> oldChunks = [] {
    std::set<std::string> hashes;
    for (const std::string& chunk : cutIntoChunks(kOld).chunks) hashes.insert(sha256Hex(chunk));
    return hashes;
  }();
  uint64_t expectedBytes = chunked.indexBytes.size();
  size_t fetchedChunks = 0;
  for (size_t i = 0; i < chunked.chunks.size(); ++i) {
    const std::string& chunk = chunked.chunks[i];
    const size_t requests = chunkFetches(kNew, chunked, i);
    if (oldChunks.count(sha256Hex(chunk))) {
      EXPECT_EQ(requests, 0u) << "a chunk the installed copy holds was fetched";
    } else {
      EXPECT_EQ(requests, 1u);
      expectedBytes += chunk.size();
      ++fetchedChunks;
    }
  }
  EXPECT_LE(fetchedChunks, 8u);
  EXPECT_LT(expectedBytes, kFileSize / 3);
  // The insertion leaves no chunk after it in place, so the chunks around all three edits are
  // one run of the resolver: neighbours joined, the stretches one multipart request.
  EXPECT_EQ(rangeRequests(kNew), std::vector<size_t>{3});
  EXPECT_EQ(last_.bytesTotal, expectedBytes + std::string("hello 2.0.0").size());
  EXPECT_EQ(last_.bytesDone, last_.bytesTotal);
  EXPECT_FALSE(fs::exists(installDir_ / "update-staging"));
}

// Each way the chunked path can fail ends in the whole object, fetched once, and a correct
// file, with no error for the player.
TEST_F(ChunkedFetchTest, EveryFailureOfTheChunkedPathFallsBackToTheWholeObjectOnce) {
  const Chunked chunked = cutIntoChunks(kNew);
  ChunkIndex lyingIndex = parseChunkIndex(chunked.indexBytes, kNew.size());
  // Sizes moved between two chunks: each size plausible, the sum right, the cuts wrong.
  lyingIndex.chunks[1].size -= 10;
  lyingIndex.chunks[2].size += 10;
  const std::string lying = serializeChunkIndex(lyingIndex);
  const std::string otherContent = serializeChunkIndex(parseChunkIndex(
      cutIntoChunks(kOld + std::string(kNew.size() - kOld.size(), 'x')).indexBytes, kNew.size()));
  const std::string notAnIndex = "this is no chunk index";

  struct Case {
    const char* why;
    const std::string* index = nullptr;  // null: the real one
    std::function<std::optional<TestResponse>(const TestRequest&)> fault = {};
    std::function<void(const fs::path& installed, const ProgressEvent&)> duringRun = {};
    std::optional<size_t> diskFullAfter = {};  // bytes of the rebuilt staged file that fit
    bool rangesIgnored = false;  // the server answers Range with the whole object (200)
  };
  const std::string indexSha = sha256Hex(chunked.indexBytes);
  const std::string someNewChunk = [&] {
    std::set<std::string> oldChunks;
    for (const std::string& chunk : cutIntoChunks(kOld).chunks) oldChunks.insert(sha256Hex(chunk));
    for (const std::string& chunk : chunked.chunks) {
      if (!oldChunks.count(sha256Hex(chunk))) return sha256Hex(chunk);
    }
    return std::string();
  }();
  std::string corrupted = kNew;  // one byte of a chunk to fetch is wrong
  for (size_t i = 0, offset = 0; i < chunked.chunks.size(); offset += chunked.chunks[i++].size()) {
    if (sha256Hex(chunked.chunks[i]) == someNewChunk) corrupted[offset + 10] ^= 0x55;
  }
  const Case cases[] = {
      {"the index is missing on the server", nullptr,
       [&](const TestRequest& r) -> std::optional<TestResponse> {
         if (r.target == objectTarget(indexSha)) return test::respond(404, "gone");
         return std::nullopt;
       }},
      {"a chunk arrives with other bytes",
       nullptr,
       [&](const TestRequest& r) -> std::optional<TestResponse> {
         if (r.target == objectTarget(someNewChunk))
           return test::respond(200, std::string(r.target.size(), 'z'));
         return std::nullopt;
       },
       {},
       {},
       true},
      {"a chunk reply longer than the chunk",
       nullptr,
       [&](const TestRequest& r) -> std::optional<TestResponse> {
         if (r.target == objectTarget(someNewChunk))
           return test::respond(200, std::string(1 << 20, 'z'));
         return std::nullopt;
       },
       {},
       {},
       true},
      {"a chunk inside a range answer has other bytes", nullptr,
       [&](const TestRequest& r) -> std::optional<TestResponse> {
         if (r.target == objectTarget(sha256Hex(kNew)) && r.hasHeader("Range"))
           return test::serveContent(r, corrupted);
         return std::nullopt;
       }},
      {"the index arrives endless", nullptr,
       [&](const TestRequest& r) -> std::optional<TestResponse> {
         if (r.target != objectTarget(indexSha)) return std::nullopt;
         return test::respondEndlessly('i', 64 * 1024);
       }},
      {"an index that lies about the sizes", &lying, {}},
      {"an index of other content of the same size", &otherContent, {}},
      {"an index the client cannot read", &notAnIndex, {}},
      {"the installed copy is cut short while it is read",
       nullptr,
       {},
       [](const fs::path& installed, const ProgressEvent& event) {
         if (event.kind == ProgressKind::Download &&
             event.file.find("big.pak") != std::string::npos && fs::file_size(installed) > 1000) {
           fs::resize_file(installed, 1000);
         }
       }},
      {"the disk is full while the rebuilt file is written", nullptr, {}, {}, size_t{300000}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    fs::remove_all(installDir_);
    installOld();
    publish("2.0.0", kNew, &chunked, row.index);
    test::FaultFileSystem faults;
    if (row.diskFullAfter) {
      faults.failWritesTo(installDir_ / "update-staging/data/big.pak", *row.diskFullAfter);
      adjustEnvironment_ = [&](RunEnvironment& environment) { environment.fileSystem = &faults; };
    }
    channel_.setFault([&](const TestRequest& r) -> std::optional<TestResponse> {
      if (row.rangesIgnored && r.target == objectTarget(sha256Hex(kNew)) && r.hasHeader("Range"))
        return test::respond(200, kNew);
      return row.fault ? row.fault(r) : std::nullopt;
    });
    const fs::path installed = installDir_ / "data/big.pak";
    std::function<void(const ProgressEvent&)> watch;
    if (row.duringRun) watch = [&](const ProgressEvent& event) { row.duringRun(installed, event); };
    ASSERT_EQ(run(false, watch), UpdateResult::Updated);
    adjustEnvironment_ = {};
    channel_.setFault({});
    EXPECT_EQ(readFile(installed), kNew);
    EXPECT_EQ(errorEvents(), 0);
    EXPECT_EQ(wholeFetches(kNew), 1u) << "the whole object, once";
    EXPECT_EQ(last_.bytesDone, last_.bytesTotal);
    EXPECT_FALSE(fs::exists(installDir_ / "update-staging"));
    // Nothing was written anywhere but the installation's own files.
    std::set<std::string> present;
    for (const auto& entry : fs::recursive_directory_iterator(temp_.path())) {
      if (entry.is_regular_file())
        present.insert(entry.path().lexically_relative(temp_.path()).generic_string());
    }
    EXPECT_EQ(present,
              (std::set<std::string>{"install/accepted-release.json", "install/data/big.pak",
                                     "install/installed.json", "install/readme.txt"}));
  }
}

// A server whose range answers cannot be read as asked is asked again in smaller pieces:
// one range per request after a broken multipart answer, each chunk as an object of its own
// after a broken single range or a 200; never the whole object, never a held chunk.
TEST_F(ChunkedFetchTest, BrokenRangeAnswersAreAskedAgainInSmallerPieces) {
  const Chunked chunked = cutIntoChunks(kNew);
  const std::string wholeTarget = objectTarget(sha256Hex(kNew));
  using Ranges = std::vector<test::TestRange>;
  const auto parts = [&](Ranges ranges, const std::string& boundary = "00000000000000000042") {
    return test::multipartRanges(kNew, ranges, boundary);
  };
  const struct {
    const char* why;
    // The answer to a request for several ranges (and, with `everyRange`, for one).
    std::function<TestResponse(const Ranges&)> answer;
    bool everyRange;
    bool chunkObjects;  // the chunks end up fetched as objects of their own
  } rows[] = {
      {"delimiters with another boundary than the header's",
       [&](const Ranges& r) {
         TestResponse answer = parts(r, "aaaa");
         answer.headers.at(0).second = "multipart/byteranges; boundary=bbbb";
         return answer;
       },
       false, false},
      {"a part missing",
       [&](const Ranges& r) {
         return parts({r.front(), r.back()});
       },
       false, false},
      {"parts out of order", [&](const Ranges& r) { return parts(Ranges(r.rbegin(), r.rend())); },
       false, false},
      {"overlapping parts",
       [&](const Ranges& r) {
         Ranges overlapping = r;
         overlapping[0].last = r[1].first + 10;
         return parts(overlapping);
       },
       false, false},
      {"a part larger than asked",
       [&](const Ranges& r) {
         Ranges larger = r;
         larger[1].last += 100;
         return parts(larger);
       },
       false, false},
      {"one range answering a request for several",
       [&](const Ranges& r) {
         TestRequest first;
         first.headers.emplace_back(
             "Range", "bytes=" + std::to_string(r[0].first) + "-" + std::to_string(r[0].last));
         return test::serveContent(first, kNew);
       },
       false, false},
      {"a single range larger than asked",
       [&](const Ranges& r) {
         TestResponse answer;
         answer.status = 206;
         answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(r[0].first) + "-" +
                                                          std::to_string(r[0].last + 100) + "/" +
                                                          std::to_string(kNew.size()));
         answer.body = kNew.substr(r[0].first, r[0].last + 101 - r[0].first);
         return answer;
       },
       true, true},
      {"200 with the whole object instead of 206",
       [&](const Ranges&) { return test::respond(200, kNew); }, true, true},
  };
  std::set<std::string> oldChunks;
  for (const std::string& chunk : cutIntoChunks(kOld).chunks) oldChunks.insert(sha256Hex(chunk));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(installDir_);
    channel_.setFault({});
    installOld();
    publish("2.0.0", kNew, &chunked);
    channel_.setFault([&](const TestRequest& r) -> std::optional<TestResponse> {
      const Ranges ranges = test::closedRanges(r.header("Range"));
      if (r.target != wholeTarget || ranges.empty()) return std::nullopt;
      if (ranges.size() < 2 && !row.everyRange) return std::nullopt;
      return row.answer(ranges);
    });
    ASSERT_EQ(run(), UpdateResult::Updated);
    channel_.setFault({});
    EXPECT_EQ(readFile(installDir_ / "data/big.pak"), kNew);
    EXPECT_EQ(errorEvents(), 0);
    EXPECT_EQ(wholeFetches(kNew), 0u);
    size_t chunkObjectRequests = 0;
    for (size_t i = 0; i < chunked.chunks.size(); ++i) {
      const bool held = oldChunks.count(sha256Hex(chunked.chunks[i])) != 0;
      if (held) {
        EXPECT_EQ(chunkFetches(kNew, chunked, i), 0u) << "held chunk " << i;
      }
      chunkObjectRequests += requestsFor(sha256Hex(chunked.chunks[i]));
    }
    EXPECT_EQ(chunkObjectRequests > 0, row.chunkObjects);
    const std::vector<size_t> ranges = rangeRequests(kNew);
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges.front(), 3u) << "the first request asks for all three stretches";
    for (size_t i = 1; i < ranges.size(); ++i) EXPECT_EQ(ranges[i], 1u) << "request " << i;
  }
}

// Pause and cancel reach range answers in the middle of their bytes: a pause holds the
// requests in flight and the run goes on after it; a cancel leaves only whole new chunks in
// staging, which the next run keeps.
TEST_F(ChunkedFetchTest, PauseAndCancelReachRangeAnswersInFlight) {
  std::string changed = kOld;
  for (size_t at = 100'000; at < kFileSize; at += 150'000)
    changed.replace(at, 200, test::randomBytes(200, at));
  const Chunked chunked = cutIntoChunks(changed);
  const std::string wholeTarget = objectTarget(sha256Hex(changed));
  const struct {
    const char* why;
    bool cancel;  // else pause, then resume
  } rows[] = {{"pause", false}, {"cancel", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(installDir_);
    channel_.setFault({});
    installOld();
    publish("2.0.0", changed, &chunked);
    // Every range answer comes slowly, so that the pause or cancel finds several in flight.
    channel_.setFault([&](const TestRequest& r) -> std::optional<TestResponse> {
      if (r.target != wholeTarget || !r.hasHeader("Range")) return std::nullopt;
      TestResponse slow = test::serveContent(r, changed);
      slow.pieceSize = 8 * 1024;
      slow.pieceDelay = std::chrono::milliseconds(15);
      return slow;
    });
    std::atomic<bool> acted = false;
    std::thread resumer;
    cancelAfter_ = std::chrono::seconds(30);
    adjustEnvironment_ = [](RunEnvironment& environment) {
      environment.minimumBytesPerSecond = 1024;
      environment.minimumRateWindow = std::chrono::milliseconds(300);
    };
    const UpdateResult result = run(false, {}, [&](UpdateRunner& runner) {
      if (acted || events_.back().kind != ProgressKind::Download ||
          events_.back().file.find("big.pak") == std::string::npos)
        return;
      acted = true;
      if (row.cancel) return runner.cancel();
      runner.pause();
      resumer = std::thread([&runner] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        runner.resume();
      });
    });
    if (resumer.joinable()) resumer.join();
    cancelAfter_ = {};
    ASSERT_TRUE(acted);
    const fs::path staged = installDir_ / "update-staging/data/big.pak";
    if (row.cancel) {
      ASSERT_EQ(result, UpdateResult::Cancelled);
      ASSERT_TRUE(fs::exists(staged));
      const uint64_t kept = fs::file_size(staged);
      EXPECT_EQ(changed.compare(0, kept, readFile(staged)), 0) << "only new content is staged";
      uint64_t boundary = 0;
      for (size_t i = 0; i < chunked.chunks.size() && boundary < kept; ++i)
        boundary += chunked.chunks[i].size();
      EXPECT_EQ(boundary, kept) << "the staged file ends on a chunk boundary";
      channel_.setFault({});
      requestsBefore_ = channel_.requests().size();
      ASSERT_EQ(run(), UpdateResult::Updated);
    } else {
      ASSERT_EQ(result, UpdateResult::Updated);
      // The pause is longer than the minimum rate's window; counted against the server it
      // would have ended requests, which would then have been asked again.
      for (size_t i = 0; i < chunked.chunks.size(); ++i)
        EXPECT_LE(chunkFetches(changed, chunked, i), 1u) << "chunk " << i;
    }
    adjustEnvironment_ = {};
    EXPECT_EQ(readFile(installDir_ / "data/big.pak"), changed);
    EXPECT_EQ(wholeFetches(changed), 0u);
    EXPECT_EQ(errorEvents(), 0);
  }
}

TEST_F(ChunkedFetchTest, CancelledRebuildContinuesFromItsStagedChunksInTheNextRun) {
  installOld();
  // Many changed chunks, so that the cancel lands in the middle of them.
  std::string changed = kOld;
  for (size_t at = 100'000; at < kFileSize; at += 150'000)
    changed.replace(at, 200, test::randomBytes(200, at));
  const Chunked chunked = cutIntoChunks(changed);
  publish("2.0.0", changed, &chunked);

  int downloads = 0;
  const UpdateResult first = run(
      false,
      [&](const ProgressEvent& event) {
        if (event.kind == ProgressKind::Download && event.file.find("big.pak") != std::string::npos)
          ++downloads;
      },
      [&](UpdateRunner& runner) {
        if (downloads == 4) runner.cancel();
      });
  ASSERT_EQ(first, UpdateResult::Cancelled);
  const fs::path staged = installDir_ / "update-staging/data/big.pak";
  ASSERT_TRUE(fs::exists(staged));
  const uint64_t kept = fs::file_size(staged);
  EXPECT_GT(kept, 0u);
  EXPECT_EQ(changed.compare(0, kept, readFile(staged)), 0)
      << "the staged prefix is the new content";
  EXPECT_EQ(readFile(installDir_ / "data/big.pak"), kOld) << "nothing applied yet";

  requestsBefore_ = channel_.requests().size();
  ASSERT_EQ(run(), UpdateResult::Updated);
  EXPECT_EQ(readFile(installDir_ / "data/big.pak"), changed);
  EXPECT_EQ(wholeFetches(changed), 0u);
  // The chunks that were already staged are not fetched again.
  uint64_t offset = 0;
  for (size_t i = 0; i < chunked.chunks.size(); ++i) {
    if (offset + chunked.chunks[i].size() <= kept) {
      EXPECT_EQ(chunkFetches(changed, chunked, i), 0u) << "chunk at " << offset;
    }
    offset += chunked.chunks[i].size();
  }
}

// The index and the chunks are channel requests like any other: they follow the channel's
// redirects and end at its minimum rate (then retried), so a small update stays small and a
// dripping server cannot hold the run.
TEST_F(ChunkedFetchTest, IndexAndChunksKeepTheChannelsTransferRules) {
  const Chunked chunked = cutIntoChunks(kNew);
  std::set<std::string> oldChunks;
  for (const std::string& chunk : cutIntoChunks(kOld).chunks) oldChunks.insert(sha256Hex(chunk));
  size_t newChunk = chunked.chunks.size();
  for (size_t i = 0; i < chunked.chunks.size(); ++i) {
    if (!oldChunks.count(sha256Hex(chunked.chunks[i]))) newChunk = i;
  }
  ASSERT_LT(newChunk, chunked.chunks.size());
  test::TestHttpServer front([&](const TestRequest& request) {
    return test::redirectTo(302,
                            channel_.url() + request.target.substr(std::string("/front").size()));
  });
  std::mutex mutex;
  int drippedChunkRequests = 0;
  // A request of the run that carries chunk `i` (a range of the whole object, or the chunk).
  const auto carries = [&](const TestRequest& r, size_t i) {
    uint64_t first = 0;
    for (size_t k = 0; k < i; ++k) first += chunked.chunks[k].size();
    if (r.target == objectTarget(sha256Hex(chunked.chunks[i]))) return true;
    if (r.target != objectTarget(sha256Hex(kNew))) return false;
    for (const test::TestRange& range : test::closedRanges(r.header("Range"))) {
      if (range.first <= first && first < range.last) return true;
    }
    return false;
  };
  const struct {
    const char* why;
    bool behindRedirect;
    bool dripOneChunk;  // its first request sends 4 bytes a second
    int chunkRequests;  // of the dripped (or any new) chunk
  } rows[] = {
      {"a channel behind a redirect", true, false, 1},
      {"a chunk dripped once is ended at the minimum rate and fetched again", false, true, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(installDir_);
    channelUrl_.clear();
    channel_.setFault({});
    installOld();
    publish("2.0.0", kNew, &chunked);
    drippedChunkRequests = 0;
    channel_.setFault([&](const TestRequest& r) -> std::optional<TestResponse> {
      if (!carries(r, newChunk)) return std::nullopt;
      std::lock_guard lock(mutex);
      if (++drippedChunkRequests > 1 || !row.dripOneChunk) return std::nullopt;
      TestResponse dripped = test::serveContent(r, kNew);
      dripped.pieceSize = 4;
      dripped.pieceDelay = std::chrono::milliseconds(1000);
      return dripped;
    });
    if (row.behindRedirect) channelUrl_ = front.url("/front");
    adjustEnvironment_ = [](RunEnvironment& environment) {
      environment.minimumBytesPerSecond = 1024;
      environment.minimumRateWindow = std::chrono::milliseconds(300);
    };
    cancelAfter_ = std::chrono::seconds(30);
    ASSERT_EQ(run(), UpdateResult::Updated);
    cancelAfter_ = {};
    EXPECT_EQ(readFile(installDir_ / "data/big.pak"), kNew);
    EXPECT_EQ(errorEvents(), 0);
    EXPECT_EQ(wholeFetches(kNew), 0u) << "no whole object";
    EXPECT_EQ(requestsFor(sha256Hex(chunked.indexBytes)), 1u);
    EXPECT_EQ(drippedChunkRequests, row.chunkRequests);
  }
  adjustEnvironment_ = {};
  channelUrl_.clear();
}

// Content that moved towards the start (the file lost its first part) lies in the installed
// copy beyond the new file's length: it is found there, so only the new file's first chunk or
// two are fetched.
TEST_F(ChunkedFetchTest, ContentThatMovedTowardsTheStartIsFoundThroughTheInstalledCopysEnd) {
  const std::string old = test::randomBytes(4 << 20, 7);
  publish("1.0.0", old, nullptr);
  ASSERT_EQ(run(), UpdateResult::Updated);
  const std::string shorter = old.substr(3 << 19);  // without its first 1.5 MiB
  const Chunked chunked = cutIntoChunks(shorter);
  publish("2.0.0", shorter, &chunked);
  requestsBefore_ = channel_.requests().size();

  ASSERT_EQ(run(), UpdateResult::Updated);
  EXPECT_EQ(readFile(installDir_ / "data/big.pak"), shorter);
  EXPECT_EQ(wholeFetches(shorter), 0u);
  EXPECT_LE(chunkFetchesOf(shorter, chunked), 2u) << "of " << chunked.chunks.size() << " chunks";
}

TEST_F(ChunkedFetchTest, RepairRebuildsADamagedFileFromItsIntactChunks) {
  const Chunked chunked = cutIntoChunks(kOld);
  publish("1.0.0", kOld, &chunked);
  ASSERT_EQ(run(), UpdateResult::Updated);
  std::string damaged = kOld;
  damaged.replace(900'000, 50, std::string(50, '\0'));
  writeFile(installDir_ / "data/big.pak", damaged);
  events_.clear();
  requestsBefore_ = channel_.requests().size();

  ASSERT_EQ(run(true), UpdateResult::Updated);
  EXPECT_EQ(readFile(installDir_ / "data/big.pak"), kOld);
  EXPECT_EQ(wholeFetches(kOld), 0u);
  const size_t fetched = chunkFetchesOf(kOld, chunked);
  EXPECT_GE(fetched, 1u);
  EXPECT_LE(fetched, 2u);
}

TEST_F(ChunkedFetchTest, FirstInstallFetchesWholeObjects) {
  const Chunked chunked = cutIntoChunks(kNew);
  publish("2.0.0", kNew, &chunked);
  ASSERT_EQ(run(), UpdateResult::Updated);
  EXPECT_EQ(readFile(installDir_ / "data/big.pak"), kNew);
  EXPECT_EQ(wholeFetches(kNew), 1u);
  EXPECT_EQ(requestsFor(sha256Hex(chunked.indexBytes)), 0u);
}

}  // namespace
}  // namespace mirel::engine

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/hex.h"
#include "engine/installed_state.h"
#include "engine/object_store.h"
#include "engine/release/manifest.h"
#include "platform/failure.h"
#include "platform/sha256.h"
#include "support/scratch_folder.h"
#include "support/test_http_server.h"

namespace mirel::engine {
namespace {

namespace fs = std::filesystem;
using platform::Failure;
using platform::FailureCode;
using test::readText;
using test::ScratchFolder;
using test::serveContent;
using test::TestHttpServer;
using test::TestRequest;
using test::TestResponse;
using test::writeText;

TEST(ObjectUrlTest, ExactlyOneSlashBeforeObjects) {
  // A trailing backslash is replaced, not followed by a slash, so "live\" and "live/" give the
  // same URL as "live".
  struct Row {
    const char* channel;
    const char* expected;
    const char* why;
  } rows[] = {
      {"https://cdn.example/live", "https://cdn.example/live/objects/ab", "plain base"},
      {"https://cdn.example/live/", "https://cdn.example/live/objects/ab", "trailing slash"},
      {"https://cdn.example/live\\", "https://cdn.example/live/objects/ab", "trailing backslash"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(objectUrl(row.channel, "ab"), row.expected);
  }
}

TEST(ObjectUrlTest, StagingFolderInsideTheInstallation) {
  // The manifest parser refuses file paths below this same folder name, so renaming it here alone
  // would let a release write into staging.
  EXPECT_EQ(stagingDir("/games/velmora"), fs::path("/games/velmora/update-staging"));
}

// Serves a channel's objects by hash and records what the fetch step reports.
class FetchObjectTest : public ::testing::Test {
 protected:
  static constexpr const char* kContent = "the content of an object, long enough to split";

  FetchObjectTest() : server_([this](const TestRequest& request) { return answer(request); }) {
    platform::Sha256::Digest digest = platform::sha256(kContent);
    hash_ = toHex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    context_.channelUrl = server_.url("/live/");
    context_.installDir = scratch_.path();
    context_.control = &control_;
    context_.emit = [this](const ProgressEvent& event) { record(event); };
    context_.progress = [this](const ProgressEvent& event) { record(event); };
  }

  TestResponse answer(const TestRequest& request) {
    // The object is known solely by the hash of its content; a job with another hash gets the 404
    // below, which the missing-object test relies on.
    if (request.target == "/live/objects/" + hash_) return serveContent(request, kContent);
    return test::respond(404, "not here");
  }

  void record(const ProgressEvent& event) {
    // Guards the lists in case events arrive from different threads. The tests read them without
    // the lock, after fetchObject has returned.
    std::lock_guard lock(mutex_);
    kinds_.push_back(event.kind);
    if (event.kind == ProgressKind::Verify) verify_ = event;
    if (event.kind == ProgressKind::Download) downloads_.push_back(event);
  }

  UpdateJob job(const std::string& path = "data/world.pak") const {
    return UpdateJob{hash_, std::string(kContent).size(), path, false};
  }
  fs::path staged(const std::string& path = "data/world.pak") const {
    return stagingDir(scratch_.path()) / path;
  }

  ScratchFolder scratch_;
  TestHttpServer server_;
  std::string hash_;
  net::RunControl control_;
  FetchContext context_;
  std::mutex mutex_;
  std::vector<ProgressKind> kinds_;
  ProgressEvent verify_;
  std::vector<ProgressEvent> downloads_;
};

TEST_F(FetchObjectTest, DownloadsIntoStagingThenVerifies) {
  fetchObject(context_, job());
  EXPECT_EQ(readText(staged()), kContent);
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].target, "/live/objects/" + hash_);
  ASSERT_GE(kinds_.size(), 2u);
  EXPECT_EQ(kinds_.front(), ProgressKind::Download);
  EXPECT_EQ(kinds_.back(), ProgressKind::Verify);
  EXPECT_EQ(verify_.file, "data/world.pak");
  EXPECT_EQ(verify_.bytesDone, std::string(kContent).size());
  EXPECT_EQ(verify_.bytesTotal, std::string(kContent).size());
  EXPECT_EQ(verify_.message, "sha256");
#ifndef _WIN32
  EXPECT_EQ(::access(staged().c_str(), X_OK), -1);  // plain file unless asked
#endif

  // Download progress names the staged file and the object URL, and ends at the full size.
  ASSERT_FALSE(downloads_.empty());
  uint64_t previous = 0;
  for (const ProgressEvent& event : downloads_) {
    EXPECT_EQ(event.file, staged().generic_string());
    EXPECT_EQ(event.message, server_.url("/live/objects/" + hash_));
    EXPECT_EQ(event.bytesTotal, std::string(kContent).size());
    EXPECT_GT(event.bytesDone, previous);
    previous = event.bytesDone;
  }
  EXPECT_EQ(previous, std::string(kContent).size());
}

TEST(DownloadProgressEventTest, TotalIsTheExpectedSizeOrWhatArrivedSoFar) {
  const struct {
    const char* why;
    uint64_t expectedSize;
    uint64_t bytesDone;
    uint64_t total;
  } rows[] = {
      {"known size", 5000, 1200, 5000},
      {"unknown size: what arrived so far", 0, 1200, 1200},
      {"nothing yet of an unknown size", 0, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const net::DownloadRequest request{
        .url = "https://cdn.example/live/objects/ab",
        .destination = fs::path("/games/velmora/update-staging/a b.pak"),
        .expectedSize = row.expectedSize};
    const ProgressEvent event = downloadProgressEvent(request, row.bytesDone);
    EXPECT_EQ(event.kind, ProgressKind::Download);
    EXPECT_EQ(event.file, "/games/velmora/update-staging/a b.pak");
    EXPECT_EQ(event.bytesDone, row.bytesDone);
    EXPECT_EQ(event.bytesTotal, row.total);
    EXPECT_EQ(event.message, request.url);
  }
}

TEST_F(FetchObjectTest, CompleteStagedFileIsVerifiedWithoutARequest) {
  // The staged file already has the full size, so there is nothing left to request, but its hash
  // is still checked before it is accepted.
  writeText(staged(), kContent);
  fetchObject(context_, job());
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(kinds_, std::vector<ProgressKind>{ProgressKind::Verify});
}

TEST_F(FetchObjectTest, PartialStagedFileIsContinued) {
  writeText(staged(), std::string(kContent).substr(0, 10));
  fetchObject(context_, job());
  EXPECT_EQ(readText(staged()), kContent);
  ASSERT_EQ(server_.requests().size(), 1u);
  // Ten bytes are already staged, so the request asks for everything from offset 10, the eleventh
  // byte. The text must then match in full, which shows that the rest was appended and the start
  // kept.
  EXPECT_EQ(server_.requests()[0].header("Range"), "bytes=10-");
}

// Bytes that failed their check are no prefix worth continuing: they leave staging.
TEST_F(FetchObjectTest, WrongContentFailsAndLeavesStaging) {
  std::string wrong(std::string(kContent).size(), 'x');
  writeText(staged(), wrong);
  const std::string wrongHash = sha256File(staged());
  try {
    fetchObject(context_, job());
    FAIL() << "no exception";
  } catch (const Failure& error) {
    EXPECT_EQ(std::string(error.what()),
              "object hash mismatch for data/world.pak (got " + wrongHash + ")");
    EXPECT_EQ(error.code(), FailureCode::HashMismatch);
  }
  EXPECT_FALSE(fs::exists(staged()));
}

TEST_F(FetchObjectTest, MissingObjectFailsWithTheDownloadText) {
  UpdateJob missing = job();
  missing.sha256 = std::string(64, 'a');
  try {
    fetchObject(context_, missing);
    FAIL() << "no exception";
  } catch (const Failure& error) {
    EXPECT_EQ(std::string(error.what()),
              "HTTP status 404 for " + server_.url("/live/objects/" + missing.sha256));
    EXPECT_EQ(error.code(), FailureCode::HttpStatus);
    EXPECT_EQ(error.detail(), 404);
  }
  // The empty check must come first, since back() on an empty vector is undefined.
  EXPECT_TRUE(kinds_.empty() || kinds_.back() != ProgressKind::Verify);
}

TEST_F(FetchObjectTest, CancelledBeforeTheStartRequestsNothing) {
  control_.cancel();
  try {
    fetchObject(context_, job());
    FAIL() << "no exception";
  } catch (const Failure& error) {
    EXPECT_STREQ(error.what(), "download cancelled");
    EXPECT_EQ(error.code(), FailureCode::Cancelled);
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(FetchObjectTest, WaitsAtTheWaitingPointFirst) {
  int waits = 0;
  control_.pause();
  // The report runs while fetchObject is waiting, and the cancel inside it is what ends the wait,
  // as nothing here resumes the run. The empty request list shows that the wait comes before any
  // network traffic.
  control_.setPauseReport([&] {
    ++waits;
    EXPECT_TRUE(server_.requests().empty());
    control_.cancel();  // as if the user cancelled while paused
  });
  EXPECT_THROW(fetchObject(context_, job()), Failure);
  EXPECT_EQ(waits, 1);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(FetchObjectTest, ExecutableJobIsStagedRunnable) {
  UpdateJob program = job("bin/mirel");
  program.executable = true;
  fetchObject(context_, program);
#ifdef _WIN32
  GTEST_SKIP() << test::kNoModesReason;
#else
  struct stat info {};
  ASSERT_EQ(::stat(staged("bin/mirel").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0111, 0111u);
#endif
}

TEST_F(FetchObjectTest, DownloadHookReplacesTheTransfer) {
  std::vector<std::string> seen;
  context_.download = [&](const net::DownloadRequest& request, net::RunControl& control,
                          const net::ByteProgress&) {
    EXPECT_EQ(&control, &control_);
    EXPECT_TRUE(request.allowResume);
    EXPECT_EQ(request.expectedSize, std::string(kContent).size());
    seen.push_back(request.url);
    writeText(request.destination, kContent);
  };
  fetchObject(context_, job());
  EXPECT_EQ(seen, std::vector<std::string>{server_.url("/live/objects/" + hash_)});
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace mirel::engine

#include "net/download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/file_text.h"
#include "support/test_http_server.h"

namespace mirel::launcher {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;
using test::RangeMode;
using test::TestHttpServer;
using test::TestRequest;
using test::TestResponse;

std::string makeContent(size_t size) {
  std::string content(size, '\0');
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i * 7 % 26);
  return content;
}

std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("mirel-download-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    control_.onProgress = [this](const ProgressEvent& event) {
      std::lock_guard lock(eventsMutex_);
      events_.push_back(event);
    };
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::vector<ProgressEvent> events() {
    std::lock_guard lock(eventsMutex_);
    return events_;
  }

  fs::path folder_;
  DownloadControl control_;
  std::mutex eventsMutex_;
  std::vector<ProgressEvent> events_;
};

TEST_F(Download, FreshFileWithAnEventPerPiece) {
  const std::string content = makeContent(1 << 20);
  TestHttpServer server([&](const TestRequest& r) {
    TestResponse response = test::serveContent(r, content);
    response.pieceSize = 64 * 1024;
    response.pieceDelay = std::chrono::milliseconds(1);
    return response;
  });
  const fs::path target = folder_ / "sub" / "dir" / "object";
  const std::string url = server.url("/objects/abc");
  downloadFile({.url = url, .destination = target, .expectedSize = content.size()}, control_);

  EXPECT_TRUE(readFile(target) == content);
  std::vector<ProgressEvent> seen = events();
  ASSERT_GE(seen.size(), 2u);
  uint64_t previous = 0;
  for (const ProgressEvent& event : seen) {
    EXPECT_EQ(event.kind, static_cast<int32_t>(ProgressKind::Download));
    EXPECT_EQ(event.file, target.string());
    EXPECT_EQ(event.message, url);
    EXPECT_EQ(event.bytesTotal, content.size());
    EXPECT_GT(event.bytesDone, previous);
    previous = event.bytesDone;
  }
  EXPECT_EQ(previous, content.size());
  EXPECT_FALSE(server.requests().at(0).hasHeader("Range"));
}

TEST_F(Download, ResumesAPartialFileByRange) {
  const std::string content = makeContent(5000);
  TestHttpServer server([&](const TestRequest& r) { return test::serveContent(r, content); });
  const fs::path target = folder_ / "object";
  writeFile(target, content.substr(0, 1000));

  downloadFile({.url = server.url("/o"), .destination = target, .expectedSize = 5000}, control_);

  EXPECT_TRUE(readFile(target) == content);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Range"), "bytes=1000-");
  std::vector<ProgressEvent> seen = events();
  ASSERT_FALSE(seen.empty());
  EXPECT_GT(seen.front().bytesDone, 1000u);
  EXPECT_EQ(seen.back().bytesDone, 5000u);
}

TEST_F(Download, RangeAnsweredWithTheWholeFileStartsOver) {
  const std::string content = makeContent(300000);
  TestHttpServer server(
      [&](const TestRequest& r) { return test::serveContent(r, content, RangeMode::Ignore); });
  const fs::path target = folder_ / "object";
  // A prefix that differs from the content shows whether any byte of the 200 body was appended.
  writeFile(target, std::string(1000, '#'));

  downloadFile({.url = server.url("/o"), .destination = target, .expectedSize = content.size()},
               control_);

  EXPECT_TRUE(readFile(target) == content);
  std::vector<TestRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("Range"), "bytes=1000-");
  EXPECT_FALSE(seen[1].hasHeader("Range"));
  for (const ProgressEvent& event : events()) EXPECT_LE(event.bytesDone, content.size());
}

TEST_F(Download, CompleteFileNeedsNoRequest) {
  TestHttpServer server([](const TestRequest&) { return test::respond(500); });
  const fs::path target = folder_ / "object";
  writeFile(target, "12345");
  downloadFile({.url = server.url("/o"), .destination = target, .expectedSize = 5}, control_);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(readFile(target), "12345");
}

TEST_F(Download, PartialFileLongerThanTheWholeStartsOver) {
  const std::string content = makeContent(3000);
  TestHttpServer server([&](const TestRequest& r) { return test::serveContent(r, content); });
  const fs::path target = folder_ / "object";
  writeFile(target, std::string(4000, '#'));
  downloadFile({.url = server.url("/o"), .destination = target, .expectedSize = 3000}, control_);
  EXPECT_TRUE(readFile(target) == content);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(server.requests()[0].hasHeader("Range"));
}

TEST_F(Download, LimiterSlowsTheWrites) {
  // The bucket starts with 200 kB; the other 200 kB take a second at 200 kB/s.
  const std::string content = makeContent(400000);
  TestHttpServer server([&](const TestRequest& r) { return test::serveContent(r, content); });
  BandwidthLimiter limiter(200000);
  control_.limiter = &limiter;
  auto start = std::chrono::steady_clock::now();
  downloadFile({.url = server.url("/o"), .destination = folder_ / "object",
                .expectedSize = content.size()},
               control_);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
  EXPECT_TRUE(readFile(folder_ / "object") == content);
}

TEST_F(Download, UnknownSizeAcceptsAnyLength) {
  const std::string content = makeContent(70000);
  TestHttpServer server([&](const TestRequest&) {
    TestResponse response = test::respond(200, content);
    response.chunked = true;
    response.pieceSize = 10000;
    return response;
  });
  const fs::path target = folder_ / "object";
  writeFile(target, "stale content that is not resumed");
  downloadFile({.url = server.url("/o"), .destination = target, .allowResume = false}, control_);
  EXPECT_TRUE(readFile(target) == content);
  EXPECT_FALSE(server.requests().at(0).hasHeader("Range"));
  for (const ProgressEvent& event : events()) EXPECT_EQ(event.bytesTotal, event.bytesDone);
}

TEST_F(Download, FailuresKeepWhatWasReceived) {
  const std::string content = makeContent(200000);
  const struct {
    const char* why;
    std::function<TestResponse(const TestRequest&)> answer;
    uint64_t expectedSize;
    const char* errorPrefix;  // followed by the URL when it ends in "for "
    uint64_t maxFileSize;
  } rows[] = {
      {"body shorter than expected",
       [&](const TestRequest&) { return test::respond(200, content.substr(0, 1000)); },
       content.size(), "incomplete download for ", 1000},
      {"body longer than expected is stopped early",
       [&](const TestRequest&) {
         TestResponse response = test::respond(200, content + content + content);
         response.pieceSize = 16 * 1024;
         return response;
       },
       content.size(), "incomplete download for ", content.size()},
      {"not found leaves an empty file",
       [&](const TestRequest&) { return test::respond(404, "not here"); }, 0, "HTTP status 404 for ",
       0},
      {"server error", [&](const TestRequest&) { return test::respond(503, "busy"); }, 0,
       "HTTP status 503 for ", 0},
      {"connection dropped mid-body",
       [&](const TestRequest&) {
         TestResponse response = test::respond(200, content);
         response.dropAfter = 70000;
         response.pieceSize = 10000;
         return response;
       },
       content.size(), "Netzwerkfehler 18", 70000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    TestHttpServer server(row.answer);
    const fs::path target = folder_ / "object";
    fs::remove(target);
    const std::string url = server.url("/o");
    std::string error = errorOf([&] {
      downloadFile({.url = url, .destination = target, .expectedSize = row.expectedSize}, control_);
    });
    std::string expected = row.errorPrefix;
    if (expected.ends_with("for ")) expected += url;
    EXPECT_EQ(error, expected);
    ASSERT_TRUE(fs::exists(target));
    EXPECT_LE(fs::file_size(target), row.maxFileSize);
    EXPECT_TRUE(content.starts_with(readFile(target)));
  }
}

TEST_F(Download, DroppedDownloadResumesOnTheNextAttempt) {
  const std::string content = makeContent(200000);
  int calls = 0;
  TestHttpServer server([&](const TestRequest& r) {
    TestResponse response = test::serveContent(r, content);
    if (++calls == 1) response.dropAfter = 50000;
    response.pieceSize = 10000;
    return response;
  });
  const fs::path target = folder_ / "object";
  const DownloadRequest request{.url = server.url("/o"), .destination = target,
                                .expectedSize = content.size()};
  EXPECT_NE(errorOf([&] { downloadFile(request, control_); }), "");
  EXPECT_EQ(fs::file_size(target), 50000u);
  downloadFile(request, control_);
  EXPECT_TRUE(readFile(target) == content);
  EXPECT_EQ(server.requests().at(1).header("Range"), "bytes=50000-");
}

TEST_F(Download, CancelAndPause) {
  std::atomic<bool> cancel{true};
  std::atomic<bool> pause{false};
  control_.cancelFlag = &cancel;
  control_.pauseFlag = &pause;
  TestHttpServer server([](const TestRequest&) { return test::respond(200, "x"); });
  const fs::path target = folder_ / "object";
  EXPECT_EQ(errorOf([&] { downloadFile({.url = server.url("/o"), .destination = target}, control_); }),
            "download cancelled");
  EXPECT_TRUE(server.requests().empty()) << "cancelled before the start: no request";

  // Paused before the start: nothing happens until the pause ends.
  cancel = false;
  pause = true;
  std::thread resume([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(server.requests().empty());
    pause = false;
  });
  downloadFile({.url = server.url("/o"), .destination = target}, control_);
  resume.join();
  EXPECT_EQ(readFile(target), "x");
}

TEST_F(Download, CancelWhilePausedMidBodyEndsAtOnce) {
  std::atomic<bool> cancel{false};
  std::atomic<bool> pause{false};
  control_.cancelFlag = &cancel;
  control_.pauseFlag = &pause;
  const std::string content = makeContent(400000);
  TestHttpServer server([&](const TestRequest&) {
    TestResponse response = test::respond(200, content);
    response.pieceSize = 16 * 1024;
    response.pieceDelay = std::chrono::milliseconds(2);
    return response;
  });
  std::atomic<bool> paused{false};
  control_.onProgress = [&](const ProgressEvent& event) {
    if (event.bytesDone >= 100000 && !paused.exchange(true)) pause = true;
  };
  std::chrono::steady_clock::time_point cancelledAt;
  std::thread controller([&] {
    while (!paused) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancelledAt = std::chrono::steady_clock::now();
    cancel = true;
  });
  const fs::path target = folder_ / "object";
  std::string error = errorOf([&] {
    downloadFile({.url = server.url("/o"), .destination = target, .expectedSize = content.size()},
                 control_);
  });
  auto ended = std::chrono::steady_clock::now();
  controller.join();
  EXPECT_EQ(error, "download cancelled");
  // One pause step is 20 ms; the bound leaves room for a loaded machine running sanitized
  // tests in parallel, and still catches a wait that outlasts the pause or a coarse step.
  EXPECT_LT(ended - cancelledAt, std::chrono::milliseconds(250));
  uint64_t kept = fs::file_size(target);
  EXPECT_GE(kept, 100000u);
  EXPECT_LT(kept, content.size());
}

// A server that stops sending delivers no piece, so only the transfer's own watch can see the
// cancel; without it the download would hang until the two-minute receive timeout.
TEST_F(Download, CancelWhileTheServerStallsEndsSoon) {
  std::atomic<bool> cancel{false};
  control_.cancelFlag = &cancel;
  const std::string content = makeContent(100000);
  TestHttpServer server([&](const TestRequest&) {
    TestResponse response = test::respond(200, content);
    response.stallAfter = 1000;
    response.stallFor = std::chrono::seconds(60);
    return response;
  });
  std::thread controller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  auto started = std::chrono::steady_clock::now();
  std::string error = errorOf([&] {
    downloadFile({.url = server.url("/o"), .destination = folder_ / "object",
                  .expectedSize = content.size()},
                 control_);
  });
  auto ended = std::chrono::steady_clock::now();
  controller.join();
  server.stop();
  EXPECT_EQ(error, "download cancelled");
  EXPECT_LT(ended - started, std::chrono::seconds(10));
}

TEST_F(Download, DestinationThatCannotBeWritten) {
  TestHttpServer server([](const TestRequest&) { return test::respond(200, "x"); });
  writeFile(folder_ / "file", "a file, not a folder");
  const fs::path target = folder_ / "file" / "object";
  EXPECT_EQ(errorOf([&] { downloadFile({.url = server.url("/o"), .destination = target}, control_); }),
            "cannot write " + target.string());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Download, TransportErrorTextsPassThrough) {
  const fs::path target = folder_ / "object";
  EXPECT_EQ(errorOf([&] {
              downloadFile({.url = "http://example.org/o", .destination = target}, control_);
            }),
            "Klartext-HTTP ist nur für localhost/127.0.0.1 erlaubt (HTTPS erforderlich): "
            "example.org");
}

// A clock the test moves by hand; sleeping moves it too.
struct ManualClock {
  int64_t now = 0;
  std::vector<int64_t> sleeps;
  BandwidthLimiter::Clock clock() {
    return [this] { return now; };
  }
  BandwidthLimiter::Sleep sleep() {
    return [this](std::chrono::milliseconds duration) {
      sleeps.push_back(duration.count());
      now += duration.count() * 1'000'000;
    };
  }
};

TEST(BandwidthLimiter, FullBucketThenTheRate) {
  ManualClock time;
  BandwidthLimiter limiter(1'000'000, time.clock(), time.sleep());
  limiter.take(1'000'000);
  EXPECT_TRUE(time.sleeps.empty()) << "the bucket starts full";
  limiter.take(8192);
  EXPECT_EQ(time.now, 10'000'000) << "8192 bytes at 1 MB/s need just over 8 ms, in 5 ms steps";
  for (int64_t step : time.sleeps) EXPECT_EQ(step, 5);
}

TEST(BandwidthLimiter, RateHoldsOverManyPieces) {
  const struct {
    const char* why;
    uint64_t rate;
    uint64_t piece;
  } rows[] = {
      {"small pieces", 1'000'000, 8192},
      {"rate not a multiple of 1000", 1'234'567, 10000},
      {"pieces larger than the bucket go in parts", 100'000, 256 * 1024},
      {"high rate, large pieces", 20'000'000, 256 * 1024},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    ManualClock time;
    BandwidthLimiter limiter(row.rate, time.clock(), time.sleep());
    // Odd delays between pieces, as the network would make them.
    uint64_t total = 0;
    int i = 0;
    while (time.now < 20'000'000'000) {
      limiter.take(row.piece);
      total += row.piece;
      time.now += (i++ % 7) * 137'000;
    }
    double seconds = time.now / 1e9;
    double rate = (total - row.rate) / seconds;  // the first second's bucket is a burst
    EXPECT_NEAR(rate, static_cast<double>(row.rate), row.rate * 0.01);
  }
}

TEST(BandwidthLimiter, IdleTimeFillsOnlyOneSecond) {
  ManualClock time;
  BandwidthLimiter limiter(1000, time.clock(), time.sleep());
  limiter.take(1000);
  time.now += 3'600'000'000'000;  // an hour idle
  limiter.take(1000);
  EXPECT_TRUE(time.sleeps.empty());
  limiter.take(1);
  EXPECT_FALSE(time.sleeps.empty()) << "no more than one second was stored";
}

TEST(BandwidthLimiter, ZeroRateNeverWaits) {
  ManualClock time;
  BandwidthLimiter limiter(0, time.clock(), time.sleep());
  limiter.take(1ull << 40);
  EXPECT_TRUE(time.sleeps.empty());
}

TEST(BandwidthLimiter, SharedByThreads) {
  // Real clock: four threads drawing 2 MB in total at 4 MB/s after an empty bucket.
  BandwidthLimiter limiter(4'000'000);
  limiter.take(4'000'000);
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 61; ++i) limiter.take(8192);
    });
  }
  for (std::thread& thread : threads) thread.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 0.95 * 4 * 61 * 8192 / 4e6);
}

}  // namespace
}  // namespace mirel::launcher

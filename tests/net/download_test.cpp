/*
 * Runs downloads against a local test server and compares the file left on the disk, the requests
 * the server saw, the reported byte counts and the error code with what each case demands. The
 * fixture gives every test an empty folder and a control, with or without a transfer pool, and its
 * tests are run once for each of these two paths. Cases of one kind stand in tables whose rows
 * share a destination, so what one row leaves behind must be removed or overwritten before the
 * next. Pauses and most limiter tests use a fake clock, which makes their waiting times exact,
 * while tests of stalls and slow servers measure real time with wide margins. The limiter tests at
 * the end need neither server nor fixture.
 */
#include "net/download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "net/transfer_pool.h"
#include "net/transport_codes.h"
#include "platform/failure.h"
#include "platform/sha256.h"
#include "support/fake_clock.h"
#include "support/file_text.h"
#include "support/test_http_server.h"
#ifndef _WIN32
#include "support/gzipped.h"
#endif

namespace mirel::net {
namespace {

namespace fs = std::filesystem;
using platform::Failure;
using platform::FailureCode;
using test::FakeClock;
using test::RangeMode;
using test::readFile;
using test::TestHttpServer;
using test::TestRequest;
using test::TestResponse;
using test::writeFile;

// Steps through the alphabet by 7 (a, h, o, v, c, ...) and repeats after 26 bytes. Only lower-case
// letters occur, so the '#' and '!' fillers used below can never pass for content.
std::string makeContent(size_t size) {
  std::string content(size, '\0');
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i * 7 % 26);
  return content;
}

// Gives the text of the exception, or an empty string when the action ends normally.
std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// The code, detail and text of the Failure that `action` throws.
struct Thrown {
  FailureCode code = FailureCode::None;
  int64_t detail = 0;
  std::string text;
};

Thrown failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return {failure.code(), failure.detail(), failure.what()};
  } catch (const std::exception& error) {
    return {FailureCode::Internal, 0, error.what()};
  }
  return {};
}

// Every download runs once on the requesting thread's own transfer and once through a
// transfer pool (many requests over few connections): each rule must hold on both paths.
enum class Path { OwnTransfer, Pooled };

// Brings the pool, the control, a folder and a record of the progress reports. download() uses the
// fixture's own control; a test that needs another rate or clock makes its own, calls usePool() on
// it and then downloadFile() directly.
class Download : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    if (GetParam() == Path::Pooled) {
      pool_ = makeTransferPool({.connections = 2});
      // A transport without a pool (WinHTTP) takes every request on its own path.
      if (!pool_) GTEST_SKIP() << "this transport has no transfer pool";
    }
    // On the OwnTransfer path pool_ is still null here, and the control is given that null
    // pointer.
    usePool(control_);
    // The name of a parameterised test contains a slash ("ResumesAPartialFileByRange/Pooled"), so
    // this is a folder within a folder, and both are made by create_directories below.
    folder_ =
        fs::temp_directory_path() /
        ("mirel-download-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted earlier run may have left. A leftover object would be taken for a
    // partial download and change the requests that the tests count.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // The counts are written and read under the same mutex, so the callback may run on a different
    // thread from the one that calls counts().
    onBytes_ = [this](uint64_t bytesDone) {
      std::lock_guard lock(countsMutex_);
      counts_.push_back(bytesDone);
    };
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The byte counts reported so far, in order.
  std::vector<uint64_t> counts() {
    std::lock_guard lock(countsMutex_);
    return counts_;
  }

  void download(const DownloadRequest& request) { downloadFile(request, control_, onBytes_); }

  // Controls made by a test get the pool too.
  void usePool(RunControl& control) { control.setTransferPool(pool_.get()); }

  // Members are destroyed in reverse order of declaration, so control_ goes before the pool it
  // points to. Keep pool_ above it.
  std::unique_ptr<TransferPool> pool_;  // outlives every control below
  fs::path folder_;
  RunControl control_;
  ByteProgress onBytes_;
  std::mutex countsMutex_;
  std::vector<uint64_t> counts_;
};

TEST_P(Download, FreshFileWithAByteCountPerPiece) {
  const std::string content = makeContent(1 << 20);
  TestHttpServer server([&](const TestRequest& r) {
    TestResponse response = test::serveContent(r, content);
    // 1 MiB in pieces of 64 KiB makes 16 pieces. The short delay spreads them out, so the download
    // has to report more than one count.
    response.pieceSize = 64 * 1024;
    response.pieceDelay = std::chrono::milliseconds(1);
    return response;
  });
  // Neither "sub" nor "dir" exists yet: the download has to make the missing parent folders
  // itself.
  const fs::path target = folder_ / "sub" / "dir" / "object";
  const std::string url = server.url("/objects/abc");
  download({.url = url, .destination = target, .expectedSize = content.size()});

  EXPECT_TRUE(readFile(target) == content);
  std::vector<uint64_t> seen = counts();
  // At least two, not exactly 16, since the transport may join or split what the server wrote.
  // What must hold is that the counts rise strictly and end at the full size.
  ASSERT_GE(seen.size(), 2u);
  uint64_t previous = 0;
  for (uint64_t bytesDone : seen) {
    EXPECT_GT(bytesDone, previous);
    EXPECT_LE(bytesDone, content.size());
    previous = bytesDone;
  }
  EXPECT_EQ(previous, content.size());
  EXPECT_FALSE(server.requests().at(0).hasHeader("Range"));
}

// A 304 ends a download that asked whether the file changed, and only such a one.
TEST_P(Download, NotModifiedAnswersOnlyARequestThatAsked) {
  const Validator sent{.etag = "\"v1\"", .lastModified = ""};
  const struct {
    const char* why;
    Validator ifChanged;
    bool notModified;
    FailureCode failure;
  } rows[] = {
      {"asked with an ETag: unchanged", sent, true, FailureCode::None},
      {"asked nothing: a 304 is a status like any other", {}, false, FailureCode::HttpStatus},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    TestHttpServer server([](const TestRequest&) {
      TestResponse response;
      response.status = 304;
      response.headers = {{"ETag", "\"v1\""}};
      return response;
    });
    const fs::path file = folder_ / "release.json";
    // The request carries only a pointer to the answer, which is therefore declared outside the
    // lambda and can still be read after a failure.
    DownloadAnswer answer;
    const Thrown thrown = failureOf([&] {
      download({.url = server.url("/release.json"),
                .destination = file,
                .allowResume = false,
                .ifChanged = row.ifChanged,
                .answer = &answer});
    });
    EXPECT_EQ(thrown.code, row.failure) << thrown.text;
    EXPECT_EQ(answer.notModified, row.notModified);
    // In the second row the ETag is empty and so is the header the server saw: without a validator
    // no condition is sent.
    EXPECT_EQ(server.requests().at(0).header("If-None-Match"), row.ifChanged.etag);
    if (row.notModified) {
      EXPECT_EQ(answer.validator.etag, "\"v1\"");
      // A 304 has no body, so the destination reads as empty. The unchanged content has to come
      // from wherever the caller keeps it.
      EXPECT_EQ(readFile(file), "");
    }
  }
}

TEST_P(Download, ResumesAPartialFileByRange) {
  const std::string content = makeContent(5000);
  TestHttpServer server([&](const TestRequest& r) { return test::serveContent(r, content); });
  const fs::path target = folder_ / "object";
  writeFile(target, content.substr(0, 1000));

  download({.url = server.url("/o"), .destination = target, .expectedSize = 5000});

  EXPECT_TRUE(readFile(target) == content);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Range"), "bytes=1000-");
  std::vector<uint64_t> seen = counts();
  ASSERT_FALSE(seen.empty());
  // The counts include the 1,000 bytes that were already there, so the first report lies above
  // 1000 and the last one is the size of the file, not of the transfer.
  EXPECT_GT(seen.front(), 1000u);
  EXPECT_EQ(seen.back(), 5000u);
}

#ifndef _WIN32
// The file gets the decoded bytes, and its size limit counts them; a download that continues a
// partial file asks for a range of the file as it is, never for gzip.
TEST_P(Download, GzipOnlyFromTheStartAndTheFileHoldsTheDecodedBytes) {
  // One repeated letter shrinks to a tiny fraction of its size, far below the limit of 100,000
  // used further down. That limit can therefore be hit only if the decoded bytes are counted.
  const std::string content(200000, 'm');
  TestHttpServer server([&](const TestRequest& r) {
    // A request that did not ask for gzip gets the plain content, with ranges honoured. The third
    // download depends on this.
    if (r.header("Accept-Encoding") != "gzip") return test::serveContent(r, content);
    TestResponse response = test::respond(200, test::gzipped(content));
    response.headers = {{"Content-Encoding", "gzip"}};
    return response;
  });
  const fs::path fresh = folder_ / "release.json";
  download({.url = server.url("/release.json"),
            .destination = fresh,
            .allowResume = false,
            .sizeLimit = content.size() + 1,
            .acceptGzip = true});
  EXPECT_TRUE(readFile(fresh) == content);
  EXPECT_EQ(counts().back(), content.size());

  const Thrown overLimit = failureOf([&] {
    download({.url = server.url("/release.json"),
              .destination = folder_ / "small.json",
              .allowResume = false,
              .sizeLimit = content.size() / 2,
              .acceptGzip = true});
  });
  EXPECT_EQ(overLimit.code, FailureCode::ReplyTooLarge) << overLimit.text;

  // The 1,000 bytes on the disk are decoded content. A range counted in the gzip stream would not
  // continue them, so acceptGzip is set here and must still have no effect.
  const fs::path partial = folder_ / "partial";
  writeFile(partial, content.substr(0, 1000));
  download({.url = server.url("/release.json"),
            .destination = partial,
            .expectedSize = content.size(),
            .acceptGzip = true});
  EXPECT_TRUE(readFile(partial) == content);
  const std::vector<TestRequest> seen = server.requests();
  // One request per download in the order above: fresh, over the limit, continued. The limit
  // failure is not followed by a second try.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].header("Accept-Encoding"), "gzip");
  EXPECT_EQ(seen[2].header("Range"), "bytes=1000-");
  EXPECT_FALSE(seen[2].hasHeader("Accept-Encoding"));
}
#endif

TEST_P(Download, RangeAnsweredWithTheWholeFileStartsOver) {
  const std::string content = makeContent(300000);
  TestHttpServer server(
      [&](const TestRequest& r) { return test::serveContent(r, content, RangeMode::Ignore); });
  const fs::path target = folder_ / "object";
  // A prefix that differs from the content shows whether any byte of the 200 body was appended.
  writeFile(target, std::string(1000, '#'));

  download({.url = server.url("/o"), .destination = target, .expectedSize = content.size()});

  EXPECT_TRUE(readFile(target) == content);
  std::vector<TestRequest> seen = server.requests();
  // The first request asks for the rest and is answered with the whole file, so it is given up and
  // a second one is sent without a range.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("Range"), "bytes=1000-");
  EXPECT_FALSE(seen[1].hasHeader("Range"));
  // Appending the full body to the old prefix would have led to a count of 301,000.
  for (uint64_t bytesDone : counts()) EXPECT_LE(bytesDone, content.size());
}

TEST_P(Download, CompleteFileNeedsNoRequest) {
  // Any request would be answered with status 500, so a needless one would make the download fail
  // as well as show up in the server's list.
  TestHttpServer server([](const TestRequest&) { return test::respond(500); });
  const fs::path target = folder_ / "object";
  // Five bytes on the disk and five expected: the size alone decides that the file is complete.
  // Whether it is the right content is a matter for the digest.
  writeFile(target, "12345");
  download({.url = server.url("/o"), .destination = target, .expectedSize = 5});
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(counts().empty());
  EXPECT_EQ(readFile(target), "12345");
}

TEST_P(Download, PartialFileLongerThanTheWholeStartsOver) {
  const std::string content = makeContent(3000);
  TestHttpServer server([&](const TestRequest& r) { return test::serveContent(r, content); });
  const fs::path target = folder_ / "object";
  // 4,000 bytes cannot be the beginning of a file of 3,000. There is nothing to ask the server
  // about, so a single request without a range replaces them.
  writeFile(target, std::string(4000, '#'));
  download({.url = server.url("/o"), .destination = target, .expectedSize = 3000});
  EXPECT_TRUE(readFile(target) == content);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(server.requests()[0].hasHeader("Range"));
}

TEST_P(Download, LimiterSlowsTheWrites) {
  // The bucket starts with 200 kB; the other 200 kB take a second at 200 kB/s.
  const std::string content = makeContent(400000);
  TestHttpServer server([&](const TestRequest& r) { return test::serveContent(r, content); });
  // The argument is the rate in bytes per second. The limiter belongs to the control, so this test
  // cannot use the fixture's.
  RunControl limited(200000);
  usePool(limited);
  auto start = std::chrono::steady_clock::now();
  downloadFile(
      {.url = server.url("/o"), .destination = folder_ / "object", .expectedSize = content.size()},
      limited);
  // Checks only the lower bound, with 50 ms of slack, so a busy machine that takes longer does not
  // fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
  EXPECT_TRUE(readFile(folder_ / "object") == content);
}

TEST_P(Download, UnknownSizeAcceptsAnyLength) {
  const std::string content = makeContent(70000);
  TestHttpServer server([&](const TestRequest&) {
    TestResponse response = test::respond(200, content);
    // A chunked answer has no Content-Length and the request names no expected size, so the end of
    // the body is the only sign that the file is complete.
    response.chunked = true;
    response.pieceSize = 10000;
    return response;
  });
  const fs::path target = folder_ / "object";
  writeFile(target, "stale content that is not resumed");
  // The stale file could pass for a partial download. With allowResume off it is overwritten and
  // no range is asked for.
  download({.url = server.url("/o"), .destination = target, .allowResume = false});
  EXPECT_TRUE(readFile(target) == content);
  EXPECT_FALSE(server.requests().at(0).hasHeader("Range"));
  ASSERT_FALSE(counts().empty());
  EXPECT_EQ(counts().back(), content.size());
}

// A body of unknown size is capped too: an endless one, one a little too long, and a partial
// file already at the cap, which cannot be the prefix of anything allowed.
TEST_P(Download, UnknownSizeStopsAtTheCap) {
  const std::string content = makeContent(70000);
  const fs::path target = folder_ / "object";
  // The content has 70,000 bytes. With 60,000 on the disk and a cap of 69,999, the missing 10,000
  // go one byte too far, although they are far below the cap by themselves. The last partial file
  // has 100 + 69,900 = 70,000 bytes, which is the cap itself.
  const struct {
    const char* why;
    bool endless;
    std::string partial;  // left by an earlier attempt
    uint64_t cap;
    FailureCode failure;
  } rows[] = {
      {"an endless body", true, "", 65536, FailureCode::ReplyTooLarge},
      {"one byte beyond the cap", false, "", content.size() - 1, FailureCode::ReplyTooLarge},
      {"exactly the cap", false, "", content.size(), FailureCode::None},
      {"a resumed body counts what is already there", false, content.substr(0, 60000),
       content.size() - 1, FailureCode::ReplyTooLarge},
      {"a partial file at the cap starts over", false,
       content.substr(0, 100) + std::string(69900, '!'), content.size(), FailureCode::None},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    TestHttpServer server([&](const TestRequest& request) {
      TestResponse response = test::serveContent(request, content);
      response.chunked = true;
      response.endless = row.endless;
      return response;
    });
    // The rows share one path, so a file from the row before would be resumed.
    fs::remove(target);
    if (!row.partial.empty()) writeFile(target, row.partial);
    // No expected size is given, which leaves sizeLimit as the only bound on the body.
    DownloadRequest request{.url = server.url("/o"), .destination = target};
    request.sizeLimit = row.cap;
    const Thrown thrown = failureOf([&] { download(request); });
    EXPECT_EQ(thrown.code, row.failure) << thrown.text;
    // The limit has to act before the write: cutting the file afterwards would let an endless body
    // fill the disk first.
    EXPECT_LE(fs::file_size(target), row.cap) << "never more on the disk than the cap";
    if (row.failure == FailureCode::None) {
      EXPECT_TRUE(readFile(target) == content);
    }
    if (row.failure == FailureCode::ReplyTooLarge) {
      EXPECT_EQ(thrown.text, "download too large for " + server.url("/o"));
    }
    server.stop();
  }
}

// A server that drips its body stays below the minimum rate: a transport failure, so that the
// object is tried again; the deadline ends a body that would take too long in all.
TEST_P(Download, SlowServerEndsTheTransfer) {
  using std::chrono::milliseconds;
  TestHttpServer server([](const TestRequest&) {
    TestResponse response = test::respond(200, std::string(1000, 'x'));
    // 4 bytes every 200 ms are about 20 bytes/s, so the 1,000 bytes would take some 50 seconds.
    // Both limits have to act long before that.
    response.pieceSize = 4;
    response.pieceDelay = milliseconds(200);
    return response;
  });
  const struct {
    const char* why;
    TransferLimits limits;
    const char* text;
  } rows[] = {
      {"minimum rate",
       {.minimumBytesPerSecond = 1024, .minimumRateWindow = milliseconds(500)},
       "Server sendet zu langsam (unter 1024 Bytes/s)"},
      {"deadline", {.totalTimeout = milliseconds(700)}, "Zeitüberschreitung"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    DownloadRequest request{.url = server.url("/o"),
                            .destination = folder_ / "object",
                            .expectedSize = 1000,
                            .limits = row.limits};
    const auto start = std::chrono::steady_clock::now();
    const Thrown thrown = failureOf([&] { download(request); });
    EXPECT_EQ(thrown.code, FailureCode::Transport);
    EXPECT_EQ(thrown.text, row.text);
    // The limits are 500 and 700 ms. Four seconds leave room for a slow machine and are still far
    // from the 50 seconds the whole body would need.
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(4000));
  }
}

TEST_P(Download, FailuresKeepWhatWasReceived) {
  const std::string content = makeContent(200000);
  // Each row names the largest file that may remain, the failure code and its detail: the HTTP
  // status, the transport's own code, or 0 where there is nothing to add.
  const struct {
    const char* why;
    std::function<TestResponse(const TestRequest&)> answer;
    uint64_t expectedSize;
    const char* errorPrefix;  // followed by the URL when it ends in "for "
    uint64_t maxFileSize;
    FailureCode code;
    int64_t detail;
  } rows[] = {
      {"body shorter than expected",
       [&](const TestRequest&) { return test::respond(200, content.substr(0, 1000)); },
       content.size(), "incomplete download for ", 1000, FailureCode::IncompleteBody, 0},
      {"body longer than expected is stopped early",
       [&](const TestRequest&) {
         // 600,000 bytes for an expected 200,000. The file may grow to the expected size but not
         // past it, so what is kept is still a prefix of the content.
         TestResponse response = test::respond(200, content + content + content);
         response.pieceSize = 16 * 1024;
         return response;
       },
       content.size(), "incomplete download for ", content.size(), FailureCode::IncompleteBody, 0},
      {"not found leaves an empty file",
       [&](const TestRequest&) { return test::respond(404, "not here"); }, 0,
       "HTTP status 404 for ", 0, FailureCode::HttpStatus, 404},
      {"server error", [&](const TestRequest&) { return test::respond(503, "busy"); }, 0,
       "HTTP status 503 for ", 0, FailureCode::HttpStatus, 503},
      {"connection dropped mid-body: the transport's code is the detail",
       [&](const TestRequest&) {
         TestResponse response = test::respond(200, content);
         response.dropAfter = 70000;
         response.pieceSize = 10000;
         return response;
       },
       content.size(), test_codes::kCutShortText, 70000, FailureCode::Transport,
       test_codes::kCutShort},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    TestHttpServer server(row.answer);
    const fs::path target = folder_ / "object";
    // Without this a row would start from the bytes the row before it left and send a range
    // request.
    fs::remove(target);
    const std::string url = server.url("/o");
    const Thrown thrown = failureOf(
        [&] { download({.url = url, .destination = target, .expectedSize = row.expectedSize}); });
    std::string expected = row.errorPrefix;
    // Texts made by the download itself end with the URL, which holds the port of this row's
    // server and can only be added here. The transport's text is compared as it stands.
    if (expected.ends_with("for ")) expected += url;
    EXPECT_EQ(thrown.text, expected);
    EXPECT_EQ(thrown.code, row.code);
    EXPECT_EQ(thrown.detail, row.detail);
    // The file exists after every one of these failures, even a 404. It is empty then, because the
    // body of an error answer is not written to it.
    ASSERT_TRUE(fs::exists(target));
    EXPECT_LE(fs::file_size(target), row.maxFileSize);
    // Whatever remains must be the beginning of the content, since a later attempt continues from
    // the length of the file without reading what is in it.
    EXPECT_TRUE(content.starts_with(readFile(target)));
  }
}

TEST_P(Download, DroppedDownloadResumesOnTheNextAttempt) {
  const std::string content = makeContent(200000);
  int calls = 0;
  TestHttpServer server([&](const TestRequest& r) {
    TestResponse response = test::serveContent(r, content);
    // Only the first answer is cut off. The second request gets everything from the offset it asks
    // for.
    if (++calls == 1) response.dropAfter = 50000;
    response.pieceSize = 10000;
    return response;
  });
  const fs::path target = folder_ / "object";
  const DownloadRequest request{
      .url = server.url("/o"), .destination = target, .expectedSize = content.size()};
  EXPECT_NE(errorOf([&] { download(request); }), "");
  // Exactly the 50,000 bytes sent before the drop are on the disk, so the next range starts there
  // and no byte is fetched twice.
  EXPECT_EQ(fs::file_size(target), 50000u);
  download(request);
  EXPECT_TRUE(readFile(target) == content);
  EXPECT_EQ(server.requests().at(1).header("Range"), "bytes=50000-");
}

// The content hash comes out of the download itself, for every way a file gets complete, and
// only when it did: handed back (contentDigest) or to the check in a worker's hash queue.
TEST_P(Download, ContentDigestOfTheWholeFile) {
  const std::string content = makeContent(300000);
  const platform::Sha256::Digest expected = platform::sha256(content);
  const struct {
    const char* why;
    std::string before;  // what the file holds before; "-" for no file
    RangeMode range;
    size_t requests;
  } rows[] = {
      {"fresh file", "-", RangeMode::Honour, 1},
      {"resumed: the kept prefix is hashed from the disk", content.substr(0, 100000),
       RangeMode::Honour, 1},
      {"complete already: hashed from the disk, no request", content, RangeMode::Honour, 0},
      {"range ignored: the prefix is dropped, so is its hash", std::string(1000, '#'),
       RangeMode::Ignore, 2},
      {"longer than the whole: started over", content + "tail", RangeMode::Honour, 1},
  };
  for (const bool viaQueue : {false, true}) {
    SCOPED_TRACE(viaQueue ? "hash queue" : "contentDigest");
    // One queue serves all rows. finish() is called after each download and the queue then takes
    // the next one, so it has to stay usable after finishing.
    FileHashQueue queue;
    // Gives the request its way to the digest; the digest is there once the queue finished.
    auto hashedBy = [&](DownloadRequest request, std::optional<platform::Sha256::Digest>& digest) {
      if (viaQueue) {
        request.hashQueue = &queue;
        // The check stores into the caller's variable through a reference and may run on a worker.
        // `digest` has to outlive queue.finish(), and reading it earlier would be a race.
        request.check = [&digest](const platform::Sha256::Digest& hash) { digest = hash; };
      } else {
        request.contentDigest = &digest;
      }
      return request;
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(row.why);
      TestHttpServer server(
          [&](const TestRequest& r) { return test::serveContent(r, content, row.range); });
      const fs::path target = folder_ / "object";
      fs::remove(target);
      // "-" means no file at all, which differs from an empty one.
      if (row.before != "-") writeFile(target, row.before);
      std::optional<platform::Sha256::Digest> digest;
      download(
          hashedBy({.url = server.url("/o"), .destination = target, .expectedSize = content.size()},
                   digest));
      // Has to come before the digest is read. On the contentDigest path nothing was queued, and
      // the call makes no difference.
      queue.finish();
      EXPECT_TRUE(readFile(target) == content);
      ASSERT_TRUE(digest.has_value());
      EXPECT_TRUE(*digest == expected);
      // The complete file needs no request and still yields its digest, while the ignored range
      // costs two.
      EXPECT_EQ(server.requests().size(), row.requests);
    }

    // 1,000 of 300,000 bytes arrive and the download fails. No digest may appear on either path,
    // since it would be the hash of a fragment.
    TestHttpServer failing(
        [&](const TestRequest&) { return test::respond(200, content.substr(0, 1000)); });
    std::optional<platform::Sha256::Digest> digest;
    fs::remove(folder_ / "object");
    EXPECT_NE(errorOf([&] {
                download(hashedBy({.url = failing.url("/o"),
                                   .destination = folder_ / "object",
                                   .expectedSize = content.size()},
                                  digest));
              }),
              "");
    queue.finish();
    EXPECT_FALSE(digest.has_value());
  }
}

TEST_P(Download, CancelAndPause) {
  FakeClock clock;
  // A rate of 0 means no bandwidth limit, so every sleep recorded by the fake clock comes from a
  // pause.
  RunControl control(0, clock);
  usePool(control);
  control.cancel();
  TestHttpServer server([](const TestRequest&) { return test::respond(200, "x"); });
  const fs::path target = folder_ / "object";
  const Thrown cancelled =
      failureOf([&] { downloadFile({.url = server.url("/o"), .destination = target}, control); });
  EXPECT_EQ(cancelled.text, "download cancelled");
  EXPECT_EQ(cancelled.code, FailureCode::Cancelled);
  EXPECT_TRUE(server.requests().empty()) << "cancelled before the start: no request";

  // Paused before the start: nothing happens until the pause ends, 150 ms later.
  RunControl paused(0, clock);
  usePool(paused);
  paused.pause();
  clock.onSleep([&](FakeClock::Duration) {
    // The callback sees the time before its own step is added. At the eighth call 140 ms have
    // passed and the pause ends, but that step still runs to its end, which gives the 160 ms
    // expected below.
    if (clock.elapsed() < std::chrono::milliseconds(140)) return;
    // Checked in the middle of the pause: afterwards nobody could tell whether the request had
    // been sent too early.
    EXPECT_TRUE(server.requests().empty());
    paused.resume();
  });
  downloadFile({.url = server.url("/o"), .destination = target}, paused);
  EXPECT_EQ(readFile(target), "x");
  // The clock is shared with the cancelled download above, so the total also shows that this one
  // did not sleep at all.
  EXPECT_EQ(clock.elapsed(), std::chrono::milliseconds(160));
  for (FakeClock::Duration step : clock.sleeps()) {
    EXPECT_EQ(step, std::chrono::milliseconds(20)) << "a download waits in quiet 20 ms steps";
  }
}

TEST_P(Download, CancelWhilePausedMidBodyEndsAtOnce) {
  FakeClock clock;
  RunControl control(0, clock);
  usePool(control);
  const std::string content = makeContent(400000);
  TestHttpServer server([&](const TestRequest&) {
    TestResponse response = test::respond(200, content);
    response.pieceSize = 16 * 1024;
    // The delay is real time and keeps the body on its way when the pause begins. Otherwise all
    // 400,000 bytes might have arrived before the cancel.
    response.pieceDelay = std::chrono::milliseconds(2);
    return response;
  });
  // Pauses once only. A piece reported after that must not start a second pause.
  bool paused = false;
  const ByteProgress pauseAfterAPart = [&](uint64_t bytesDone) {
    if (bytesDone >= 100000 && !paused) {
      paused = true;
      control.pause();
    }
  };
  // The user cancels at the start of the tenth pause step, 180 ms into the pause.
  size_t sleepsAtCancel = 0;
  clock.onSleep([&](FakeClock::Duration) {
    // The list does not contain the current sleep yet, so a size of 9 means that the tenth step is
    // just beginning.
    if (clock.sleeps().size() == 9) {
      control.cancel();
      sleepsAtCancel = 10;
    }
  });
  const fs::path target = folder_ / "object";
  const Thrown thrown = failureOf([&] {
    downloadFile({.url = server.url("/o"), .destination = target, .expectedSize = content.size()},
                 control, pauseAfterAPart);
  });
  EXPECT_EQ(thrown.text, "download cancelled");
  EXPECT_EQ(thrown.code, FailureCode::Cancelled);
  // The cancel is seen at the end of the step it arrived in: no further step of 20 ms.
  EXPECT_EQ(clock.sleeps().size(), sleepsAtCancel);
  for (FakeClock::Duration step : clock.sleeps()) EXPECT_EQ(step, std::chrono::milliseconds(20));
  // What had been reported when the pause began is on the disk, and the rest of the body is not
  // fetched any more.
  uint64_t kept = fs::file_size(target);
  EXPECT_GE(kept, 100000u);
  EXPECT_LT(kept, content.size());
}

// A server that stops sending delivers no piece, so only the transfer's own watch can see the
// cancel; without it the download would hang until the two-minute receive timeout.
TEST_P(Download, CancelWhileTheServerStallsEndsSoon) {
  if (test::runsUnderWine()) GTEST_SKIP() << test_codes::kWineWaitsForTheServer;
  const std::string content = makeContent(100000);
  TestHttpServer server([&](const TestRequest&) {
    TestResponse response = test::respond(200, content);
    response.stallAfter = 1000;
    response.stallFor = std::chrono::seconds(60);
    return response;
  });
  std::thread controller([&] {
    // Gives the download time to take in the first 1,000 bytes and reach the stall, so that the
    // cancel meets a transfer that is waiting for data.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    control_.cancel();
  });
  auto started = std::chrono::steady_clock::now();
  const Thrown thrown = failureOf([&] {
    download({.url = server.url("/o"),
              .destination = folder_ / "object",
              .expectedSize = content.size()});
  });
  // Taken before join() and stop(), so the time they need does not count as part of the download.
  auto ended = std::chrono::steady_clock::now();
  controller.join();
  server.stop();
  EXPECT_EQ(thrown.text, "download cancelled");
  EXPECT_EQ(thrown.code, FailureCode::Cancelled);
  // Ten seconds is generous for noticing a cancel, yet far below the 60 seconds of the stall, so a
  // download that merely waited for the server would fail here.
  EXPECT_LT(ended - started, std::chrono::seconds(10));
}

TEST_P(Download, DestinationThatCannotBeWritten) {
  TestHttpServer server([](const TestRequest&) { return test::respond(200, "x"); });
  // A regular file stands where the path needs a folder, so the parent of the destination can be
  // neither made nor opened.
  writeFile(folder_ / "file", "a file, not a folder");
  const fs::path target = folder_ / "file" / "object";
  const Thrown thrown =
      failureOf([&] { download({.url = server.url("/o"), .destination = target}); });
#ifdef _WIN32
  // Windows finds no such path below a file, where Linux finds a file that is no folder.
  EXPECT_EQ(thrown.text, "cannot write " + target.string() + ": No such file or directory");
  EXPECT_EQ(thrown.detail, ENOENT);
#else
  EXPECT_EQ(thrown.text, "cannot write " + target.string() + ": Not a directory");
  EXPECT_EQ(thrown.detail, ENOTDIR);
#endif
  EXPECT_EQ(thrown.code, FailureCode::FileSystem);
  // The destination is opened before anything is sent, so a path that cannot be written costs no
  // request.
  EXPECT_TRUE(server.requests().empty());
}

TEST_P(Download, TransportErrorTextsPassThrough) {
  const fs::path target = folder_ / "object";
  const Thrown thrown =
      failureOf([&] { download({.url = "http://example.org/o", .destination = target}); });
  // Compared as a whole: the download passes the transport's text on without adding the URL or
  // anything else.
  EXPECT_EQ(thrown.text,
            "Klartext-HTTP ist nur für localhost/127.0.0.1 erlaubt (HTTPS erforderlich): "
            "example.org");
  EXPECT_EQ(thrown.code, FailureCode::PolicyRefused);
}

// Sleeps of the limiter in whole milliseconds.
std::vector<int64_t> sleepMilliseconds(FakeClock& clock) {
  std::vector<int64_t> steps;
  for (FakeClock::Duration step : clock.sleeps()) {
    steps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(step).count());
  }
  return steps;
}

int64_t elapsedNanoseconds(FakeClock& clock) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock.elapsed()).count();
}

INSTANTIATE_TEST_SUITE_P(Paths, Download, ::testing::Values(Path::OwnTransfer, Path::Pooled),
                         [](const ::testing::TestParamInfo<Path>& path) {
                           // This text becomes part of the test name, where GoogleTest allows only
                           // letters, digits and underscores, and through the name part of the
                           // fixture's folder.
                           return path.param == Path::Pooled ? "Pooled" : "OwnTransfer";
                         });

TEST(BandwidthLimiter, FullBucketThenTheRate) {
  FakeClock clock;
  BandwidthLimiter limiter(1'000'000, clock);
  // Takes exactly one second's worth, which is all the bucket holds, so the next take() starts
  // from zero.
  limiter.take(1'000'000);
  EXPECT_TRUE(clock.sleeps().empty()) << "the bucket starts full";
  limiter.take(8192);
  // After one step of 5 ms there are 5,000 bytes, too few for 8,192. After the second there are
  // 10,000, so the wait ends at 10 ms.
  EXPECT_EQ(elapsedNanoseconds(clock), 10'000'000)
      << "8192 bytes at 1 MB/s need just over 8 ms, in 5 ms steps";
  for (int64_t step : sleepMilliseconds(clock)) EXPECT_EQ(step, 5);
}

TEST(BandwidthLimiter, RateHoldsOverManyPieces) {
  // In the third row a piece of 262,144 bytes is larger than the bucket of 100,000 and could never
  // be covered at once. It has to be drawn as 100,000, 100,000 and 62,144.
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
    FakeClock clock;
    BandwidthLimiter limiter(row.rate, clock);
    // Odd delays between pieces, as the network would make them.
    uint64_t total = 0;
    int i = 0;
    // Twenty seconds of fake time, long enough for the 5 ms steps to average out to within the 1 %
    // allowed below.
    while (elapsedNanoseconds(clock) < 20'000'000'000) {
      limiter.take(row.piece);
      total += row.piece;
      // Delays from 0 to 822 microseconds in turn. The time they take has to be credited to the
      // bucket, or the measured rate would fall short.
      clock.advance(std::chrono::nanoseconds((i++ % 7) * 137'000));
    }
    const double seconds = static_cast<double>(elapsedNanoseconds(clock)) / 1e9;
    // The first second's bucket is a burst.
    const double rate = static_cast<double>(total - row.rate) / seconds;
    EXPECT_NEAR(rate, static_cast<double>(row.rate), static_cast<double>(row.rate) * 0.01);
  }
}

TEST(BandwidthLimiter, IdleTimeFillsOnlyOneSecond) {
  FakeClock clock;
  BandwidthLimiter limiter(1000, clock);
  limiter.take(1000);
  // An hour at 1,000 bytes/s would earn 3.6 million bytes, but the bucket keeps 1,000. The next
  // take() empties it, and a single further byte has to wait.
  clock.advance(std::chrono::hours(1));  // an hour idle
  limiter.take(1000);
  EXPECT_TRUE(clock.sleeps().empty());
  limiter.take(1);
  EXPECT_FALSE(clock.sleeps().empty()) << "no more than one second was stored";
}

TEST(BandwidthLimiter, ZeroRateNeverWaits) {
  FakeClock clock;
  BandwidthLimiter limiter(0, clock);
  // 2^40 bytes at a rate of 0: the value means "no limit" and must neither block for good nor be
  // divided by.
  limiter.take(1ull << 40);
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST(BandwidthLimiter, SharedByThreads) {
  // Real clock: four threads drawing 2 MB in total at 4 MB/s after an empty bucket.
  BandwidthLimiter limiter(4'000'000);
  // Uses up the initial burst before the clock starts. Otherwise all four threads could draw their
  // bytes without waiting.
  limiter.take(4'000'000);
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 61; ++i) limiter.take(8192);
    });
  }
  // All threads have to be joined before the time is taken, and before the limiter they share by
  // reference goes away.
  for (std::thread& thread : threads) thread.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // 4 x 61 x 8,192 = 1,998,848 bytes need about 0.5 s at 4 MB/s, and 5 % are allowed for
  // inaccuracy. If each thread had the full rate for itself, it would be over in about 0.125 s.
  EXPECT_GE(seconds, 0.95 * 4 * 61 * 8192 / 4e6);
}

}  // namespace
}  // namespace mirel::net

// The transfer pool against real servers: many requests from many threads share as few
// connections as the protocol allows, never more than the pool was given, and start only as
// their bytes fit the pool's budget. The rules of each request on the pooled path are held by
// the client, download and redirect tests, which run every case on both paths.
#include "net/transfer_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "net/run_control.h"
#include "platform/failure.h"
#include "support/file_text.h"
#include "support/nginx_server.h"
#include "support/scratch_folder.h"
#include "support/test_http_server.h"

namespace mirel::net {
namespace {

using test::TestHttpServer;
using test::TestRequest;
using test::TestResponse;

// Each of `count` threads fetches `url(i)` through `control` and keeps what it got; the
// requests are `shape` otherwise.
std::vector<HttpResponse> fetchFromThreads(size_t count, const RunControl& control,
                                           const std::function<std::string(size_t)>& url,
                                           const HttpRequest& shape = {}) {
  std::vector<HttpResponse> responses(count);
  std::vector<std::string> bodies(count);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      HttpRequest request = shape;
      request.url = url(i);
      request.control = &control;
      sendHttpRequest(request, responses[i], [&bodies, i](const char* data, size_t length) {
        bodies[i].append(data, length);
        return true;
      });
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < count; ++i) responses[i].body = std::move(bodies[i]);
  return responses;
}

class TransferPoolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::useTestSystemStore(); }
  void TearDown() override {
    std::string error;
    installProjectCa("", error);
  }
};

TEST_F(TransferPoolTest, ManyRequestsShareOneHttp2Connection) {
  const test::TestCertificates& certs = test::testCertificates();
  std::string error;
  ASSERT_TRUE(installProjectCa(certs.projectCaPem(), error)) << error;
  test::ScratchFolder folder("pool-h2");
  constexpr size_t kFiles = 40;
  for (size_t i = 0; i < kFiles; ++i) {
    test::writeFile(folder.path() / ("f" + std::to_string(i)),
                    std::string(20000 + i, static_cast<char>('a' + i % 26)));
  }
  test::NginxServer server(folder.path(), {.identity = &certs.projectServer});
  std::unique_ptr<TransferPool> pool = makeTransferPool({.connections = 4});
  ASSERT_NE(pool, nullptr);
  RunControl control;
  control.setTransferPool(pool.get());

  const std::vector<HttpResponse> responses = fetchFromThreads(
      kFiles, control, [&](size_t i) { return server.baseUrl() + "/f" + std::to_string(i); });
  for (size_t i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(responses[i].error, "");
    EXPECT_EQ(responses[i].status, 200);
    EXPECT_TRUE(responses[i].body == std::string(20000 + i, static_cast<char>('a' + i % 26)));
  }
  const std::vector<test::AccessLogEntry> log = server.accessLog();
  ASSERT_EQ(log.size(), kFiles);
  std::set<uint64_t> connections;
  for (const test::AccessLogEntry& entry : log) {
    EXPECT_EQ(entry.protocol, "HTTP/2.0");
    connections.insert(entry.connection);
  }
  EXPECT_EQ(connections.size(), 1u) << "streams wait for the one connection, none opens its own";
}

// Requests beyond the streams of the open connections wait for a few connections once the
// server showed it speaks HTTP/2, instead of each opening one of its own up to the limit.
TEST_F(TransferPoolTest, Http2RequestsBeyondTheStreamsShareAFewConnections) {
  const test::TestCertificates& certs = test::testCertificates();
  std::string error;
  ASSERT_TRUE(installProjectCa(certs.projectCaPem(), error)) << error;
  test::ScratchFolder folder("pool-h2-few");
  constexpr size_t kFiles = 48;
  for (size_t i = 0; i < kFiles; ++i) {
    test::writeFile(folder.path() / ("f" + std::to_string(i)), std::string(200000, 'x'));
  }
  test::NginxServer server(folder.path(), {.identity = &certs.projectServer});
  std::unique_ptr<TransferPool> pool =
      makeTransferPool({.connections = 16, .streamsPerConnection = 2, .multiplexedConnections = 3});
  RunControl control;
  control.setTransferPool(pool.get());
  auto url = [&](size_t i) { return server.baseUrl() + "/f" + std::to_string(i); };
  ASSERT_EQ(fetchFromThreads(1, control, url)[0].status, 200);  // as the manifest goes first

  for (const HttpResponse& response : fetchFromThreads(kFiles, control, url)) {
    EXPECT_EQ(response.error, "");
    EXPECT_EQ(response.body.size(), 200000u);
  }
  std::set<uint64_t> connections;
  for (const test::AccessLogEntry& entry : server.accessLog()) {
    EXPECT_EQ(entry.protocol, "HTTP/2.0");
    connections.insert(entry.connection);
  }
  EXPECT_LE(connections.size(), 3u);
}

// Without HTTP/2 (the loopback test server speaks HTTP/1.1 only, also over TLS) each
// connection carries one request at a time: requests beyond the pool's connections wait.
TEST_F(TransferPoolTest, Http11ServerGetsNoMoreConnectionsThanAllowed) {
  const test::TestCertificates& certs = test::testCertificates();
  std::string error;
  ASSERT_TRUE(installProjectCa(certs.projectCaPem(), error)) << error;
  const struct {
    const char* why;
    const test::TestIdentity* identity;
    int32_t connections;
  } rows[] = {
      {"plain HTTP on loopback", nullptr, 2},
      {"HTTPS without HTTP/2", &certs.projectServer, 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    TestHttpServer server(
        [](const TestRequest& request) {
          TestResponse response = test::respond(200, "body of " + request.target);
          response.delayBeforeAnswer = std::chrono::milliseconds(50);  // all overlap
          return response;
        },
        {.identity = row.identity});
    std::unique_ptr<TransferPool> pool = makeTransferPool({.connections = row.connections});
    RunControl control;
    control.setTransferPool(pool.get());
    const std::vector<HttpResponse> responses = fetchFromThreads(
        12, control, [&](size_t i) { return server.url("/o" + std::to_string(i)); });
    for (size_t i = 0; i < responses.size(); ++i) {
      EXPECT_EQ(responses[i].error, "");
      EXPECT_EQ(responses[i].body, "body of /o" + std::to_string(i));
    }
    EXPECT_LE(server.connectionCount(), row.connections);
    EXPECT_EQ(server.requests().size(), 12u);
  }
}

// Answers after a pause and counts the requests being answered at once: with small bodies a
// transfer ends right after its answer, so the most at once is the most the pool started.
class OverlapCounter {
 public:
  TestResponse answer(const TestRequest& request, std::chrono::milliseconds pause,
                      std::string body) {
    const int now = ++inFlight_;
    for (int most = most_.load(); now > most && !most_.compare_exchange_weak(most, now);) {
    }
    std::this_thread::sleep_for(pause);
    --inFlight_;
    static_cast<void>(request);
    return test::respond(200, std::move(body));
  }
  int most() const { return most_.load(); }

 private:
  std::atomic<int> inFlight_{0};
  std::atomic<int> most_{0};
};

// Over plain HTTP a request's share is its body (expected, else the limit; unknown: two
// pieces held back) plus the pieces on their way to the sink, three at most. The budget
// decides how many run at once, and a share larger than all of it still runs, alone.
TEST_F(TransferPoolTest, RequestsStartOnlyAsTheirBytesFitTheBudget) {
  constexpr size_t kBody = 100000;
  constexpr uint64_t kPieces = 256 * 1024;
  const struct {
    const char* why;
    uint64_t bufferBytes;
    uint64_t expectedBodyBytes;
    uint64_t maxBodyBytes;
    int most;
  } rows[] = {
      {"room for all: the four overlap", 32ull << 20, kBody, 0, 4},
      {"room for two known bodies", 2 * 2 * kBody + 50000, kBody, 0, 2},
      {"the limit stands for an unknown size", 2 * 2 * kBody + 50000, 0, kBody, 2},
      {"the smaller of expected and limit", 2 * 2 * kBody + 50000, 8 * kBody, kBody, 2},
      {"unknown size and no limit: five pieces", 2 * 5 * kPieces, 0, 0, 2},
      {"a share beyond the budget runs alone", 1, kBody, 0, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    OverlapCounter overlap;
    TestHttpServer server([&](const TestRequest& request) {
      return overlap.answer(request, std::chrono::milliseconds(300), std::string(kBody, 'b'));
    });
    std::unique_ptr<TransferPool> pool = makeTransferPool({.bufferBytes = row.bufferBytes});
    RunControl control;
    control.setTransferPool(pool.get());
    HttpRequest shape;
    shape.expectedBodyBytes = row.expectedBodyBytes;
    shape.maxBodyBytes = row.maxBodyBytes;
    const std::vector<HttpResponse> responses = fetchFromThreads(
        4, control, [&](size_t i) { return server.url("/o" + std::to_string(i)); }, shape);
    for (const HttpResponse& response : responses) {
      EXPECT_EQ(response.error, "");
      EXPECT_EQ(response.body.size(), kBody);
    }
    EXPECT_EQ(overlap.most(), row.most);
  }
}

// A small request (a signature beside its manifest, whose unknown size takes the whole
// budget) starts at once; a larger one waits for the room.
TEST_F(TransferPoolTest, ASmallRequestStartsBesideOneThatTakesTheWholeBudget) {
  TestHttpServer server(
      [](const TestRequest& request) { return test::respond(200, "body of " + request.target); });
  std::unique_ptr<TransferPool> pool = makeTransferPool({.bufferBytes = 1 << 20});
  RunControl control;
  control.setTransferPool(pool.get());
  std::promise<void> letGo;
  std::shared_future<void> released = letGo.get_future().share();
  HttpResponse held;
  std::thread holder([&] {
    HttpRequest request;
    request.url = server.url("/manifest");  // no size known: more than the budget
    request.control = &control;
    sendHttpRequest(request, held, [&](const char*, size_t) {
      released.wait();
      return true;
    });
  });
  while (server.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  HttpRequest small;
  small.maxBodyBytes = 64;
  HttpRequest larger;
  larger.expectedBodyBytes = 100000;
  std::vector<HttpResponse> waited;
  std::thread waiter([&] {
    waited = fetchFromThreads(
        1, control, [&](size_t) { return server.url("/larger"); }, larger);
  });
  EXPECT_EQ(fetchFromThreads(
                1, control, [&](size_t) { return server.url("/signature"); }, small)[0]
                .body,
            "body of /signature");
  std::vector<std::string> targets;
  for (const TestRequest& request : server.requests()) targets.push_back(request.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/manifest", "/signature"}));

  letGo.set_value();
  holder.join();
  waiter.join();
  EXPECT_EQ(held.error, "");
  ASSERT_EQ(waited.size(), 1u);
  EXPECT_EQ(waited[0].body, "body of /larger");
}

// A share shrinks as its sink takes the body: the next request goes out while the last
// bytes of the one before are still being written, not a round trip after them.
TEST_F(TransferPoolTest, TheNextRequestStartsBeforeTheOneBeforeIsWrittenOut) {
  const test::TestCertificates& certs = test::testCertificates();
  std::string error;
  ASSERT_TRUE(installProjectCa(certs.projectCaPem(), error)) << error;
  test::ScratchFolder folder("pool-shrink");
  constexpr size_t kBody = 8 << 20;
  test::writeFile(folder.path() / "first", std::string(kBody, 'f'));
  test::writeFile(folder.path() / "second", std::string(kBody, 's'));
  test::NginxServer server(folder.path(), {.identity = &certs.projectServer});
  // Room for one body and a half: the second fits once the first is mostly written.
  std::unique_ptr<TransferPool> pool = makeTransferPool({.bufferBytes = kBody * 3 / 2});
  RunControl control;
  control.setTransferPool(pool.get());
  HttpRequest shape;
  shape.expectedBodyBytes = kBody;

  std::atomic<bool> firstWritten{false};
  std::atomic<bool> firstWriting{false};
  HttpResponse first;
  std::thread slow([&] {
    HttpRequest request = shape;
    request.url = server.baseUrl() + "/first";
    request.control = &control;
    sendHttpRequest(request, first, [&](const char*, size_t) {
      firstWriting = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));  // a slow disk
      return true;
    });
    firstWritten = true;
  });
  while (!firstWriting) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::atomic<bool> secondBeforeFirstWritten{false};
  HttpResponse second;
  HttpRequest request = shape;
  request.url = server.baseUrl() + "/second";
  request.control = &control;
  size_t received = 0;
  sendHttpRequest(request, second, [&](const char*, size_t length) {
    if (received == 0) secondBeforeFirstWritten = !firstWritten;
    received += length;
    return true;
  });
  slow.join();
  EXPECT_EQ(first.error, "");
  EXPECT_EQ(second.error, "");
  EXPECT_EQ(received, kBody);
  EXPECT_TRUE(secondBeforeFirstWritten);
}

// A request waiting for room is the receiver's own wait, as a pause is: its deadline and its
// minimum rate start with its transfer, and a cancel ends the wait without a request.
TEST_F(TransferPoolTest, ARequestWaitingForRoomKeepsItsDeadlineAndEndsOnCancel) {
  TestHttpServer server(
      [](const TestRequest& request) { return test::respond(200, "body of " + request.target); });
  std::unique_ptr<TransferPool> pool = makeTransferPool({.bufferBytes = 1});
  RunControl holderControl;
  holderControl.setTransferPool(pool.get());
  RunControl waiterControl;
  waiterControl.setTransferPool(pool.get());

  // The first request holds the whole budget while its sink waits.
  std::promise<void> letGo;
  std::shared_future<void> released = letGo.get_future().share();
  HttpResponse held;
  std::thread holder([&] {
    HttpRequest request;
    request.url = server.url("/held");
    request.control = &holderControl;
    sendHttpRequest(request, held, [&](const char*, size_t) {
      released.wait();
      return true;
    });
  });
  while (server.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  HttpResponse cancelled;
  std::thread waiter([&] {
    HttpRequest request;
    request.url = server.url("/cancelled");
    request.control = &waiterControl;
    sendHttpRequest(request, cancelled, [](const char*, size_t) { return true; });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  waiterControl.cancel();
  waiter.join();  // within about a second, though the budget is still taken
  EXPECT_EQ(cancelled.failure, platform::FailureCode::Cancelled) << cancelled.error;

  // A request that waits longer than its deadline and its rate window still gets its answer.
  RunControl lateControl;
  lateControl.setTransferPool(pool.get());
  HttpResponse late;
  std::thread patient([&] {
    HttpRequest request;
    request.url = server.url("/late");
    request.control = &lateControl;
    request.totalTimeout = std::chrono::milliseconds(800);
    request.minimumBytesPerSecond = 1000;
    request.minimumRateWindow = std::chrono::milliseconds(300);
    request.receiveTimeoutSeconds = 1;
    std::string body;
    sendHttpRequest(request, late, [&](const char* data, size_t length) {
      body.append(data, length);
      return true;
    });
    late.body = body;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  letGo.set_value();
  holder.join();
  patient.join();
  EXPECT_EQ(held.error, "");
  EXPECT_EQ(late.error, "");
  EXPECT_EQ(late.body, "body of /late");
  std::vector<std::string> targets;
  for (const TestRequest& request : server.requests()) targets.push_back(request.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/held", "/late"}));
}

}  // namespace
}  // namespace mirel::net

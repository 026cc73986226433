// The transfer pool against real servers: many requests from many threads share as few
// connections as the protocol allows, and never more than the pool was given. The rules of
// each request on the pooled path are held by the client, download and redirect tests,
// which run every case on both paths.
#include "net/transfer_pool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "net/run_control.h"
#include "support/file_text.h"
#include "support/nginx_server.h"
#include "support/scratch_folder.h"
#include "support/test_http_server.h"

namespace mirel::net {
namespace {

using test::TestHttpServer;
using test::TestRequest;
using test::TestResponse;

// Each of `count` threads fetches `url(i)` through `control` and keeps what it got.
std::vector<HttpResponse> fetchFromThreads(size_t count, const RunControl& control,
                                           const std::function<std::string(size_t)>& url) {
  std::vector<HttpResponse> responses(count);
  std::vector<std::string> bodies(count);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      HttpRequest request;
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

}  // namespace
}  // namespace mirel::net

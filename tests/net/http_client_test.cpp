#include "net/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/test_http_server.h"

namespace mirel::launcher {
namespace {

using test::TestHttpServer;
using test::TestRequest;
using test::TestResponse;

class HttpClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::useTestSystemStore(); }
  void TearDown() override {
    std::string error;
    installProjectCa("", error);
  }
};

TEST_F(HttpClient, StatusIsNeverJudged) {
  const struct {
    const char* why;
    int status;
    std::string body;
  } rows[] = {
      {"ordinary answer", 200, "hello"},
      {"not found with a body", 404, "no such file"},
      {"server error with a body", 500, "{\"error\":\"boom\"}"},
      {"headers and an empty body", 200, ""},
      {"no content", 204, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    TestHttpServer server([&](const TestRequest&) {
      TestResponse response;
      response.status = row.status;
      response.body = row.body;
      response.headers.emplace_back("X-Test", "1");
      return response;
    });
    HttpRequest request;
    request.url = server.url("/x");
    HttpResponse response;
    response.error = "stale";
    response.body = "stale";
    ASSERT_TRUE(sendHttpRequest(request, response)) << response.error;
    EXPECT_EQ(response.status, row.status);
    EXPECT_EQ(response.body, row.body);
    EXPECT_EQ(response.error, "");
    ASSERT_EQ(response.headers.size(), 1u);
    EXPECT_EQ(response.headers[0].first, "raw");
    EXPECT_EQ(response.headers[0].second.rfind("HTTP/1.1 " + std::to_string(row.status), 0), 0u);
    EXPECT_NE(response.headers[0].second.find("X-Test: 1\r\n"), std::string::npos);
  }
}

TEST_F(HttpClient, RequestGoesOutAsDescribed) {
  TestHttpServer server([](const TestRequest&) { return TestResponse{}; });
  HttpRequest request;
  request.method = "";
  request.url = server.url("/api/v1/thing?x=1&y=%20");
  request.headers = {{"X-First", "a"}, {"X-Second", "b"}, {"Authorization", "Bearer t"}};
  request.hasRange = true;
  request.rangeStart = 1000;
  HttpResponse response;
  ASSERT_TRUE(sendHttpRequest(request, response)) << response.error;

  std::vector<TestRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET") << "an empty method is sent as GET";
  EXPECT_EQ(seen[0].target, "/api/v1/thing?x=1&y=%20");
  EXPECT_EQ(seen[0].header("User-Agent"), "mirel-launcher/1.0");
  EXPECT_EQ(seen[0].header("Range"), "bytes=1000-");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer t");
  EXPECT_FALSE(seen[0].hasHeader("Content-Type"));
  std::vector<std::string> order;
  for (const auto& [name, value] : seen[0].headers) {
    if (name.rfind("X-", 0) == 0) order.push_back(name);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"X-First", "X-Second"}));
}

TEST_F(HttpClient, BodyAndContentTypeGoOut) {
  const struct {
    const char* why;
    const char* method;
    std::string body;
    const char* contentType;
  } rows[] = {
      {"JSON post", "POST", "{\"user\":\"a\"}", "application/json"},
      {"put with body", "PUT", std::string(300000, 'x'), "application/octet-stream"},
      {"post without body", "POST", "", ""},
      {"delete", "DELETE", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    TestHttpServer server([](const TestRequest& r) {
      TestResponse response;
      response.body = r.method + ":" + std::to_string(r.body.size());
      return response;
    });
    HttpRequest request;
    request.method = row.method;
    request.url = server.url("/upload");
    request.body = row.body;
    request.contentType = row.contentType;
    HttpResponse response;
    ASSERT_TRUE(sendHttpRequest(request, response)) << response.error;
    EXPECT_EQ(response.body, std::string(row.method) + ":" + std::to_string(row.body.size()));
    std::vector<TestRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, row.method);
    EXPECT_EQ(seen[0].body, row.body);
    EXPECT_EQ(seen[0].header("Content-Type"), row.contentType);
    EXPECT_FALSE(seen[0].hasHeader("Expect"));
  }
}

TEST_F(HttpClient, SinkGetsTheBodyInPieces) {
  std::string content(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
  TestHttpServer server([&](const TestRequest&) {
    TestResponse response;
    response.body = content;
    response.pieceSize = 1024 * 1024;
    return response;
  });
  HttpRequest request;
  request.url = server.url("/big");
  HttpResponse response;
  std::string received;
  size_t pieces = 0;
  ASSERT_TRUE(sendHttpRequest(request, response, [&](const char* data, size_t length) {
    received.append(data, length);
    ++pieces;
    return true;
  })) << response.error;
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(received == content);
  EXPECT_GT(pieces, 1u);
}

TEST_F(HttpClient, SinkStopsTheTransfer) {
  TestHttpServer server([](const TestRequest&) {
    TestResponse response;
    response.body = std::string(1 << 20, 'a');
    return response;
  });
  HttpRequest request;
  request.url = server.url("/x");
  HttpResponse response;
  EXPECT_FALSE(sendHttpRequest(request, response, [](const char*, size_t) { return false; }));
  EXPECT_EQ(response.error, "download cancelled");
  EXPECT_EQ(response.status, 200);

  struct SinkFailure {};
  EXPECT_THROW(sendHttpRequest(request, response,
                               [](const char*, size_t) -> bool { throw SinkFailure{}; }),
               SinkFailure);
  // The thread's connection state survives the exception.
  ASSERT_TRUE(sendHttpRequest(request, response)) << response.error;
  EXPECT_EQ(response.body.size(), 1u << 20);
}

TEST_F(HttpClient, TrustOutcomes) {
  const test::TestCertificates& certs = test::testCertificates();
  const char* rejected = "Zertifikat des Servers weder vom System noch von der Projekt-CA bestätigt";
  const char* tlsFailed = "TLS/Zertifikatsprüfung fehlgeschlagen";
  const struct {
    const char* why;
    const test::TestIdentity* identity;
    bool projectCa;
    bool viaLocalhost;
    const char* error;  // empty: accepted
  } rows[] = {
      {"system root, no project CA", &certs.systemServer, false, false, ""},
      {"system root wins with a project CA too", &certs.systemServer, true, false, ""},
      {"project root accepted", &certs.projectServer, true, false, ""},
      {"project root by host name", &certs.projectServer, true, true, ""},
      {"project root through an intermediate", &certs.projectChainServer, true, false, ""},
      {"project root unknown without the project CA", &certs.projectServer, false, false,
       tlsFailed},
      {"unknown root with a project CA", &certs.unknownServer, true, false, rejected},
      {"unknown root without a project CA", &certs.unknownServer, false, false, tlsFailed},
      {"project root, wrong host", &certs.otherHostServer, true, false, rejected},
      {"system root, wrong host, with a project CA", &certs.otherHostSystemServer, true, true,
       rejected},
      {"system root, wrong host", &certs.otherHostSystemServer, false, false, tlsFailed},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    std::string error;
    ASSERT_TRUE(installProjectCa(row.projectCa ? certs.projectCaPem() : "", error)) << error;
    TestHttpServer server([](const TestRequest&) { return test::respond(200, "secret"); },
                          {.identity = row.identity});
    HttpRequest request;
    request.url = row.viaLocalhost ? server.localhostUrl("/x") : server.url("/x");
    HttpResponse response;
    bool ok = sendHttpRequest(request, response);
    EXPECT_EQ(response.error, row.error);
    EXPECT_EQ(ok, std::string(row.error).empty());
    if (ok) {
      EXPECT_EQ(response.body, "secret");
    } else {
      EXPECT_TRUE(server.requests().empty()) << "nothing may be sent to a refused server";
      EXPECT_EQ(response.status, 0);
    }
  }
}

}  // namespace
}  // namespace mirel::launcher

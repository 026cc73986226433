// Redirects in the transport: chains across two servers, the limit, loops, and the transport
// and trust rules applied again at every hop.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "net/http_client.h"
#include "net/run_control.h"
#include "net/transfer_pool.h"
#include "support/test_http_server.h"

namespace mirel::net {
namespace {

using platform::FailureCode;
using test::TestHttpServer;
using test::TestRequest;
using test::TestResponse;

// A server whose answers are looked up by request target; unknown targets get 404.
class RoutedServer {
 public:
  // The handler captures this and runs for each request, so the object must stay at one address
  // while its server is up.
  explicit RoutedServer(TestHttpServer::Options options = {})
      : server_([this](const TestRequest& request) { return answer(request); }, options) {}

  // A second call for the same target replaces its answer. The map has no lock and is read while
  // requests are answered, so every test registers its routes before it sends anything.
  void route(const std::string& target, std::function<TestResponse(const TestRequest&)> answer) {
    routes_[target] = std::move(answer);
  }
  void redirect(const std::string& target, int status, const std::string& location) {
    route(target,
          [status, location](const TestRequest&) { return test::redirectTo(status, location); });
  }
  TestHttpServer& server() { return server_; }
  std::string url(const std::string& path) const { return server_.url(path); }

 private:
  TestResponse answer(const TestRequest& request) {
    // The whole target has to match, so a query string would make it a different key. Looking up
    // with find leaves the map unchanged for unknown targets.
    auto found = routes_.find(request.target);
    return found == routes_.end() ? test::respond(404) : found->second(request);
  }

  std::map<std::string, std::function<TestResponse(const TestRequest&)>> routes_;
  TestHttpServer server_;  // last: stopped before the routes go
};

// Every case runs on the calling thread's own transfer and through a transfer pool.
enum class Path { OwnTransfer, Pooled };

class HttpRedirect : public ::testing::TestWithParam<Path> {
 protected:
  static void SetUpTestSuite() { test::useTestSystemStore(); }
  // For OwnTransfer the pool stays null. A skip returns before the control is given a pool; the
  // test body is then left out, but TearDown still runs.
  void SetUp() override {
    if (GetParam() == Path::Pooled) {
      pool_ = makeTransferPool({.connections = 2});
      // A transport without a pool (WinHTTP) takes every request on its own path.
      if (!pool_) GTEST_SKIP() << "this transport has no transfer pool";
    }
    control_.setTransferPool(pool_.get());
  }
  void TearDown() override {
    std::string error;
    // Runs after every case, also those that installed no CA, and passes empty PEM text in place
    // of the test CA so that no case builds on the one before.
    installProjectCa("", error);
  }

  // The control carries the pool, so attaching it is what puts a request on the pooled path.
  // maxRedirects keeps its default here, which NotFollowedUnlessAsked depends on.
  HttpRequest newRequest() {
    HttpRequest request;
    if (GetParam() == Path::Pooled) request.control = &control_;
    return request;
  }
  HttpRequest channelRequest(const std::string& url) {
    HttpRequest request = newRequest();
    request.url = url;
    // The chain test uses up exactly these five redirects, and the error text expected in
    // RefusedHops names the same number.
    request.maxRedirects = 5;
    return request;
  }

  // Declared before control_, which holds a raw pointer to the pool: members are destroyed in
  // reverse order, so the control goes first.
  std::unique_ptr<TransferPool> pool_;
  RunControl control_;
};

TEST_P(HttpRedirect, ChainAcrossTwoServersKeepsTheRange) {
  RoutedServer first;
  RoutedServer second;
  // Every redirect status once, back and forth between the two, one relative Location.
  first.redirect("/release.json", 301, second.url("/a"));
  second.redirect("/a", 302, first.url("/b"));
  // A relative Location resolves against the address that sent it. /b was answered by the first
  // server, so /c is asked of the first server too.
  first.redirect("/b", 303, "/c");
  first.redirect("/c", 307, second.url("/d"));
  second.redirect("/d", 308, first.url("/final"));
  first.route("/final",
              [](const TestRequest& request) { return test::serveContent(request, "0123456789"); });

  HttpRequest request = channelRequest(first.url("/release.json"));
  request.hasRange = true;
  // Starting at offset 4 of the ten bytes "0123456789" leaves "456789", answered with 206 instead
  // of 200.
  request.rangeStart = 4;
  HttpResponse response;
  std::string sunk;
  ASSERT_TRUE(sendHttpRequest(request, response, [&](const char* data, size_t length) {
    sunk.append(data, length);
    return true;
  })) << response.error;
  EXPECT_EQ(response.status, 206);
  EXPECT_EQ(sunk, "456789") << "no redirect page reaches the sink";

  // The requests end up grouped by server, not in the order they were sent, so the loop below
  // checks only what must be the same at every hop. The first server saw /release.json, /b, /c and
  // /final, the second /a and /d: six requests for five redirects.
  std::vector<TestRequest> seen = first.server().requests();
  const std::vector<TestRequest> atSecond = second.server().requests();
  seen.insert(seen.end(), atSecond.begin(), atSecond.end());
  ASSERT_EQ(seen.size(), 6u);
  for (const TestRequest& hop : seen) {
    SCOPED_TRACE(hop.target);
    EXPECT_EQ(hop.header("Range"), "bytes=4-") << "the range goes with every hop";
    EXPECT_EQ(hop.method, "GET");
  }
}

TEST_P(HttpRedirect, RefusedHops) {
  const test::TestCertificates& certs = test::testCertificates();
  std::string error;
  // Without the project CA the secure server itself would be refused, and the two rows that start
  // there would fail before reaching the redirect they are about.
  ASSERT_TRUE(installProjectCa(certs.projectCaPem(), error)) << error;
  RoutedServer plain;
  RoutedServer secure({.identity = &certs.projectServer});
  RoutedServer untrusted({.identity = &certs.unknownServer});
  plain.route("/final", [](const TestRequest&) { return test::respond(200, "plain"); });
  untrusted.route("/final", [](const TestRequest&) { return test::respond(200, "untrusted"); });

  // Six redirects in a row, one more than allowed.
  for (int hop = 0; hop < 6; ++hop) {
    // Targets /six/0 to /six/5 each redirect to the next number. With five redirects allowed,
    // /six/5 is still requested, but its own redirect to /six/6 is the sixth.
    plain.redirect("/six/" + std::to_string(hop), 302, "/six/" + std::to_string(hop + 1));
  }
  plain.route("/six/6", [](const TestRequest&) { return test::respond(200, "too far"); });
  // A loop between two addresses.
  plain.redirect("/loop", 302, "/loop-back");
  // The two addresses keep pointing at each other, so only the redirect count can end the chain,
  // with the same failure as a long chain without repeats.
  plain.redirect("/loop-back", 301, "/loop");
  secure.redirect("/to-plain", 302, plain.url("/final"));
  secure.redirect("/to-untrusted", 302, untrusted.url("/final"));
  // The .invalid domain is reserved and never resolves. Expecting PolicyRefused therefore shows
  // that the rule stopped the hop, not a failed name lookup.
  plain.redirect("/to-remote", 302, "http://mirror.invalid/release.json");
  plain.redirect("/to-ftp", 302, "ftp://127.0.0.1/release.json");

  const std::string tooMany = std::string(kTooManyRedirectsText) + " (höchstens 5)";
  const struct {
    const char* why;
    std::string url;
    FailureCode failure;
    std::string error;
  } rows[] = {
      {"a sixth redirect", plain.url("/six/0"), FailureCode::TooManyRedirects, tooMany},
      {"a loop ends at the limit", plain.url("/loop"), FailureCode::TooManyRedirects, tooMany},
      {"never from HTTPS to plain HTTP, not even on loopback", secure.url("/to-plain"),
       FailureCode::PolicyRefused, kRedirectToPlainHttpText + plain.url("/final")},
      {"each hop's certificate is checked", secure.url("/to-untrusted"), FailureCode::Certificate,
       "Zertifikat des Servers weder vom System noch von der Projekt-CA bestätigt"},
      {"plain HTTP to a remote host", plain.url("/to-remote"), FailureCode::PolicyRefused,
       "Klartext-HTTP ist nur für localhost/127.0.0.1 erlaubt (HTTPS erforderlich): "
       "mirror.invalid"},
      {"a scheme other than HTTP", plain.url("/to-ftp"), FailureCode::PolicyRefused,
       "Nicht unterstütztes URL-Schema"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    HttpResponse response;
    EXPECT_FALSE(sendHttpRequest(channelRequest(row.url), response));
    EXPECT_EQ(response.failure, row.failure);
    EXPECT_EQ(response.error, row.error);
    // A redirect status did arrive before each failure, but a refused chain must not report it as
    // the status of the answer.
    EXPECT_EQ(response.status, 0);
  }
  // The servers outlive all rows, so this log covers the whole table. On the plain server, /final
  // is the target of no redirect but the one from the secure server.
  for (const TestRequest& request : plain.server().requests()) {
    EXPECT_NE(request.target, "/six/6") << "the sixth redirect is not followed";
    EXPECT_NE(request.target, "/final") << "nothing goes out in plain text after HTTPS";
  }
  // Under Wine closing the request in the sending callback does not stop it going out
  // (docs/windows.md, where Wine differs); its answer is dropped all the same.
  if (!test::runsUnderWine()) {
    EXPECT_TRUE(untrusted.server().requests().empty()) << "no request to a refused server";
  }
}

TEST_P(HttpRedirect, AllowedHopsAndWhatTheyCarry) {
  const test::TestCertificates& certs = test::testCertificates();
  std::string error;
  ASSERT_TRUE(installProjectCa(certs.projectCaPem(), error)) << error;
  RoutedServer first;
  RoutedServer second;
  RoutedServer secure({.identity = &certs.projectServer});
  // Cross-host on loopback: 127.0.0.1 to localhost is allowed in plain HTTP.
  first.redirect("/cross", 302, second.server().localhostUrl("/final"));
  first.redirect("/to-secure", 301, secure.url("/final"));
  // Both servers share the loopback address and differ in port, which is enough to make them
  // different origins and drop the credentials.
  first.redirect("/post", 303, second.url("/final"));
  first.redirect("/post-kept", 307, "/final");
  // Puts the method, body and Authorization header that reached the last hop into one line. An
  // empty body leaves two spaces, hence "GET  auth=" in the table.
  const auto echo = [](const TestRequest& request) {
    return test::respond(
        200, request.method + " " + request.body + " auth=" + request.header("Authorization"));
  };
  first.route("/final", echo);
  second.route("/final", echo);
  secure.route("/final", echo);

  const struct {
    const char* why;
    std::string url;
    std::string method;
    std::string body;
    std::string expected;
  } rows[] = {
      {"cross-host to a loopback HTTP server", first.url("/cross"), "GET", "", "GET  auth="},
      {"plain HTTP to HTTPS", first.url("/to-secure"), "GET", "", "GET  auth="},
      {"303 turns a POST into a GET; the credentials stay with the first origin",
       first.url("/post"), "POST", "secret=1", "GET  auth="},
      {"307 keeps the method, the body and, on the same origin, the credentials",
       first.url("/post-kept"), "POST", "secret=1", "POST secret=1 auth=Bearer t"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    HttpRequest request = channelRequest(row.url);
    request.method = row.method;
    request.body = row.body;
    // Sent in every row, so an empty auth= in the expected text means the header was removed on
    // the way, not that it was never set.
    request.headers.emplace_back("Authorization", "Bearer t");
    HttpResponse response;
    ASSERT_TRUE(sendHttpRequest(request, response)) << response.error;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, row.expected);
  }
}

TEST_P(HttpRedirect, NotFollowedUnlessAsked) {
  RoutedServer server;
  server.redirect("/x", 302, "/final");
  server.route("/final", [](const TestRequest&) { return test::respond(200, "final"); });
  HttpRequest request = newRequest();
  request.url = server.url("/x");
  HttpResponse response;
  ASSERT_TRUE(sendHttpRequest(request, response)) << response.error;
  // With redirects not asked for, the 302 is itself a successful answer. The single logged request
  // shows that /final was not fetched.
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(server.server().requests().size(), 1u);
}

// The limits bind the hops too: a redirect page that never ends, and a deadline that covers
// the whole chain.
TEST_P(HttpRedirect, LimitsCoverTheHops) {
  using std::chrono::milliseconds;
  RoutedServer server;
  server.route("/endless", [](const TestRequest&) {
    TestResponse response = test::redirectTo(302, "/final");
    response.body = std::string(64 * 1024, 'x');
    response.chunked = true;
    // The Location is valid and /final would answer, so the only thing wrong with this hop is that
    // its page never ends.
    response.endless = true;
    return response;
  });
  // Redirects to itself after 300 ms, so each hop stays well within the deadline and only their
  // sum exceeds it.
  server.route("/slow", [](const TestRequest&) {
    TestResponse response = test::redirectTo(302, "/slow");
    response.delayBeforeAnswer = milliseconds(300);
    return response;
  });
  server.route("/small", [](const TestRequest&) { return test::redirectTo(302, "/final"); });
  server.route("/final",
               [](const TestRequest&) { return test::respond(200, std::string(64, 's')); });

  // One response object serves all three calls, so the exact body comparison at the end would also
  // catch text left over from an earlier call.
  HttpResponse response;
  // An endless redirect page ends the call as what it is, not as an answer too large.
  EXPECT_FALSE(sendHttpRequest(channelRequest(server.url("/endless")), response));
  EXPECT_EQ(response.failure, FailureCode::RedirectTooLarge);
  EXPECT_EQ(response.error, kRedirectTooLargeText);

  HttpRequest deadline = channelRequest(server.url("/slow"));
  // Fifty redirects would take 51 × 300 ms, about 15 seconds, so the 1000 ms deadline strikes
  // first, during the fourth request. The 4000 ms bound below leaves room for a slow machine and
  // is still far from the full chain.
  deadline.maxRedirects = 50;
  deadline.totalTimeout = milliseconds(1000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(sendHttpRequest(deadline, response));
  EXPECT_EQ(response.error, "Zeitüberschreitung");
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(4000));

  // A redirect page longer than the body cap does not count against it.
  HttpRequest capped = channelRequest(server.url("/small"));
  // Exactly the length of the final body, so this also holds that a body as long as the cap is
  // accepted.
  capped.maxBodyBytes = 64;
  ASSERT_TRUE(sendHttpRequest(capped, response)) << response.error;
  EXPECT_EQ(response.body, std::string(64, 's'));
}

INSTANTIATE_TEST_SUITE_P(Paths, HttpRedirect, ::testing::Values(Path::OwnTransfer, Path::Pooled),
                         [](const ::testing::TestParamInfo<Path>& path) {
                           // Becomes the end of each test's name, as in
                           // Paths/HttpRedirect.RefusedHops/Pooled, so it may contain only
                           // letters, digits and underscores.
                           return path.param == Path::Pooled ? "Pooled" : "OwnTransfer";
                         });

}  // namespace
}  // namespace mirel::net

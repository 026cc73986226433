// The account service for launcher tests: a loopback HTTP server that speaks the service's
// endpoints with scriptable replies and records every request it got.
//
// Out of the box each endpoint gives a plausible answer: a session for the four session
// endpoints (with two worlds and the agreement not required), the agreement for "/v1/nda",
// 204 for "/v1/nda/accept", 200 for "/health"; anything else is 404. reply() replaces the
// answer of one endpoint; several replies queued for the same endpoint are given in turn, the
// last one staying.
//
//   FakeAccountService service;
//   service.reply("POST", "/v1/login", 401, R"({"error":"bad_credentials","message":"Nein"})");
//   AuthResult result = loginWithPassword(service.baseUrl(), "a", "b", "", false);
//   EXPECT_EQ(service.requestsTo("/v1/login").at(0).body, ...);
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/test_http_server.h"

namespace mirel::testing {

// A session reply body as the service sends it.
std::string sessionReplyBody(const std::string& username, const std::string& token,
                             const std::string& refreshToken);

class FakeAccountService {
 public:
  FakeAccountService();

  // "http://127.0.0.1:<port>"
  std::string baseUrl() const;

  // Queues the answer of `method path` (path without query).
  void reply(const std::string& method, const std::string& path, int status, std::string body,
             std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  void reply(const std::string& method, const std::string& path, mirel::test::TestResponse response);

  std::vector<mirel::test::TestRequest> requests() const;
  std::vector<mirel::test::TestRequest> requestsTo(const std::string& path) const;

  void stop() { server_.stop(); }

 private:
  mirel::test::TestResponse answer(const mirel::test::TestRequest& request);
  void setBuiltIn(const std::string& method, const std::string& path, int status, std::string body);

  mutable std::mutex mutex_;
  std::map<std::string, std::deque<mirel::test::TestResponse>> replies_;  // "METHOD path"
  std::set<std::string> scripted_;  // endpoints whose built-in answer was replaced
  mirel::test::TestHttpServer server_;  // last: its threads call answer()
};

}  // namespace mirel::testing

// The account service for launcher tests: a loopback HTTP server that speaks the service's
// endpoints with scriptable replies and records every request it got.
//
// Out of the box each endpoint gives a plausible answer: a session for the four session
// endpoints (with two worlds and the agreement not required), the agreement for "/v1/nda",
// 204 for "/v1/nda/accept", 200 for "/health"; anything else is 404. reply() queues an answer
// for one endpoint; queued answers are given once each, in order, and the last one given
// stays the endpoint's answer until another is queued.
//
//   FakeAccountService service;
//   service.reply("POST", "/v1/login", 401, R"({"error":"bad_credentials","message":"Nein"})");
//   AuthResult result = loginWithPassword(service.baseUrl(), "a", "b", "", false);
//   EXPECT_EQ(service.requestsTo("/v1/login").at(0).body, ...);
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/test_http_server.h"
#include "support/test_socket.h"

namespace mirel::test {

// A session reply body as the service sends it.
std::string sessionReplyBody(const std::string& username, const std::string& token,
                             const std::string& refreshToken);

// A port on 127.0.0.1 held bound but not listening while the object lives, so nothing can
// answer there: connecting is refused at once. Port 0 picks a free one.
class ClosedLoopbackPort {
 public:
  explicit ClosedLoopbackPort(uint16_t port = 0);
  ~ClosedLoopbackPort();
  ClosedLoopbackPort(const ClosedLoopbackPort&) = delete;
  ClosedLoopbackPort& operator=(const ClosedLoopbackPort&) = delete;

  bool reserved() const { return port_ != 0; }  // false when the port was in use
  uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  SocketHandle socket_ = kNoSocket;
  uint16_t port_ = 0;
};

class FakeAccountService {
 public:
  FakeAccountService();

  // "http://127.0.0.1:<port>"
  std::string baseUrl() const;

  // Queues the answer of `method path` (path without query).
  void reply(const std::string& method, const std::string& path, int status, std::string body,
             std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  void reply(const std::string& method, const std::string& path,
             mirel::test::TestResponse response);

  std::vector<mirel::test::TestRequest> requests() const;
  std::vector<mirel::test::TestRequest> requestsTo(const std::string& path) const;

 private:
  mirel::test::TestResponse answer(const mirel::test::TestRequest& request);
  void setBuiltIn(const std::string& method, const std::string& path, int status, std::string body);

  mutable std::mutex mutex_;
  struct Script {
    std::deque<mirel::test::TestResponse> pending;  // queued, not yet given
    mirel::test::TestResponse last;                 // given when nothing is pending
  };
  std::map<std::string, Script> scripts_;  // by "METHOD path"
  mirel::test::TestHttpServer server_;     // last: its threads call answer()
};

}  // namespace mirel::test

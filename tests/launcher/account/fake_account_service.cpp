/*
 * Answers requests from a table keyed by method and path, and builds the session body that tests
 * share. The constructor fills in standing answers, reply() queues others, and answer() runs on
 * the server's threads to pick one. Both sides touch scripts_, so each access holds mutex_.
 * ClosedLoopbackPort stands apart and plays a service that refuses connections.
 */
#include "launcher/account/fake_account_service.h"

#include <nlohmann/json.hpp>

namespace mirel::test {
namespace {

using mirel::test::TestRequest;
using mirel::test::TestResponse;

TestResponse jsonResponse(int status, std::string body) {
  TestResponse response = mirel::test::respond(status, std::move(body));
  // An empty body, such as that of the 204, goes out without a content type.
  if (!response.body.empty()) response.headers.push_back({"Content-Type", "application/json"});
  return response;
}

std::string key(const std::string& method, const std::string& path) { return method + " " + path; }

}  // namespace

std::string sessionReplyBody(const std::string& username, const std::string& token,
                             const std::string& refreshToken) {
  // nlohmann::json reads a list of pairs that start with strings as an object and other lists as
  // an array, so the worlds need one more level of braces. Nebelhain has no description on purpose
  // of the format: the field is optional.
  nlohmann::json reply = {
      {"token", token},
      {"username", username},
      {"refreshToken", refreshToken},
      {"expiresAt", "2030-01-01T00:00:00Z"},
      {"canUseTestChannel", false},
      {"servers",
       {{{"name", "Aschenfeld"},
         {"address", "10.0.0.5:4000"},
         {"kind", "live"},
         {"description", "Der erste Kontinent"}},
        {{"name", "Nebelhain"}, {"address", "10.0.0.6:4000"}, {"kind", "test"}}}},
      {"nda", {{"required", false}, {"version", "1"}, {"title", "Vertraulichkeit"}}},
  };
  return reply.dump();
}

ClosedLoopbackPort::ClosedLoopbackPort(uint16_t port) {
  socket_ = bindOnLoopback(port);
  // Set only after binding worked, because reserved() tells success by a port other than 0.
  if (socket_ != kNoSocket) port_ = port;
}

ClosedLoopbackPort::~ClosedLoopbackPort() {
  if (socket_ != kNoSocket) closeSocket(socket_);
}

FakeAccountService::FakeAccountService()
    : server_([this](const TestRequest& request) { return answer(request); }) {
  const std::string session = sessionReplyBody("spieler1", "tok-1", "ref-1");
  for (const char* path :
       {"/v1/login", "/v1/steam/login", "/v1/steam/link", "/v1/session/refresh"}) {
    setBuiltIn("POST", path, 200, session);
  }
  setBuiltIn("GET", "/v1/nda", 200,
             R"({"version":"1","title":"Vertraulichkeit","text":"Bitte schweigen."})");
  setBuiltIn("POST", "/v1/nda/accept", 204, "");
  setBuiltIn("GET", "/health", 200, R"({"status":"ok"})");
}

void FakeAccountService::setBuiltIn(const std::string& method, const std::string& path, int status,
                                    std::string body) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Written to last and not queued, so it never runs out, yet the first queued reply replaces it
  // for good.
  scripts_[key(method, path)].last = jsonResponse(status, std::move(body));
}

std::string FakeAccountService::baseUrl() const { return server_.url(""); }

void FakeAccountService::reply(const std::string& method, const std::string& path, int status,
                               std::string body, std::chrono::milliseconds delay) {
  TestResponse response = jsonResponse(status, std::move(body));
  response.delayBeforeAnswer = delay;
  reply(method, path, std::move(response));
}

void FakeAccountService::reply(const std::string& method, const std::string& path,
                               TestResponse response) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_[key(method, path)].pending.push_back(std::move(response));
}

std::vector<TestRequest> FakeAccountService::requests() const { return server_.requests(); }

std::vector<TestRequest> FakeAccountService::requestsTo(const std::string& path) const {
  std::vector<TestRequest> matching;
  for (const TestRequest& request : server_.requests()) {
    // Without a '?' find gives npos and substr keeps the whole target. "/v1/nda?x=1" counts as
    // "/v1/nda", whatever the method.
    if (request.target.substr(0, request.target.find('?')) == path) matching.push_back(request);
  }
  return matching;
}

TestResponse FakeAccountService::answer(const TestRequest& request) {
  const std::string path = request.target.substr(0, request.target.find('?'));
  std::lock_guard<std::mutex> lock(mutex_);
  auto entry = scripts_.find(key(request.method, path));
  if (entry == scripts_.end()) {
    return jsonResponse(404, R"({"error":"not_found","message":"Unbekannter Endpunkt"})");
  }
  Script& script = entry->second;
  // With 401 and 500 queued, the first request gets 401, the second 500 and later ones 500 again,
  // since last keeps what was given.
  if (!script.pending.empty()) {
    script.last = std::move(script.pending.front());
    script.pending.pop_front();
  }
  return script.last;
}

}  // namespace mirel::test

#include "launcher/account/account_client.h"

#include <nlohmann/json.hpp>

#include "launcher/account/outside_text.h"
#include "net/http_client.h"

namespace mirel::launcher {
namespace {

using json = nlohmann::json;

// Codes the service sends are short words; anything longer is not one.
constexpr size_t kErrorCodeLimit = 64;

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// Request bodies are compact with sorted keys (nlohmann's object order). Text that is not
// UTF-8 cannot come from the pages; should it appear, it is replaced rather than thrown.
std::string compactBody(const json& object) {
  return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

json parseReply(const std::string& body) { return json::parse(body.empty() ? "{}" : body); }

// "Keine Verbindung zu" names the host as written in the URL, port included.
std::string hostOfUrl(const std::string& url) {
  std::string host = url;
  size_t scheme = url.find("://");
  if (url.size() > 2 && scheme != std::string::npos) host = url.substr(scheme + 3);
  return host.substr(0, host.find('/'));
}

std::string connectionText(const std::string& url, const std::string& transportError) {
  return shownText("Keine Verbindung zu " + hostOfUrl(url) + " (" +
                   (transportError.empty() ? "HTTP-Anfrage fehlgeschlagen" : transportError) + ")");
}

// value() throws a type error for a present key of the wrong type, which the callers turn
// into "bad_response" as a whole.
std::string stringValue(const json& object, const char* key) {
  return object.value(key, std::string());
}

ServerInfo readServer(const json& entry) {
  ServerInfo server;
  server.name = stringValue(entry, "name");
  server.address = stringValue(entry, "address");
  server.description = stringValue(entry, "description");
  server.kind = entry.value("kind", std::string("live"));
  return server;
}

void readServers(const json& reply, SessionInfo& session) {
  auto servers = reply.find("servers");
  if (servers == reply.end() || !servers->is_array()) return;
  for (const json& entry : *servers) {
    ServerInfo server = readServer(entry);
    if (!server.name.empty() && !server.address.empty()) session.servers.push_back(server);
  }
}

void readNda(const json& reply, SessionInfo& session) {
  auto nda = reply.find("nda");
  if (nda == reply.end() || !nda->is_object()) return;
  session.ndaRequired = nda->value("required", false);
  session.ndaVersion = stringValue(*nda, "version");
  session.ndaTitle = stringValue(*nda, "title");
}

void readSession(const json& reply, SessionInfo& session) {
  session.token = reply.at("token").get<std::string>();
  session.username = stringValue(reply, "username");
  session.expiresAt = stringValue(reply, "expiresAt");
  session.refreshToken = stringValue(reply, "refreshToken");
  session.canUseTestChannel = reply.value("canUseTestChannel", false);
  readServers(reply, session);
  readNda(reply, session);
}

Outcome readFailure(int status, const std::string& body, const json& reply) {
  Outcome failure{shownText(reply.value("error", std::string(kErrorHttp)), kErrorCodeLimit),
                  shownText(reply.value("message", body))};
  // Callers decide on the code; an empty one from the service would decide nothing.
  if (failure.code.empty()) failure.code = kErrorHttp;
  if (failure.message.empty()) {
    failure.message = "Anmeldung fehlgeschlagen (" + std::to_string(status) + ")";
  }
  return failure;
}

AuthResult postForSession(const std::string& baseUrl, const std::string& path, const json& body) {
  Result<AccountReply> reply = accountRequest("POST", serviceUrl(baseUrl, path), compactBody(body));
  if (!reply.ok()) return Outcome(reply);
  return parseAuthResponse(reply.value.status, reply.value.body);
}

}  // namespace

std::string serviceUrl(const std::string& baseUrl, const std::string& path) {
  size_t end = baseUrl.find_last_not_of("/\\");
  return (end == std::string::npos ? std::string() : baseUrl.substr(0, end + 1)) + path;
}

Result<AccountReply> accountRequest(const std::string& method, const std::string& url,
                                    const std::string& body, const AccountCallLimits& limits) {
  net::HttpRequest request;
  request.method = method;
  request.url = url;
  request.body = body;
  request.headers = {{"Accept", "application/json"}};
  if (!body.empty() || method == "POST" || method == "PUT" || method == "DELETE") {
    request.contentType = "application/json";
  }
  request.connectTimeoutSeconds = limits.connectTimeoutSeconds;
  request.receiveTimeoutSeconds = limits.receiveTimeoutSeconds;
  request.totalTimeout = limits.totalTimeout;
  request.maxBodyBytes = limits.maxReplyBytes;
  net::HttpResponse response;
  if (!sendHttpRequest(request, response))
    return Outcome{kErrorNetwork, connectionText(url, response.error)};
  return AccountReply{response.status, std::move(response.body)};
}

AuthResult parseAuthResponse(int status, const std::string& body) {
  try {
    json reply = parseReply(body);
    if (!isSuccess(status) || !reply.is_object() || !reply.contains("token")) {
      return readFailure(status, body, reply);
    }
    SessionInfo session;
    readSession(reply, session);
    return session;
  } catch (const json::exception& failure) {
    return Outcome{kErrorBadResponse, shownText(failure.what())};
  }
}

AuthResult loginWithPassword(const std::string& baseUrl, const std::string& username,
                             const std::string& password, const std::string& totp, bool remember) {
  json body = {{"username", username}, {"password", password}, {"remember", remember}};
  if (!totp.empty()) body["totp"] = totp;
  return postForSession(baseUrl, "/v1/login", body);
}

AuthResult loginWithSteamTicket(const std::string& baseUrl, const std::string& ticketHex) {
  AuthResult result = postForSession(baseUrl, "/v1/steam/login", {{"ticket", ticketHex}});
  if (result.ok()) result.value.viaSteam = true;
  return result;
}

AuthResult linkSteamAccount(const std::string& baseUrl, const std::string& ticketHex,
                            const std::string& username, const std::string& password,
                            const std::string& totp) {
  json body = {{"ticket", ticketHex}, {"username", username}, {"password", password}};
  if (!totp.empty()) body["totp"] = totp;
  return postForSession(baseUrl, "/v1/steam/link", body);
}

AuthResult refreshSession(const std::string& baseUrl, const std::string& refreshToken) {
  if (refreshToken.empty()) {
    return Outcome{kErrorNoRefresh, "Anmeldung abgelaufen, bitte neu anmelden."};
  }
  return postForSession(baseUrl, "/v1/session/refresh", {{"refreshToken", refreshToken}});
}

Result<NdaDocument> fetchNda(const std::string& baseUrl) {
  Result<AccountReply> reply = accountRequest("GET", serviceUrl(baseUrl, "/v1/nda"), "");
  if (!reply.ok()) return Outcome(reply);
  const int status = reply.value.status;
  try {
    json document = parseReply(reply.value.body);
    if (!isSuccess(status)) {
      return Outcome{kErrorHttp,
                     shownText(document.value("message", "Vereinbarung nicht abrufbar (" +
                                                             std::to_string(status) + ")"))};
    }
    return NdaDocument{stringValue(document, "version"), stringValue(document, "title"),
                       stringValue(document, "text")};
  } catch (const json::exception& failure) {
    return Outcome{kErrorBadResponse, shownText(failure.what())};
  }
}

Outcome acceptNda(const std::string& baseUrl, const std::string& refreshToken,
                  const std::string& version) {
  json request = {{"refreshToken", refreshToken}, {"version", version}};
  Result<AccountReply> reply =
      accountRequest("POST", serviceUrl(baseUrl, "/v1/nda/accept"), compactBody(request));
  if (!reply.ok()) return Outcome(reply);
  const int status = reply.value.status;
  if (isSuccess(status)) return {};
  const std::string fallback = "Zustimmung nicht gespeichert (" + std::to_string(status) + ")";
  try {
    return Outcome{kErrorHttp, shownText(parseReply(reply.value.body).value("message", fallback))};
  } catch (const json::exception&) {
    return Outcome{kErrorHttp, fallback};
  }
}

ServerInfo resolveServer(const SessionInfo& session, const std::string& name) {
  for (const ServerInfo& server : session.servers) {
    if (server.name == name) return server;
  }
  if (!session.servers.empty()) return session.servers.front();
  return ServerInfo();
}

}  // namespace mirel::launcher

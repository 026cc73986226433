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

void readFailure(int status, const std::string& body, const json& reply, AuthResult& result) {
  result.error = shownText(reply.value("error", std::string(kErrorHttp)), kErrorCodeLimit);
  // Callers decide on the code; an empty one from the service would decide nothing.
  if (result.error.empty()) result.error = kErrorHttp;
  result.message = shownText(reply.value("message", body));
  if (result.message.empty()) {
    result.message = "Anmeldung fehlgeschlagen (" + std::to_string(status) + ")";
  }
}

AuthResult postForSession(const std::string& baseUrl, const std::string& path, const json& body) {
  const std::string url = serviceUrl(baseUrl, path);
  int status = 0;
  std::string reply, error;
  if (!accountRequest("POST", url, compactBody(body), status, reply, error)) {
    AuthResult result;
    result.error = kErrorNetwork;
    result.message = error;
    return result;
  }
  return parseAuthResponse(status, reply);
}

}  // namespace

std::string serviceUrl(const std::string& baseUrl, const std::string& path) {
  size_t end = baseUrl.find_last_not_of("/\\");
  return (end == std::string::npos ? std::string() : baseUrl.substr(0, end + 1)) + path;
}

bool accountRequest(const std::string& method, const std::string& url, const std::string& body,
                    int& status, std::string& responseBody, std::string& error,
                    const AccountCallLimits& limits) {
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
  if (!sendHttpRequest(request, response)) {
    error = connectionText(url, response.error);
    return false;
  }
  status = response.status;
  responseBody = std::move(response.body);
  return true;
}

AuthResult parseAuthResponse(int status, const std::string& body) {
  AuthResult result;
  try {
    json reply = parseReply(body);
    if (isSuccess(status) && reply.is_object() && reply.contains("token")) {
      result.ok = true;
      readSession(reply, result.session);
    } else {
      readFailure(status, body, reply, result);
    }
  } catch (const json::exception& failure) {
    result = AuthResult();
    result.error = kErrorBadResponse;
    result.message = shownText(failure.what());
  }
  return result;
}

AuthResult loginWithPassword(const std::string& baseUrl, const std::string& username,
                             const std::string& password, const std::string& totp, bool remember) {
  json body = {{"username", username}, {"password", password}, {"remember", remember}};
  if (!totp.empty()) body["totp"] = totp;
  return postForSession(baseUrl, "/v1/login", body);
}

AuthResult loginWithSteamTicket(const std::string& baseUrl, const std::string& ticketHex) {
  AuthResult result = postForSession(baseUrl, "/v1/steam/login", {{"ticket", ticketHex}});
  if (result.ok) result.session.viaSteam = true;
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
    AuthResult result;
    result.error = kErrorNoRefresh;
    result.message = "Anmeldung abgelaufen, bitte neu anmelden.";
    return result;
  }
  return postForSession(baseUrl, "/v1/session/refresh", {{"refreshToken", refreshToken}});
}

bool fetchNda(const std::string& baseUrl, NdaDocument& out, std::string& error) {
  int status = 0;
  std::string body;
  if (!accountRequest("GET", serviceUrl(baseUrl, "/v1/nda"), "", status, body, error)) {
    return false;
  }
  try {
    json reply = parseReply(body);
    if (!isSuccess(status)) {
      error = shownText(
          reply.value("message", "Vereinbarung nicht abrufbar (" + std::to_string(status) + ")"));
      return false;
    }
    NdaDocument document;
    document.version = stringValue(reply, "version");
    document.title = stringValue(reply, "title");
    document.text = stringValue(reply, "text");
    out = std::move(document);
    return true;
  } catch (const json::exception& failure) {
    error = shownText(failure.what());
    return false;
  }
}

bool acceptNda(const std::string& baseUrl, const std::string& refreshToken,
               const std::string& version, std::string& error) {
  int status = 0;
  std::string body;
  json request = {{"refreshToken", refreshToken}, {"version", version}};
  if (!accountRequest("POST", serviceUrl(baseUrl, "/v1/nda/accept"), compactBody(request), status,
                      body, error)) {
    return false;
  }
  if (isSuccess(status)) return true;
  const std::string fallback = "Zustimmung nicht gespeichert (" + std::to_string(status) + ")";
  try {
    error = shownText(parseReply(body).value("message", fallback));
  } catch (const json::exception&) {
    error = fallback;
  }
  return false;
}

ServerInfo resolveServer(const SessionInfo& session, const std::string& name) {
  for (const ServerInfo& server : session.servers) {
    if (server.name == name) return server;
  }
  if (!session.servers.empty()) return session.servers.front();
  return ServerInfo();
}

}  // namespace mirel::launcher

// Client of the game's account service: JSON over HTTP(S) below the base URL of the setting
// accountServiceUrl.
//
// Signs players in (password with optional one-time code, Steam ticket), links Steam
// accounts, refreshes sessions, and fetches and accepts the confidentiality agreement. Every
// operation blocks its calling thread (15 s to connect, 30 s idle while sending or receiving,
// 45 s for the whole call; replies above 1 MiB are refused) and returns a result; none
// touches the UI and none keeps state between calls, so any thread may call them. The
// controller holds the sessions they produce. Texts that reach the player from the service
// (its messages, its raw body, the JSON library's report about it) are bounded and cleaned
// (outside_text.h).
//
//   AuthResult result = loginWithPassword("https://login.example", "spieler", "geheim", "", true);
//   if (!result.ok()) return;  // result.code for the page, result.message its German text
//   SessionInfo session = result.value;
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/errors.h"

namespace mirel::launcher {

// One game world the account may enter.
struct ServerInfo {
  std::string name;
  std::string address;        // host and port as the service sent it; handed to the client as is
  std::string kind = "live";  // "test" marks a test world
  std::string description;
};

// The signed-in session.
struct SessionInfo {
  std::string username;
  std::string token;         // handed to the game client through the session file
  std::string refreshToken;  // may be empty; refresh, agreement acceptance, remembered sign-in
  std::string expiresAt;     // opaque, passed on as sent
  bool canUseTestChannel = false;
  bool viaSteam = false;            // obtained by Steam sign-in or link; kept across refreshes
  std::vector<ServerInfo> servers;  // in the service's order
  bool ndaRequired = false;
  std::string ndaVersion;
  std::string ndaTitle;
  // Launcher side only: "Angemeldet bleiben" was asked for, but the sign-in could not be kept
  // (no keyring to protect it with); the name alone is remembered.
  bool rememberFailed = false;
};

// Outcome of a session-producing call: the session, or a failure whose code is one of the
// client's own below or the service's own code (never empty).
using AuthResult = Result<SessionInfo>;

// The confidentiality agreement.
struct NdaDocument {
  std::string version;
  std::string title;
  std::string text;
};

// Error codes this client produces itself (the service's own codes pass through unchanged).
inline constexpr const char kErrorNetwork[] = "network";
inline constexpr const char kErrorNoRefresh[] = "no_refresh";
inline constexpr const char kErrorBadResponse[] = "bad_response";
inline constexpr const char kErrorHttp[] = "http_error";

// The limits of one exchange with the service. A reply that exceeds the size or a call that
// exceeds the time ends as a network failure ("Keine Verbindung zu …").
struct AccountCallLimits {
  int32_t connectTimeoutSeconds = 15;
  int32_t receiveTimeoutSeconds = 30;  // idle while sending or receiving
  std::chrono::milliseconds totalTimeout{45'000};
  uint64_t maxReplyBytes = 1024 * 1024;  // no real reply comes near it
};

// The base URL without trailing "/" or "\" characters, then `path` (which starts with "/").
std::string serviceUrl(const std::string& baseUrl, const std::string& path);

// What one exchange with the service brought back, whatever the status.
struct AccountReply {
  int status = 0;
  std::string body;
};

// One exchange with the service: "Accept: application/json", the JSON content type for a
// body or a POST/PUT/DELETE, the limits above. The reply when an HTTP exchange completed;
// else kErrorNetwork with "Keine Verbindung zu <host[:port]> (<transport text>)".
Result<AccountReply> accountRequest(const std::string& method, const std::string& url,
                                    const std::string& body,
                                    const AccountCallLimits& limits = AccountCallLimits());

// Reads the reply of a session endpoint ("/v1/login", "/v1/steam/login", "/v1/steam/link",
// "/v1/session/refresh"). The failure's code and message are bounded and cleaned
// (outside_text.h), whatever the body holds. Pure; never throws.
AuthResult parseAuthResponse(int status, const std::string& body);

// POST "/v1/login". An empty one-time code is left out of the request.
AuthResult loginWithPassword(const std::string& baseUrl, const std::string& username,
                             const std::string& password, const std::string& totp, bool remember);

// POST "/v1/steam/login" with the ticket in lower-case hex; on success session.viaSteam is set.
AuthResult loginWithSteamTicket(const std::string& baseUrl, const std::string& ticketHex);

// POST "/v1/steam/link". The caller marks the session viaSteam.
AuthResult linkSteamAccount(const std::string& baseUrl, const std::string& ticketHex,
                            const std::string& username, const std::string& password,
                            const std::string& totp);

// POST "/v1/session/refresh". An empty refresh token fails at once with "no_refresh".
AuthResult refreshSession(const std::string& baseUrl, const std::string& refreshToken);

// GET "/v1/nda". The agreement, else kErrorNetwork, kErrorHttp (the service's message or
// "Vereinbarung nicht abrufbar (<status>)") or kErrorBadResponse, each with a German text.
Result<NdaDocument> fetchNda(const std::string& baseUrl);

// POST "/v1/nda/accept" with the session's refresh token as credential. Fails as fetchNda
// does ("Zustimmung nicht gespeichert (<status>)" when the service gives no message).
Outcome acceptNda(const std::string& baseUrl, const std::string& refreshToken,
                  const std::string& version);

// The world named `name` (byte for byte), else the session's first world, else an empty
// world of kind "live".
ServerInfo resolveServer(const SessionInfo& session, const std::string& name);

}  // namespace mirel::launcher

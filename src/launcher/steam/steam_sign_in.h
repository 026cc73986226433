// Signing in with Steam and linking a password account to Steam: a web-API ticket for the
// identity "vmq-login", handed to the account service, then given back to Steam.
//
// Both run as the launcher's background task (one at a time) and block it: up to 15 s for
// the ticket, then the account service's own time-outs. They return the session or a code
// with a German text; the caller makes the session the signed-in one and reports failures as
// error events under the returned code. Neither changes the setting steamLinked, and nothing
// is stored for a remembered sign-in.
//
//   SteamSignInResult result = signInWithSteam(processSteamClient(), settings.accountServiceUrl);
//   if (result.ok) controller.setSession(result.session);
//   else if (result.code == kSteamNotLinked) { showSteamPage(); error(result.code, result.message); }
#pragma once

#include <string>

#include "launcher/account/account_client.h"
#include "launcher/steam/steam.h"

namespace mirel::launcher {

inline constexpr const char kSteamTicketIdentity[] = "vmq-login";
inline constexpr int kSteamTicketTimeoutMs = 15000;

// Error codes of the pages.
inline constexpr const char kSteamNotLinked[] = "steam_not_linked";
inline constexpr const char kSteamLoginFailed[] = "steam_login_failed";
inline constexpr const char kSteamLinkFailed[] = "steam_link_failed";

struct SteamSignInResult {
  bool ok = false;
  SessionInfo session;  // with viaSteam set; meaningful only when ok
  std::string code;     // kSteamNotLinked, kSteamLoginFailed or kSteamLinkFailed
  std::string message;  // German text (for steam_not_linked: "steam_not_linked: " + the service's)
};

// "steamLogin": ticket, loginWithSteamTicket, ticket cancelled whatever the outcome.
SteamSignInResult signInWithSteam(steam::SteamClient& steam, const std::string& accountServiceUrl);

// "steamLink": ticket, linkSteamAccount with the password account, ticket cancelled.
SteamSignInResult linkWithSteam(steam::SteamClient& steam, const std::string& accountServiceUrl,
                                const std::string& username, const std::string& password,
                                const std::string& totp);

}  // namespace mirel::launcher

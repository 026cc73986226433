// Signing in with Steam and linking a password account to Steam: a web-API ticket for the
// identity "vmq-login", handed to the account service, then given back to Steam.
//
// Both run as the launcher's background task (one at a time) and block it: up to 15 s for
// the ticket, then the account service's own time-outs. They return the session or a code
// with a German text; the caller makes the session the signed-in one and reports failures as
// error events under the returned code. Neither changes the setting steamLinked, and nothing
// is stored for a remembered sign-in.
//
//   AuthResult result = signInWithSteam(steam::processSteamClient(), "https://login.example");
//   if (result.ok()) {
//     SessionInfo session = result.value;  // the signed-in one now
//   } else if (result.code == kSteamNotLinked.code) {
//     // the Steam page offers to link an account; result.message is its German text
//   }
#pragma once

#include <string>

#include "launcher/account/account_client.h"
#include "launcher/errors.h"
#include "launcher/steam/steam.h"

namespace mirel::launcher {

inline constexpr const char kSteamTicketIdentity[] = "vmq-login";
inline constexpr int kSteamTicketTimeoutMs = 15000;

// Both return an AuthResult: the session with viaSteam set when ok, else `code` is one of the
// codes of launcher/errors.h and `message` the German text of Steam or the service.

// "steamLogin": ticket, loginWithSteamTicket, ticket cancelled whatever the outcome. The
// service's "steam_not_linked" stays kSteamNotLinked, every other failure is
// kSteamLoginFailed.
AuthResult signInWithSteam(steam::SteamClient& steam, const std::string& accountServiceUrl);

// "steamLink": ticket, linkSteamAccount with the password account, ticket cancelled; every
// failure is kSteamLinkFailed.
AuthResult linkWithSteam(steam::SteamClient& steam, const std::string& accountServiceUrl,
                         const std::string& username, const std::string& password,
                         const std::string& totp);

}  // namespace mirel::launcher

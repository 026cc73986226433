#include "launcher/steam/steam_sign_in.h"

namespace mirel::launcher {
namespace {

// Steam's or the service's text as it is, even an empty one.
AuthResult failedWith(const LauncherError& error, std::string message) {
  return Outcome{error.code, std::move(message)};
}

AuthResult signedIn(SessionInfo session) {
  session.viaSteam = true;
  return session;
}

}  // namespace

AuthResult signInWithSteam(steam::SteamClient& steam, const std::string& accountServiceUrl) {
  const Result<steam::WebApiTicket> ticket =
      steam.getWebApiTicket(kSteamTicketIdentity, kSteamTicketTimeoutMs);
  if (!ticket.ok()) return failedWith(kSteamLoginFailed, ticket.message);
  AuthResult auth = loginWithSteamTicket(accountServiceUrl, ticket.value.hex);
  steam.cancelWebApiTicket(ticket.value.handle);
  if (auth.ok()) return signedIn(std::move(auth.value));
  if (auth.code == kSteamNotLinked.code) return failedWith(kSteamNotLinked, auth.message);
  return failedWith(kSteamLoginFailed, auth.message);
}

AuthResult linkWithSteam(steam::SteamClient& steam, const std::string& accountServiceUrl,
                         const std::string& username, const std::string& password,
                         const std::string& totp) {
  const Result<steam::WebApiTicket> ticket =
      steam.getWebApiTicket(kSteamTicketIdentity, kSteamTicketTimeoutMs);
  if (!ticket.ok()) return failedWith(kSteamLinkFailed, ticket.message);
  AuthResult auth = linkSteamAccount(accountServiceUrl, ticket.value.hex, username, password, totp);
  steam.cancelWebApiTicket(ticket.value.handle);
  if (auth.ok()) return signedIn(std::move(auth.value));
  return failedWith(kSteamLinkFailed, auth.message);
}

}  // namespace mirel::launcher

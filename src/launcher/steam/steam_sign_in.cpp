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
  std::string ticketHex;
  uint32_t handle = 0;
  steam::SteamFailure failure;
  if (!steam.getWebApiTicket(kSteamTicketIdentity, ticketHex, handle, failure,
                             kSteamTicketTimeoutMs)) {
    return failedWith(kSteamLoginFailed, failure.text);
  }
  AuthResult auth = loginWithSteamTicket(accountServiceUrl, ticketHex);
  steam.cancelWebApiTicket(handle);
  if (auth.ok()) return signedIn(std::move(auth.value));
  if (auth.code == kSteamNotLinked.code) return failedWith(kSteamNotLinked, auth.message);
  return failedWith(kSteamLoginFailed, auth.message);
}

AuthResult linkWithSteam(steam::SteamClient& steam, const std::string& accountServiceUrl,
                         const std::string& username, const std::string& password,
                         const std::string& totp) {
  std::string ticketHex;
  uint32_t handle = 0;
  steam::SteamFailure failure;
  if (!steam.getWebApiTicket(kSteamTicketIdentity, ticketHex, handle, failure,
                             kSteamTicketTimeoutMs)) {
    return failedWith(kSteamLinkFailed, failure.text);
  }
  AuthResult auth = linkSteamAccount(accountServiceUrl, ticketHex, username, password, totp);
  steam.cancelWebApiTicket(handle);
  if (auth.ok()) return signedIn(std::move(auth.value));
  return failedWith(kSteamLinkFailed, auth.message);
}

}  // namespace mirel::launcher

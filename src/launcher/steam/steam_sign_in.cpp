#include "launcher/steam/steam_sign_in.h"

namespace mirel::launcher {
namespace {

AuthResult failedWith(const LauncherError& error, std::string message) {
  AuthResult result;
  result.error = error.code;
  result.message = std::move(message);
  return result;
}

AuthResult signedIn(SessionInfo session) {
  AuthResult result;
  result.ok = true;
  result.session = std::move(session);
  result.session.viaSteam = true;
  return result;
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
  if (auth.ok) return signedIn(std::move(auth.session));
  if (auth.error == kSteamNotLinked.code) return failedWith(kSteamNotLinked, auth.message);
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
  if (auth.ok) return signedIn(std::move(auth.session));
  return failedWith(kSteamLinkFailed, auth.message);
}

}  // namespace mirel::launcher

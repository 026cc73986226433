#include "launcher/steam/steam_sign_in.h"

namespace mirel::launcher {
namespace {

AuthResult failed(const char* code, std::string message) {
  AuthResult result;
  result.error = code;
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
    return failed(kSignInSteamLoginFailed, failure.text);
  }
  AuthResult auth = loginWithSteamTicket(accountServiceUrl, ticketHex);
  steam.cancelWebApiTicket(handle);
  if (auth.ok) return signedIn(std::move(auth.session));
  if (auth.error == kSignInSteamNotLinked) return failed(kSignInSteamNotLinked, auth.message);
  return failed(kSignInSteamLoginFailed, auth.message);
}

AuthResult linkWithSteam(steam::SteamClient& steam, const std::string& accountServiceUrl,
                         const std::string& username, const std::string& password,
                         const std::string& totp) {
  std::string ticketHex;
  uint32_t handle = 0;
  steam::SteamFailure failure;
  if (!steam.getWebApiTicket(kSteamTicketIdentity, ticketHex, handle, failure,
                             kSteamTicketTimeoutMs)) {
    return failed(kSignInSteamLinkFailed, failure.text);
  }
  AuthResult auth = linkSteamAccount(accountServiceUrl, ticketHex, username, password, totp);
  steam.cancelWebApiTicket(handle);
  if (auth.ok) return signedIn(std::move(auth.session));
  return failed(kSignInSteamLinkFailed, auth.message);
}

}  // namespace mirel::launcher

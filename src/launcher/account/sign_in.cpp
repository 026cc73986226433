#include "launcher/account/sign_in.h"

#include "launcher/account/session_store.h"

namespace mirel::launcher {
namespace {

SessionInfo demoSession(const std::string& username, bool remember) {
  SessionInfo session;
  session.username = username.empty() ? "demo" : username;
  session.token = "mock-grant";
  session.canUseTestChannel = true;
  if (remember) session.refreshToken = "mock-renewal";
  return session;
}

}  // namespace

Result<SessionInfo> signInWithPassword(const std::string& accountServiceUrl,
                                       const std::string& username, const std::string& password,
                                       const std::string& totp, bool remember, bool demoMode) {
  SessionInfo session;
  if (demoMode) {
    session = demoSession(username, remember);
  } else {
    AuthResult result = loginWithPassword(accountServiceUrl, username, password, totp, remember);
    if (!result.ok()) return failed(kLoginFailed, result.message);
    session = std::move(result.value);
  }
  if (remember) {
    session.rememberFailed = !saveRememberedLogin(session.username, session.refreshToken);
  } else if (!demoMode) {
    clearRememberedLogin();
  }
  return session;
}

Result<SessionInfo> refreshBeforePlay(const std::string& accountServiceUrl, bool demoMode,
                                      const SessionInfo& session) {
  if (demoMode) return session;
  AuthResult result = refreshSession(accountServiceUrl, session.refreshToken);
  if (!result.ok()) return failed(kSessionExpired, result.message);
  result.value.viaSteam = session.viaSteam;
  return result;
}

Outcome acceptNdaForSession(const std::string& accountServiceUrl, bool demoMode,
                            const SessionInfo& session, const std::string& version) {
  if (demoMode) return {};
  Outcome accepted = acceptNda(accountServiceUrl, session.refreshToken, version);
  if (accepted.ok()) return accepted;
  return failed(kNdaFailed, std::move(accepted.message));
}

std::optional<std::string> beginSessionRestore(bool& restoreAttempted, bool demoMode,
                                               bool signedIn) {
  if (restoreAttempted || demoMode || signedIn) return std::nullopt;
  restoreAttempted = true;
  std::optional<RememberedLogin> login = loadRememberedLogin();
  if (!login || login->refreshToken.empty()) return std::nullopt;
  return login->refreshToken;
}

AuthResult restoreRememberedSession(const std::string& accountServiceUrl,
                                    const std::string& refreshToken) {
  AuthResult result = refreshSession(accountServiceUrl, refreshToken);
  if (!result.ok() && result.code != kErrorNetwork) clearRememberedLogin();
  return result;
}

}  // namespace mirel::launcher

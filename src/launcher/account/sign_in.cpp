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

bool signInWithPassword(const std::string& accountServiceUrl, const std::string& username,
                        const std::string& password, const std::string& totp, bool remember,
                        bool demoMode, SessionInfo& session, std::string& error) {
  if (demoMode) {
    session = demoSession(username, remember);
    if (remember)
      session.rememberFailed = !saveRememberedLogin(session.username, session.refreshToken);
    return true;
  }
  AuthResult result = loginWithPassword(accountServiceUrl, username, password, totp, remember);
  if (!result.ok) {
    error = result.message;
    return false;
  }
  session = std::move(result.session);
  if (remember) {
    session.rememberFailed = !saveRememberedLogin(session.username, session.refreshToken);
  } else {
    clearRememberedLogin();
  }
  return true;
}

bool refreshBeforePlay(const std::string& accountServiceUrl, bool demoMode, SessionInfo& session,
                       std::string& error) {
  if (demoMode) return true;
  AuthResult result = refreshSession(accountServiceUrl, session.refreshToken);
  if (!result.ok) {
    error = result.message;
    return false;
  }
  const bool viaSteam = session.viaSteam;
  session = std::move(result.session);
  session.viaSteam = viaSteam;
  return true;
}

bool acceptNdaForSession(const std::string& accountServiceUrl, bool demoMode,
                         const SessionInfo& session, const std::string& version,
                         std::string& error) {
  if (demoMode) return true;
  return acceptNda(accountServiceUrl, session.refreshToken, version, error);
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
  if (!result.ok && result.error != kErrorNetwork) clearRememberedLogin();
  return result;
}

}  // namespace mirel::launcher

// The account steps the controller's callbacks and the start-up restore perform: password
// sign-in with the remembered sign-in kept or forgotten, the refresh before play, accepting
// the agreement, and restoring a remembered session at start-up.
//
// Each function blocks on the account service (see account_client.h) and is called on the
// thread the controller runs it on: sign-in and restore on the background task, the refresh
// on the play thread. In demo mode no request is made.
//
//   bool restoreAttempted = false;  // the launcher's, UI thread
//   // UI thread, on the pages' "ready":
//   if (auto token = beginSessionRestore(restoreAttempted, false, false)) {
//     // on the background task:
//     AuthResult restored = restoreRememberedSession("https://login.example", *token);
//   }
#pragma once

#include <optional>
#include <string>

#include "launcher/account/account_client.h"

namespace mirel::launcher {

// The sign-in callback. Demo mode: a local session ("demo" when the name is empty, token
// "mock-grant", test channel allowed, refresh token "mock-renewal" only with remember),
// saved when remember is set. Otherwise loginWithPassword; on success the remembered sign-in
// is saved with remember (a failure to save is ignored) and forgotten without it. The session,
// else kLoginFailed with the service's message.
Result<SessionInfo> signInWithPassword(const std::string& accountServiceUrl,
                                       const std::string& username, const std::string& password,
                                       const std::string& totp, bool remember, bool demoMode);

// The refresh before play: `session` as it is in demo mode; otherwise refreshSession with the
// session's refresh token, giving the new session with the old one's viaSteam. Else
// kSessionExpired with the service's message.
Result<SessionInfo> refreshBeforePlay(const std::string& accountServiceUrl, bool demoMode,
                                      const SessionInfo& session);

// Accepting the agreement: done at once in demo mode; otherwise acceptNda with the session's
// refresh token, a failure as kNdaFailed with its text.
Outcome acceptNdaForSession(const std::string& accountServiceUrl, bool demoMode,
                            const SessionInfo& session, const std::string& version);

// Whether the start-up restore runs, and with which refresh token. It runs at most once per
// process (`restoreAttempted` is set before the first attempt and never cleared), never in
// demo mode or while someone is signed in, and only when a remembered non-empty refresh
// token can be read. UI thread.
std::optional<std::string> beginSessionRestore(bool& restoreAttempted, bool demoMode,
                                               bool signedIn);

// The restore task: refreshSession with the remembered token. A failure other than
// "network" (the service rejected the token) forgets the remembered sign-in; after a network
// failure both files stay for the next start. A success leaves the files as they are, even
// when the service sent a new refresh token.
AuthResult restoreRememberedSession(const std::string& accountServiceUrl,
                                    const std::string& refreshToken);

}  // namespace mirel::launcher

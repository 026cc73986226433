// The remembered sign-in: the account name and the protected refresh token in the launcher's
// data folder, so that the next start can restore the session without the password.
//
// - "last-user.txt": the user name as raw UTF-8, no line break;
// - "refresh.dpapi": the refresh token, protected for the current user (platform data
//  protection: only this user's keyring key opens it); never in the clear.
//
// Written after a sign-in with "remember", deleted after a sign-in without it or a rejected
// restore; nothing else touches them. Saving runs on the sign-in task, loading on the UI
// thread, clearing on the sign-in or restore task; the launcher's single background task
// keeps them apart, so the files have no lock of their own.
//
//   const bool remember = true;
//   if (remember) saveRememberedLogin("spieler", "refresh-token");
//   else clearRememberedLogin();
//   if (auto login = loadRememberedLogin(); login && !login->refreshToken.empty()) {
//     // restore the session with login->refreshToken (sign_in.h)
//   }
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace mirel::launcher {

// Caps of the two files. A name is stored with its control characters dropped and at most
// kStoredUserNameLimit bytes; a file beyond its cap, a link or anything but a regular file is
// not read (a token file like that makes the load give nothing).
inline constexpr size_t kStoredUserNameLimit = 256;
inline constexpr size_t kUserFileLimit = 4096;
inline constexpr size_t kTokenFileLimit = 64 * 1024;

struct RememberedLogin {
  std::string username;
  std::string refreshToken;
};

// Writes "last-user.txt" and, for a non-empty token, "refresh.dpapi" (an empty token deletes
// it). False when the data folder is refused or cannot be made (data_folder.h), a file cannot
// be written, or the token cannot be protected (no keyring reachable) or is too large for
// kTokenFileLimit; "last-user.txt" may then already be written and an older "refresh.dpapi"
// stays as it was. Never throws.
bool saveRememberedLogin(const std::string& username, const std::string& refreshToken);

// Both files; present when either the name or the token is non-empty. A token that cannot be
// opened (another user's, damaged, keyring unavailable) reads as empty. Nothing when the
// token file cannot be read as a regular file within its cap, or the data folder is missing
// or refused. Never throws.
std::optional<RememberedLogin> loadRememberedLogin();

// Deletes "refresh.dpapi", then "last-user.txt"; errors (missing files too) are ignored. A
// refused data folder is left untouched.
void clearRememberedLogin();

}  // namespace mirel::launcher

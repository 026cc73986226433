// Protecting a small secret (the remembered refresh token) so that only the current user
// can read it back.
//
// A protected blob is a version byte, a 24-byte nonce and the XChaCha20-Poly1305 ciphertext
// of the secret under a random 32-byte key. The key lives in the user's Secret Service keyring
// (item label "mirel-launcher-refresh") and is created there on first use; the blob itself
// may lie in any file. The secret is never written anywhere in the clear.
//
// The keyring never holds the caller up: no unlock or confirmation prompt is ever raised, and
// a locked, absent or unresponsive Secret Service makes the call fail within
// kKeyringTimeout. Any thread; calls do not share state (each opens its own keyring session).
//
//   std::string token = "refresh-token", blob, error;
//   if (!protectForUser(token, blob, &error)) return;  // keep nothing on the disk then
//   std::string back;
//   if (!unprotectForUser(blob, back)) back.clear();  // another user's or a damaged blob
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace mirel::platform {

// Upper bound for one keyring exchange (connecting, opening a session, finding or storing
// the key).
inline constexpr std::chrono::milliseconds kKeyringTimeout{3000};

// Encrypts `secret` for the current user into `blob`. False, with an English description in
// *error, when the keyring is unreachable, locked, does not answer in time or refuses to
// store the key; `blob` is then empty.
bool protectForUser(std::string_view secret, std::string& blob, std::string* error = nullptr);

// Decrypts a blob made by protectForUser. False and `secret` empty for a blob of another
// user or key, a damaged or foreign blob, or when the user's key cannot be read in time.
// Never creates a key.
bool unprotectForUser(std::string_view blob, std::string& secret);

}  // namespace mirel::platform

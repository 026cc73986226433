// The one failure type of the system: a German (or, inside the engine, English) text for a
// person and, beside it, a code for the code that must decide what to do.
//
// Thrown by the transport, the downloads and the update engine; caught at every thread
// boundary by runGuarded (thread_guard.h), which keeps the code. Callers branch on code() and
// detail(), never on what(). Codes are never renumbered; new ones go at the end.
//
//   try {
//     throw Failure(FailureCode::HttpStatus, "HTTP status 503 for https://cdn.example/a", 503);
//   } catch (const Failure& failure) {
//     if (failure.code() == FailureCode::Cancelled) return;  // decide on the code, never the text
//   }
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>

namespace mirel::platform {

enum class FailureCode : int32_t {
  None = 0,                // "none": no failure (only in results that succeeded)
  Internal = 1,            // "internal": an exception this system did not make itself
  Transport = 2,           // "transport": connection, timeout, malformed reply; detail: the
                           // backend's code (a CURLcode), 0 when there is none
  Certificate = 3,         // "certificate": TLS or certificate check; detail as for Transport
  HttpStatus = 4,          // "http_status": an answer that is not the content; detail: status
  IncompleteBody = 5,      // "incomplete": the body ended before, or ran past, its size
  HashMismatch = 6,        // "hash_mismatch": content other than the SHA-256 promised
  Cancelled = 7,           // "cancelled": the user cancelled
  FileSystem = 8,          // "file_system": a file or folder could not be read or written;
                           // detail: the system's error number when known
  PolicyRefused = 9,       // "policy": the URL or the transport rules refused the request
  BadManifest = 10,        // "bad_manifest": a release manifest that cannot be used
  SignatureRejected = 11,  // "signature_rejected": signature does not match the channel key
  LockBusy = 12,           // "lock_busy": another run holds the installation
  NotEnoughSpace = 13,     // "no_space": the update does not fit on the disk
  InvalidRequest = 14,     // "invalid_request": a caller left out what a run needs
  LauncherTooOld = 15,     // "launcher_too_old": the channel needs a newer launcher
  ReplyTooLarge = 16,      // "too_large": a reply larger than the caller accepts
  TooManyRedirects = 17,   // "redirects": more redirects than the request follows
  OlderRelease = 18,       // "older_release": a manifest older than the one last accepted
  OtherChannel = 19,       // "other_channel": a manifest of another channel than installed
  ReleaseExpired = 20,     // "expired": a manifest past its "expiresUtc"
  RedirectTooLarge = 21,   // "redirect_too_large": a redirect whose page is larger than one may be
  BadEncoding = 22,        // "bad_encoding": a body in a content encoding the request did not
                           // ask for, or one that does not decode
};

// The short ASCII name of a code, as in the list above; "unknown" for any other value.
const char* failureCodeName(FailureCode code) noexcept;

// A file operation's error in the words a player reads: "keine Berechtigung" for a permission
// problem, "nur lesbar" for a read-only file system, "nicht vorhanden", "Datenträger voll";
// the system's own text for anything else.
std::string fileErrorWords(std::error_code error);

class Failure : public std::runtime_error {
 public:
  Failure(FailureCode code, const std::string& text, int64_t detail = 0)
      : std::runtime_error(text), code_(code), detail_(detail) {}

  FailureCode code() const noexcept { return code_; }
  int64_t detail() const noexcept { return detail_; }

 private:
  FailureCode code_;
  int64_t detail_;
};

}  // namespace mirel::platform

// The support log: what the launcher and mirel-update did, one line each with a UTC time
// stamp, for a player to hand to support. It names each run, its channel, its outcome and
// each failure with its code.
//
// Bounded: when the file passes `maxBytes` it becomes "<name>.1" (replacing the one before)
// and a new file starts, so the log never takes more than twice that. Never a secret: every
// line goes through redactSecrets first, and callers pass no token, password or protected
// blob in the first place. Writing never fails loudly: a log that cannot be written is
// skipped. Any thread; lines never interleave.
//
//   SupportLog log(defaultSupportLogFolder() / "launcher.log");
//   log.write("run start channel=https://cdn.example.com/live mode=update");
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace mirel::engine {

inline constexpr uint64_t kSupportLogBytes = 512 * 1024;

// The log folder of this user: "mirel-launcher/logs" below platform::userDataRoot (LOCALAPPDATA
// on Windows, XDG_CONFIG_HOME or HOME/.config elsewhere), where the launcher's data folder is.
// Empty when the user has no such root.
std::filesystem::path defaultSupportLogFolder();

// The text with the value after any of "token", "password", "passwort", "secret", "bearer",
// "blob" and "authorization" (any case, followed by '=', ':', '"' or blanks) replaced by
// "[entfernt]", up to the next blank, quote, comma, '&' or end (after "bearer" and
// "authorization" the whole rest); control characters become blanks, so one call is one line.
std::string redactSecrets(std::string_view text);

class SupportLog {
 public:
  explicit SupportLog(std::filesystem::path file, uint64_t maxBytes = kSupportLogBytes);

  // Appends "YYYY-MM-DDTHH:MM:SSZ <line>\n" (redacted). Creates the folder (private to the
  // user) on first use.
  void write(std::string_view line);

  const std::filesystem::path& file() const { return file_; }

 private:
  void rotateIfFull();

  std::mutex mutex_;  // serialises writes and the rotation
  const std::filesystem::path file_;
  const uint64_t maxBytes_;
};

}  // namespace mirel::engine

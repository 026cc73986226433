/*
 * Remembers a sign-in between launcher runs as two files in the data folder: the user name as
 * plain text and the refresh token as a blob that has gone through platform::protectForUser.
 * Saving, loading and clearing each ask launcherDataDir() for the folder. That call throws without
 * a home folder, so the three entry points catch everything and report false, nothing or no effect
 * instead.
 */
#include "launcher/session_store.h"

#include <filesystem>
#include <system_error>

#include "launcher/settings.h"
#include "platform/atomic_file.h"
#include "platform/data_protection.h"

namespace mirel::launcher {
namespace {

namespace fs = std::filesystem;

constexpr const char kUserFile[] = "last-user.txt";
constexpr const char kTokenFile[] = "refresh.dpapi";

bool writePrivateFile(const fs::path& path, const std::string& content) {
  return platform::writeFileAtomically(platform::defaultFileSystem(), path, content,
                                       {.access = platform::FileAccess::PrivateToUser})
      .ok();
}

bool saveIn(const fs::path& folder, const std::string& username,
            const std::string& refreshToken) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return false;
  if (!writePrivateFile(folder / kUserFile, username)) return false;
  // An empty token means that only the name is remembered, so a token from an earlier save must
  // go. Removing a file that does not exist sets no error and still counts as success.
  if (refreshToken.empty()) {
    fs::remove(folder / kTokenFile, error);
    return !error;
  }
  std::string blob;
  if (!platform::protectForUser(refreshToken, blob)) return false;
  return writePrivateFile(folder / kTokenFile, blob);
}

// Without a line break, find() returns npos and the whole text is kept; "anna\nx" gives "anna".
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::optional<RememberedLogin> loadFrom(const fs::path& folder) {
  RememberedLogin login;
  std::string text;
  if (platform::readWholeFile(folder / kUserFile, &text)) login.username = firstLine(text);

  std::error_code error;
  fs::file_status status = fs::status(folder / kTokenFile, error);
  // The type is tested before the error because status() may set an error for a missing file too.
  // A missing token is normal and leaves the name usable; any other error gives up the whole
  // login.
  if (status.type() != fs::file_type::not_found) {
    if (error) return std::nullopt;
    std::string blob;
    if (platform::readWholeFile(folder / kTokenFile, &blob) && !blob.empty()) {
      std::string token;
      // A blob that cannot be unprotected leaves the token empty, and the name is still returned.
      if (platform::unprotectForUser(blob, token)) login.refreshToken = std::move(token);
    }
  }
  if (login.username.empty() && login.refreshToken.empty()) return std::nullopt;
  return login;
}

}  // namespace

bool saveRememberedLogin(const std::string& username, const std::string& refreshToken) {
  try {
    return saveIn(launcherDataDir(), username, refreshToken);
  } catch (...) {
    return false;
  }
}

std::optional<RememberedLogin> loadRememberedLogin() {
  try {
    return loadFrom(launcherDataDir());
  } catch (...) {
    return std::nullopt;
  }
}

void clearRememberedLogin() {
  try {
    const fs::path folder = launcherDataDir();
    std::error_code ignored;
    // The error-code overload does not throw on a file system error, so a token file that cannot
    // be removed does not keep the name file from being removed.
    fs::remove(folder / kTokenFile, ignored);
    fs::remove(folder / kUserFile, ignored);
  } catch (...) {
    // Nothing to clear when no data folder can be determined.
  }
}

}  // namespace mirel::launcher

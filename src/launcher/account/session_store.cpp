#include "launcher/account/session_store.h"

#include <filesystem>
#include <system_error>

#include "launcher/account/outside_text.h"
#include "launcher/settings/data_folder.h"
#include "platform/atomic_file.h"
#include "platform/data_protection.h"
#include "platform/file_content.h"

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

bool saveIn(const fs::path& folder, const std::string& username, const std::string& refreshToken) {
  // The name is shown again at the next start and must stay one line.
  if (!writePrivateFile(folder / kUserFile, shownText(username, kStoredUserNameLimit))) {
    return false;
  }
  std::error_code error;
  if (refreshToken.empty()) {
    fs::remove(folder / kTokenFile, error);
    return !error;
  }
  std::string blob;
  if (!platform::protectForUser(refreshToken, blob)) return false;
  // A blob the next start would refuse to read is not worth keeping.
  if (blob.size() > kTokenFileLimit) return false;
  return writePrivateFile(folder / kTokenFile, blob);
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::optional<RememberedLogin> loadFrom(const fs::path& folder) {
  RememberedLogin login;
  std::string text;
  if (platform::readSmallFile(folder / kUserFile, kUserFileLimit, &text,
                              platform::LinkRule::Refuse) == platform::SmallFileRead::Ok) {
    login.username = shownText(firstLine(text), kStoredUserNameLimit);
  }

  std::string blob;
  switch (platform::readSmallFile(folder / kTokenFile, kTokenFileLimit, &blob,
                                  platform::LinkRule::Refuse)) {
    case platform::SmallFileRead::Ok:
      if (!blob.empty()) {
        std::string token;
        if (platform::unprotectForUser(blob, token)) login.refreshToken = std::move(token);
      }
      break;
    case platform::SmallFileRead::Missing: break;
    case platform::SmallFileRead::TooLarge:
    case platform::SmallFileRead::NotRegularFile:
    case platform::SmallFileRead::Failed:
      // Not a token this launcher wrote; like a status query that fails, nothing is restored.
      return std::nullopt;
  }
  if (login.username.empty() && login.refreshToken.empty()) return std::nullopt;
  return login;
}

}  // namespace

bool saveRememberedLogin(const std::string& username, const std::string& refreshToken) {
  try {
    Result<fs::path> folder = prepareLauncherDataDir();
    return folder.ok() && saveIn(folder.value, username, refreshToken);
  } catch (...) {
    return false;
  }
}

std::optional<RememberedLogin> loadRememberedLogin() {
  try {
    std::optional<fs::path> folder = existingLauncherDataDir();
    if (!folder) return std::nullopt;
    return loadFrom(*folder);
  } catch (...) {
    return std::nullopt;
  }
}

void clearRememberedLogin() {
  try {
    // Another user's folder is left alone: nothing of ours is in it.
    std::optional<fs::path> folder = existingLauncherDataDir();
    if (!folder) return;
    std::error_code ignored;
    fs::remove(*folder / kTokenFile, ignored);
    fs::remove(*folder / kUserFile, ignored);
  } catch (...) {
    // Nothing to clear when no data folder can be determined.
  }
}

}  // namespace mirel::launcher

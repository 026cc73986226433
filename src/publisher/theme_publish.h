// Publishing a channel's theme: the pictures as objects, then "theme.json" and its Ed25519
// signature "theme.json.sig", into the channel folder a release lives in.
//
// "theme.json" names the logo and each screen's background by the SHA-256 of its content and
// its file extension (sorted keys, two-space indentation). Pictures are written first, the
// document and its signature last, each through a temporary name and a rename, so a served
// folder never names a missing picture. checkChannelTheme checks a published theme the way a
// launcher would accept it, and more thoroughly.
//
//   ThemeOptions options{.out = "channel", .themeVersion = "2", .logo = "logo.png"};
//   ThemeSummary summary = publishTheme(options, readSecretKeyFile("live.key"));
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "publisher/keys.h"

namespace mirel::publisher {

// A launcher accepts pictures up to this size (and names only of these shapes): larger
// pictures are refused here rather than silently ignored there.
inline constexpr uint64_t kThemePictureLimit = 16 * 1024 * 1024;
// The screens a theme may give a background.
inline constexpr const char* kThemeScreens[] = {"login", "main", "update", "steam", "settings"};

struct ThemeOptions {
  std::filesystem::path out;  // the channel folder
  std::string channel;
  std::string themeVersion;
  std::filesystem::path logo;                                // empty: no logo
  std::map<std::string, std::filesystem::path> backgrounds;  // screen -> picture
  std::string generatedUtc;                                  // empty: now
};

struct ThemeSummary {
  size_t pictures = 0;
  std::string documentSha256;
};

// Throws std::runtime_error naming the file or step that failed (an unknown screen, a picture
// that is missing, too large or has no usable extension; nothing given at all). The document
// and signature are then left as they were.
ThemeSummary publishTheme(const ThemeOptions& options, const SecretKey& key);

// Parses "SCREEN=FILE". Throws std::runtime_error with a readable text.
std::pair<std::string, std::filesystem::path> parseBackgroundOption(const std::string& text);

struct ThemeCheck {
  bool present = false;  // the channel has a theme.json
  std::string themeVersion;
  size_t pictures = 0;
  std::vector<std::string> problems;
};

// Checks "theme.json" of a channel folder: signature, document, and every picture (usable
// name, present, within the size limit, content hash). No theme at all is no problem.
ThemeCheck checkChannelTheme(const std::filesystem::path& channelDir, const PublicKey& key);

}  // namespace mirel::publisher

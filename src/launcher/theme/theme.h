// The channel's theme: a signed "theme.json" naming a logo and one background per screen by
// the SHA-256 of each picture, resolved to file URLs the pages load.
//
// The channel serves "theme.json", its detached Ed25519 signature "theme.json.sig" and the
// pictures as "objects/<sha256>". A copy of all three lives below the launcher's data folder
// ("theme/"). A document is used only when its signature verifies under the channel key, and
// it is verified before it is parsed. Every picture falls back on its own to the one shipped
// with the pages; a failed document gives the whole shipped set. Nothing here reports a
// failure to the player.
//
// Even a signed document is outside input: a picture's cache name is built from its "sha256"
// and "ext" only when the hash is 64 lower-case hex digits and the extension 1 to 8 ASCII
// letters or digits (otherwise that picture stays unthemed), so nothing is ever written outside
// the cache; and a picture is used only after its content matched its hash. Sizes are bounded:
// the document at kThemeDocumentLimit, the signature at kThemeSignatureLimit, each picture at
// kThemePictureLimit, from the network and from the cache alike; and so is time: a minute for
// the document and its signature, two minutes per picture (each plus the transport's idle
// time-out), so a refresh always ends; and a cancel of the request's control (the window
// closing) ends it within about a second. A picture is used only when its header names a
// pixel size within kThemePictureMaxSide and kThemePictureMaxPixels (a small file can decode
// to gigabytes).
//
// Pure functions on their inputs plus the cache files; any thread (the start-up resolves the
// cached theme on the UI thread, the refresh runs on the theme thread). theme_keeper.h holds the
// launcher-wide current theme and the refresh thread.
//
//   ThemeRequest request = makeThemeRequest(LauncherSettings{}, "/opt/mirel/ui", false, false);
//   ThemeAssets theme = resolveTheme(request);  // the cache or the shipped set: no network
//   std::string event = buildThemeEvent(theme);  // for the pages
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "launcher/settings/settings.h"
#include "net/run_control.h"

namespace mirel::launcher {

inline constexpr size_t kThemeDocumentLimit = 256 * 1024;         // "theme.json"
inline constexpr size_t kThemeSignatureLimit = 1024;              // "theme.json.sig" (64 valid)
inline constexpr uint64_t kThemePictureLimit = 16 * 1024 * 1024;  // each picture
// The largest picture in pixels: either side, and both together (about 64 MiB decoded).
inline constexpr uint64_t kThemePictureMaxSide = 8192;
inline constexpr uint64_t kThemePictureMaxPixels = 4096ull * 4096;

struct ThemeAsset {
  std::string sha256;       // lower-case hex SHA-256 of the picture; empty = not themed
  std::string ext = "png";  // extension of the cached copy
  std::string url;          // file URL the pages load; empty = no picture
};

struct ThemeAssets {
  uint64_t protocolVersion = 1;
  std::string themeVersion;
  std::string channel;
  std::string generatedUtc;
  ThemeAsset logo;
  ThemeAsset loginBackground;
  ThemeAsset mainBackground;
  ThemeAsset updateBackground;
  ThemeAsset steamBackground;
  ThemeAsset settingsBackground;
  bool usedFallback = false;  // true only for the shipped set as a whole
};

struct ThemeRequest {
  std::string channelUrl;
  std::string channelKey;  // raw Ed25519 public key; may be empty (then nothing is accepted)
  std::filesystem::path cacheDir;  // empty: no cache, so the shipped set
  std::filesystem::path bundledDir;
  bool networkAllowed = false;
  // When set, a cancel ends the network part at once (nothing new is fetched, a transfer in
  // progress ends within about a second) and the cache decides as without network; each
  // picture's two-minute deadline runs on its clock. Unset: the steady clock, no cancel.
  net::RunControl* control = nullptr;
};

// The request for the current settings: the active channel URL, the channel key from
// publicKeyHex (or the trust anchors), the cache "theme" in the data folder (prepared when
// network is asked for, else only when it exists and passes its checks; otherwise no cache),
// the pictures in `pagesDir` / "assets". Network only when asked, a channel URL is set and not
// in demo mode.
ThemeRequest makeThemeRequest(const LauncherSettings& settings,
                              const std::filesystem::path& pagesDir, bool networkAsked,
                              bool demoMode);

// The shipped set: themeVersion "bundled", usedFallback, each url the shipped file's when it
// exists. Throws std::filesystem::filesystem_error ("exists") when a file cannot be asked for.
ThemeAssets bundledTheme(const std::filesystem::path& bundledDir);

// The theme to show. Never throws: any failure of the document, its signature or its parsing
// gives the shipped set, any failure of one picture that entry's shipped picture. With network
// the document, signature and pictures are fetched into the cache first.
ThemeAssets resolveTheme(const ThemeRequest& request);

// The document's fields. Throws on malformed JSON, on a key of the wrong JSON type and on a
// "protocolVersion" that is negative or too large for 64 bits (a fraction is cut off); a
// picture entry that is not an object stays empty, a screen without "background" is skipped.
ThemeAssets parseThemeJson(std::string_view text);

// Fills asset.url when the picture is in the cache with the right content, or (with network)
// could be fetched. An unusable "sha256" or "ext" leaves it empty.
void resolveThemeAsset(const ThemeRequest& request, ThemeAsset& asset);

// Fetches the picture into `path` (a partial or damaged copy is first continued by Range; a
// continuation that does not end in the right content is dropped and the picture fetched once
// more from its start). True when `path` then holds exactly the content of asset.sha256.
bool fetchThemeObject(const ThemeRequest& request, const ThemeAsset& asset,
                      const std::filesystem::path& path);

// "file://" + the absolute path with "/" separators ("file:///" before a drive letter or a
// relative text). No percent-encoding.
std::string fileUrl(const std::filesystem::path& path);

// The "theme" event: compact JSON, keys in byte-wise ascending order.
std::string buildThemeEvent(const ThemeAssets& theme);

// Whether the picture `bytes` may be shown: PNG, JPEG, GIF and WebP only when their header
// names a width and height within the bounds above (a header that cannot be read counts as
// too large); SVG never, its size cannot be told from a header; other bytes, which the web
// view cannot decode into a picture, pass.
bool themePictureWithinBounds(std::string_view bytes);

// True for 64 lower-case hex digits; true for 1 to 8 ASCII letters or digits.
bool isThemeHash(std::string_view text);
bool isThemeExtension(std::string_view text);

}  // namespace mirel::launcher

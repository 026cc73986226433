#include "launcher/theme/theme.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "engine/hex.h"
#include "engine/release/manifest.h"
#include "engine/release/trust_anchors.h"
#include "launcher/pages.h"
#include "launcher/settings/data_folder.h"
#include "net/download.h"
#include "net/http_client.h"
#include "net/url.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/failure.h"
#include "platform/file_content.h"
#include "platform/file_system.h"
#include "platform/file_url.h"
#include "platform/paths.h"

namespace mirel::launcher {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kDocumentName = "theme.json";
// Longest a refresh spends on the document or its signature, and on one picture (plus the
// transport's idle time-out when a server stops sending).
constexpr std::chrono::milliseconds kSmallFileDeadline{60'000};
constexpr std::chrono::milliseconds kPictureDeadline{120'000};
constexpr const char* kSignatureName = "theme.json.sig";

// The entries of a theme in resolution order: the logo, then the pages with a shipped picture.
struct ThemeEntry {
  ThemeAsset ThemeAssets::*asset;
  const Page* page;  // whose screen it themes; null for the logo

  const char* screen() const { return page != nullptr ? page->name : nullptr; }  // below "screens"
  const char* shippedFile() const { return page != nullptr ? page->picture : kShippedLogo; }
};

constexpr std::array<ThemeEntry, 6> kEntries{{
    {&ThemeAssets::logo, nullptr},
    {&ThemeAssets::loginBackground, &pageShowing(Phase::login)},
    {&ThemeAssets::mainBackground, &pageShowing(Phase::main)},
    {&ThemeAssets::updateBackground, &pageShowing(Phase::update)},
    {&ThemeAssets::steamBackground, &pageShowing(Phase::steam)},
    {&ThemeAssets::settingsBackground, &pageShowing(Phase::settings)},
}};

// The shipped picture's URL; empty when it is missing. Throws on any other failure to ask.
std::string shippedUrl(const fs::path& bundledDir, const char* file) {
  fs::path path = bundledDir / file;
  std::error_code error;
  bool present = fs::exists(path, error);
  if (error) throw fs::filesystem_error("exists", path, error);
  return present ? fileUrl(path) : std::string();
}

// Reads a cache file of at most `limit` bytes; an absent file reads as empty.
std::string readCacheFile(const fs::path& path, size_t limit) {
  std::string content;
  switch (platform::readSmallFile(path, limit, &content, platform::LinkRule::Refuse)) {
    case platform::SmallFileRead::Ok: return content;
    case platform::SmallFileRead::Missing: return {};
    default: throw std::runtime_error("unusable cache file " + platform::pathToUtf8(path));
  }
}

// GET of a small file into memory, at most `limit` bytes. True only for a complete 200 reply.
bool fetchSmallFile(const std::string& url, size_t limit, std::string& content,
                    const net::RunControl* control) {
  net::HttpRequest request;
  request.url = url;
  request.totalTimeout = kSmallFileDeadline;
  request.control = control;
  net::HttpResponse response;
  content.clear();
  bool tooLarge = false;
  bool received = sendHttpRequest(request, response, [&](const char* data, size_t length) {
    if (length > limit - content.size()) {
      tooLarge = true;
      return false;
    }
    content.append(data, length);
    return true;
  });
  return received && !tooLarge && response.status == 200;
}

void writeCacheFile(const fs::path& path, std::string_view content) {
  platform::AtomicWriteResult written =
      platform::writeFileAtomically(platform::defaultFileSystem(), path, content);
  if (!written.ok()) throw std::runtime_error(written.describe(path));
}

std::string sha256Hex(const fs::path& path) {
  try {
    return engine::sha256File(path);
  } catch (const std::exception&) {
    return {};
  }
}

// Only a plain file at our own name counts, never a link placed there.
bool holdsPicture(const fs::path& path, const std::string& sha256) {
  std::error_code error;
  return platform::entryType(path, error) == fs::file_type::regular && sha256Hex(path) == sha256;
}

bool pictureWithinBounds(const fs::path& path) {
  std::string bytes;
  if (platform::readSmallFile(path, kThemePictureLimit, &bytes, platform::LinkRule::Refuse) !=
      platform::SmallFileRead::Ok) {
    return false;
  }
  return themePictureWithinBounds(bytes);
}

uint32_t bigEndian(std::string_view bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

uint32_t littleEndian(std::string_view bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = width; i > 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i - 1]);
  return value;
}

struct PixelSize {
  uint64_t width = 0;
  uint64_t height = 0;
};

// The size a JPEG's first frame header names; none when the markers end before one.
std::optional<PixelSize> jpegSize(std::string_view bytes) {
  size_t at = 2;
  while (at + 4 <= bytes.size()) {
    if (static_cast<uint8_t>(bytes[at]) != 0xFF) return std::nullopt;
    const uint8_t marker = static_cast<uint8_t>(bytes[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      at += 2;
      continue;
    }
    const size_t length = bigEndian(bytes, at + 2, 2);
    if (length < 2) return std::nullopt;
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (at + 9 > bytes.size()) return std::nullopt;
      return PixelSize{bigEndian(bytes, at + 7, 2), bigEndian(bytes, at + 5, 2)};
    }
    at += 2 + length;
  }
  return std::nullopt;
}

// The canvas a WebP names: lossy, lossless or extended.
std::optional<PixelSize> webpSize(std::string_view bytes) {
  if (bytes.size() < 30) return std::nullopt;
  const std::string_view chunk = bytes.substr(12, 4);
  if (chunk == "VP8 ") {
    return PixelSize{littleEndian(bytes, 26, 2) & 0x3FFF, littleEndian(bytes, 28, 2) & 0x3FFF};
  }
  if (chunk == "VP8L") {
    const uint32_t bits = littleEndian(bytes, 21, 4);
    return PixelSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  if (chunk == "VP8X")
    return PixelSize{littleEndian(bytes, 24, 3) + 1, littleEndian(bytes, 27, 3) + 1};
  return std::nullopt;
}

bool looksLikeMarkup(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const size_t first = bytes.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && bytes[first] == '<';
}

// Step 3: the document text, downloaded into the cache or read from it.
std::string obtainDocument(const ThemeRequest& request) {
  const fs::path document = request.cacheDir / kDocumentName;
  const fs::path signature = request.cacheDir / kSignatureName;
  if (!request.networkAllowed) return readCacheFile(document, kThemeDocumentLimit);

  std::string text;
  if (!fetchSmallFile(net::joinUrl(request.channelUrl, kDocumentName), kThemeDocumentLimit, text,
                      request.control)) {
    throw std::runtime_error("theme.json not fetched");
  }
  writeCacheFile(document, text);
  std::string signatureBytes;
  if (fetchSmallFile(net::joinUrl(request.channelUrl, kSignatureName), kThemeSignatureLimit,
                     signatureBytes, request.control)) {
    writeCacheFile(signature, signatureBytes);
  } else {
    // An older signature must not vouch for the document just stored.
    std::error_code ignored;
    fs::remove(signature, ignored);
  }
  return text;
}

// Step 5: the cached signature must verify the exact text under the channel key.
bool signatureAccepts(const ThemeRequest& request, const std::string& text) {
  std::string signature = readCacheFile(request.cacheDir / kSignatureName, kThemeSignatureLimit);
  if (signature.empty() || request.channelKey.empty()) return false;
  if (signature.size() != crypto_sign_BYTES ||
      request.channelKey.size() != crypto_sign_PUBLICKEYBYTES) {
    return false;
  }
  if (sodium_init() < 0) return false;
  return engine::verifySignature(text, signature, request.channelKey);
}

// Reads one picture entry {"sha256", "ext"}; anything but an object leaves it empty.
ThemeAsset readAsset(const Json& entry) {
  ThemeAsset asset;
  if (!entry.is_object()) return asset;
  if (auto hash = entry.find("sha256"); hash != entry.end())
    asset.sha256 = hash->get<std::string>();
  if (auto ext = entry.find("ext"); ext != entry.end()) asset.ext = ext->get<std::string>();
  return asset;
}

template <typename Value>
void readKey(const Json& document, const char* key, Value& value) {
  if (auto found = document.find(key); found != document.end()) value = found->get<Value>();
}

// The library converts any number to an integer, and a fraction beyond the integer's range
// is undefined behaviour there; so fractions are cut off here and only what fits is taken.
void readWholeNumber(const Json& document, const char* key, uint64_t& value) {
  auto found = document.find(key);
  if (found == document.end()) return;
  if (found->is_number_unsigned()) {
    value = found->get<uint64_t>();
    return;
  }
  // 2^64 is exact as a double.
  if (const double number = found->is_number_float() ? std::trunc(found->get<double>()) : -1.0;
      number >= 0.0 && number < 18446744073709551616.0) {
    value = static_cast<uint64_t>(number);
    return;
  }
  throw std::runtime_error("\"" + std::string(key) + "\" is not a whole number from 0 to 2^64-1");
}

void useShippedPictures(const fs::path& bundledDir, ThemeAssets& assets) {
  for (const ThemeEntry& entry : kEntries) {
    ThemeAsset& asset = assets.*entry.asset;
    if (asset.url.empty()) asset.url = shippedUrl(bundledDir, entry.shippedFile());
  }
}

bool isAsciiLetterOrDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// One download of the picture; false on any failure of it.
bool downloadPicture(const ThemeRequest& request, const ThemeAsset& asset, const fs::path& path) {
  net::DownloadRequest download;
  download.url = net::joinUrl(request.channelUrl, "objects/" + asset.sha256);
  download.destination = path;
  download.allowResume = true;
  download.sizeLimit = kThemePictureLimit;
  net::RunControl ownControl;
  net::RunControl& control = request.control != nullptr ? *request.control : ownControl;
  if (control.cancelled()) return false;
  // The refresh thread is joined when the window closes, so a server that drips a picture
  // must not hold it: past the deadline (on the control's clock) the next piece ends it.
  platform::Clock& clock = control.clock();
  const platform::Clock::TimePoint deadline = clock.now() + kPictureDeadline;
  try {
    downloadFile(download, control, [&](uint64_t) {
      if (clock.now() > deadline) {
        throw platform::Failure(platform::FailureCode::Transport, "theme picture too slow");
      }
    });
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

ThemeRequest makeThemeRequest(const LauncherSettings& settings, const fs::path& pagesDir,
                              bool networkAsked, bool demoMode) {
  ThemeRequest request;
  request.channelUrl = activeChannelUrl(settings);
  std::vector<uint8_t> key =
      engine::resolveChannelKey(settings.publicKeyHex, settings.channel != "test");
  request.channelKey.assign(key.begin(), key.end());
  // Without a usable data folder there is no cache (and no theme but the shipped one).
  std::optional<fs::path> dataDir;
  if (networkAsked) {
    if (Result<fs::path> prepared = prepareLauncherDataDir(); prepared.ok())
      dataDir = prepared.value;
  } else {
    dataDir = existingLauncherDataDir();
  }
  if (dataDir) request.cacheDir = *dataDir / "theme";
  request.bundledDir = pagesDir / kShippedPictureFolder;
  request.networkAllowed = networkAsked && !request.channelUrl.empty() && !demoMode;
  return request;
}

ThemeAssets bundledTheme(const fs::path& bundledDir) {
  ThemeAssets theme;
  theme.themeVersion = "bundled";
  theme.usedFallback = true;
  useShippedPictures(bundledDir, theme);
  return theme;
}

ThemeAssets resolveTheme(const ThemeRequest& request) {
  ThemeAssets fallback;
  try {
    fallback = bundledTheme(request.bundledDir);
  } catch (const std::exception&) {
    fallback = ThemeAssets{};
    fallback.themeVersion = "bundled";
    fallback.usedFallback = true;
  }
  if (request.cacheDir.empty()) return fallback;
  try {
    fs::create_directories(request.cacheDir);
    std::string text = obtainDocument(request);
    if (text.empty() || !signatureAccepts(request, text)) return fallback;
    ThemeAssets assets = parseThemeJson(text);
    assets.usedFallback = false;
    for (const ThemeEntry& entry : kEntries) resolveThemeAsset(request, assets.*entry.asset);
    useShippedPictures(request.bundledDir, assets);
    return assets;
  } catch (...) {
    return fallback;
  }
}

ThemeAssets parseThemeJson(std::string_view text) {
  Json document = Json::parse(text);
  if (!document.is_object()) throw std::runtime_error("theme.json is not an object");
  ThemeAssets theme;
  readWholeNumber(document, "protocolVersion", theme.protocolVersion);
  readKey(document, "themeVersion", theme.themeVersion);
  readKey(document, "channel", theme.channel);
  readKey(document, "generatedUtc", theme.generatedUtc);
  if (auto logo = document.find("logo"); logo != document.end()) theme.logo = readAsset(*logo);
  auto screens = document.find("screens");
  if (screens == document.end()) return theme;
  if (!screens->is_object()) throw std::runtime_error("\"screens\" is not an object");
  for (const ThemeEntry& entry : kEntries) {
    if (!entry.screen()) continue;
    auto screen = screens->find(entry.screen());
    if (screen == screens->end() || !screen->is_object()) continue;
    auto background = screen->find("background");
    if (background == screen->end()) continue;
    theme.*entry.asset = readAsset(*background);
  }
  return theme;
}

bool themePictureWithinBounds(std::string_view bytes) {
  std::optional<PixelSize> size;
  if (bytes.starts_with("\x89PNG\r\n\x1A\n")) {
    if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return false;
    size = PixelSize{bigEndian(bytes, 16, 4), bigEndian(bytes, 20, 4)};
  } else if (bytes.starts_with("\xFF\xD8")) {
    size = jpegSize(bytes);
  } else if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) {
    if (bytes.size() < 10) return false;
    size = PixelSize{littleEndian(bytes, 6, 2), littleEndian(bytes, 8, 2)};
  } else if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
    size = webpSize(bytes);
  } else {
    return !looksLikeMarkup(bytes);
  }
  return size && size->width <= kThemePictureMaxSide && size->height <= kThemePictureMaxSide &&
         size->width * size->height <= kThemePictureMaxPixels;
}

bool isThemeHash(std::string_view text) { return engine::isLowerHex(text, 64); }

bool isThemeExtension(std::string_view text) {
  return !text.empty() && text.size() <= 8 &&
         std::all_of(text.begin(), text.end(), isAsciiLetterOrDigit);
}

void resolveThemeAsset(const ThemeRequest& request, ThemeAsset& asset) {
  if (asset.sha256.empty()) return;
  // The name comes from the document; only these shapes keep it a plain file in "objects".
  if (!isThemeHash(asset.sha256) || !isThemeExtension(asset.ext)) return;
  fs::path path = request.cacheDir / "objects" / (asset.sha256 + "." + asset.ext);
  const bool present = holdsPicture(path, asset.sha256) ||
                       (request.networkAllowed && fetchThemeObject(request, asset, path));
  // Signed or not, a picture too large to decode leaves its shipped one in place.
  if (present && pictureWithinBounds(path)) asset.url = fileUrl(path);
}

bool fetchThemeObject(const ThemeRequest& request, const ThemeAsset& asset, const fs::path& path) {
  if (!isThemeHash(asset.sha256)) return false;
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  bool continuing = fs::exists(path, error);
  if (downloadPicture(request, asset, path) && holdsPicture(path, asset.sha256)) return true;
  // Bytes that a Range request could not turn into the picture are no prefix of it (damaged,
  // or as long as the picture already): only a fresh start can repair them.
  fs::remove(path, error);
  if (!continuing) return false;
  return downloadPicture(request, asset, path) && holdsPicture(path, asset.sha256);
}

std::string fileUrl(const fs::path& path) { return platform::fileUrl(path); }

std::string buildThemeEvent(const ThemeAssets& theme) {
  Json screens = Json::object();
  for (const ThemeEntry& entry : kEntries) {
    if (entry.screen()) screens[entry.screen()] = {{"background", (theme.*entry.asset).url}};
  }
  Json event = {{"channel", theme.channel}, {"logo", theme.logo.url},
                {"screens", screens},       {"themeVersion", theme.themeVersion},
                {"type", "theme"},          {"usedFallback", theme.usedFallback}};
  // Objects keep their keys sorted; a path that is not UTF-8 must not stop the event.
  return event.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace mirel::launcher

/*
 * Turns a logo and background pictures into a signed theme document in a channel folder, and reads
 * such a document back to judge it. Publishing validates the options first, then holds the channel
 * lock while it stores and flushes the pictures, builds the JSON from the returned hashes, signs
 * that text and replaces the pair. Checking takes no lock and changes nothing: it stops at the
 * first fault in reading, signature or JSON form, but gathers picture faults side by side. Both
 * share the screen list, the extension rule and the picture limit.
 */
#include "publisher/theme_publish.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "engine/hex.h"
#include "engine/release/manifest.h"
#include "platform/atomic_file.h"
#include "platform/file_content.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/sha256.h"
#include "publisher/channel_lock.h"
#include "publisher/release.h"
#include "publisher/signed_pair.h"

namespace mirel::publisher {
namespace fs = std::filesystem;
namespace {

using Json = nlohmann::json;

// The document is small; anything larger is not a theme a launcher would read.
constexpr size_t kThemeDocumentLimit = 256 * 1024;

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

std::string utf8(const fs::path& path) { return platform::pathToUtf8(path); }

// Takes the extension without its dot. The ASCII ranges are spelled out so that the locale has no
// say. Capitals pass because checkPicture applies this to documents as they stand, while
// publishPicture lowers them beforehand.
bool isUsableExtension(std::string_view text) {
  return !text.empty() && text.size() <= 8 && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

bool isScreen(const std::string& name) {
  return std::find(std::begin(kThemeScreens), std::end(kThemeScreens), name) !=
         std::end(kThemeScreens);
}

// Stores one picture and returns its {"sha256", "ext"} entry.
Json publishPicture(const fs::path& objectsDir, const fs::path& picture,
                    platform::DeferredFlush& written) {
  std::error_code error;
  if (!fs::is_regular_file(picture, error)) fail("picture not found: " + utf8(picture));
  uint64_t size = fs::file_size(picture, error);
  if (error) fail("cannot read " + utf8(picture) + ": " + error.message());
  if (size > kThemePictureLimit)
    fail("picture larger than a launcher accepts (16 MiB): " + utf8(picture));
  // The extension comes with its dot: "Logo.PNG" gives ".PNG", then "PNG", then "png". A file
  // named "logo" or ".png" has no extension at all and is refused below.
  std::string ext = utf8(picture.extension());
  if (!ext.empty()) ext.erase(0, 1);
  // Only A to Z are lowered; other bytes, such as those of an accented letter, stay as they are
  // and fail the extension test.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  if (!isUsableExtension(ext))
    fail("picture needs an extension of 1 to 8 letters or digits: " + utf8(picture));
  // Stored only after the size and name tests, so a refused picture leaves no object behind. The
  // object is registered in `written`, and the caller must flush that before it publishes a
  // document with this hash.
  auto [sha256, stored] = publishObject(objectsDir, picture, written);
  (void)stored;
  return {{"sha256", sha256}, {"ext", ext}};
}

std::string hexDigest(std::string_view bytes) {
  platform::Sha256::Digest digest = platform::sha256(bytes);
  return engine::toHex(digest.data(), digest.size());
}

// One picture entry of a published document: a problem text, or empty when sound.
std::string checkPicture(const fs::path& channelDir, const std::string& usedBy, const Json& entry) {
  if (!entry.is_object()) return usedBy + ": not an object";
  auto hash = entry.find("sha256");
  auto ext = entry.find("ext");
  // The form is tested before the hash becomes part of a path, so a text such as "../x" never
  // reaches the file system.
  if (hash == entry.end() || !hash->is_string() ||
      !engine::isLowerHex(hash->get<std::string>(), 64)) {
    return usedBy + ": \"sha256\" is not 64 lower-case hex digits";
  }
  // An entry without "ext" is accepted; only one that is present must have the right form.
  if (ext != entry.end() && (!ext->is_string() || !isUsableExtension(ext->get<std::string>()))) {
    return usedBy + ": \"ext\" is not 1 to 8 letters or digits";
  }
  std::string sha256 = hash->get<std::string>();
  fs::path object = channelDir / "objects" / sha256;
  std::error_code error;
  if (!fs::is_regular_file(object, error)) return usedBy + ": missing object " + sha256;
  uint64_t size = fs::file_size(object, error);
  if (error || size > kThemePictureLimit)
    return usedBy + ": object " + sha256 + " larger than a launcher accepts";
  // Hashing reads the whole file and reports failure by exception. It is caught here so that one
  // unreadable picture becomes a problem text and the remaining pictures are still checked.
  try {
    if (engine::sha256File(object) != sha256)
      return usedBy + ": object " + sha256 + " has other content";
  } catch (const std::exception& failure) {
    return usedBy + ": " + failure.what();
  }
  return {};
}

}  // namespace

std::pair<std::string, fs::path> parseBackgroundOption(const std::string& text) {
  size_t equals = text.find('=');
  // Refuses a missing "=", an empty screen ("=a.png") and an empty file ("main="). The split is at
  // the first "=", so "main=a=b.png" means the screen "main" and the file "a=b.png".
  if (equals == std::string::npos || equals == 0 || equals + 1 == text.size()) {
    fail("--background wants SCREEN=FILE");
  }
  std::string screen = text.substr(0, equals);
  if (!isScreen(screen))
    fail("unknown screen \"" + screen + "\" (login, main, update, steam, settings)");
  return {screen, platform::pathFromUtf8(text.substr(equals + 1))};
}

ThemeSummary publishTheme(const ThemeOptions& options, const SecretKey& key) {
  requireSodium();
  if (options.logo.empty() && options.backgrounds.empty())
    fail("give a logo or at least one background");
  // The map may have been filled without parseBackgroundOption, so the names are tested again,
  // before any folder or object is created.
  for (const auto& entry : options.backgrounds) {
    if (!isScreen(entry.first)) fail("unknown screen \"" + entry.first + "\"");
  }
  fs::path objectsDir = options.out / "objects";
  std::error_code error;
  fs::create_directories(objectsDir, error);
  if (error) fail("cannot create " + utf8(objectsDir) + ": " + error.message());
  // Held until the function returns, so the repair, the pictures and the new pair all fall under
  // one lock, as signed_pair.h asks of its caller.
  ChannelLock lock = ChannelLock::acquire(options.out);
  // Must come before writeSignedPair, whose first step copies the current document over
  // "theme.json.old". After a crash between the two renames, that file may be the only document
  // the present signature fits.
  repairSignedPair(platform::defaultFileSystem(), options.out, "theme.json", key.publicKey());

  platform::DeferredFlush written(objectsDir);
  Json document = Json::object();
  document["protocolVersion"] = 1;
  document["themeVersion"] = options.themeVersion;
  document["channel"] = options.channel;
  document["generatedUtc"] = options.generatedUtc.empty() ? utcNowText() : options.generatedUtc;
  ThemeSummary summary;
  if (!options.logo.empty()) {
    document["logo"] = publishPicture(objectsDir, options.logo, written);
    ++summary.pictures;
  }
  Json screens = Json::object();
  for (const auto& [screen, picture] : options.backgrounds) {
    // The double braces make an object with one member, {"background": {"sha256": ..., "ext":
    // ...}}, not an array.
    screens[screen] = {{"background", publishPicture(objectsDir, picture, written)}};
    // Counts uses, not distinct files: one picture given for two screens counts as two.
    ++summary.pictures;
  }
  // Left out when there are no backgrounds; checkChannelTheme accepts a document without it.
  if (!screens.empty()) document["screens"] = std::move(screens);
  // Pictures reach the disk before the document that names them.
  if (!written.flush()) fail("cannot flush the pictures to disk: " + utf8(objectsDir));

  std::string text;
  try {
    // dump throws when a string, such as the version or channel from the options, is not valid
    // UTF-8. The old document and signature are still untouched at this point.
    text = document.dump(2) + "\n";
  } catch (const Json::exception& failure) {
    fail(std::string("a text is not valid UTF-8: ") + failure.what());
  }
  // The signature covers these exact bytes, final newline included, so the same `text` must go to
  // writeSignedPair without being formatted again.
  std::string signature = key.sign(text);
  std::string publicKey(reinterpret_cast<const char*>(key.publicKey().data()),
                        key.publicKey().size());
  // Uses the same verification as checkChannelTheme, and does so before the published pair is
  // replaced, so a bad signature costs nothing but this run.
  if (!engine::verifySignature(text, signature, publicKey))
    fail("the new signature does not verify");
  writeSignedPair(platform::defaultFileSystem(), options.out, "theme.json", text, signature);
  summary.documentSha256 = hexDigest(text);
  return summary;
}

ThemeCheck checkChannelTheme(const fs::path& channelDir, const PublicKey& key) {
  requireSodium();
  ThemeCheck check;
  fs::path documentPath = channelDir / "theme.json";
  std::error_code error;
  if (!fs::exists(documentPath, error)) {
    if (fs::exists(channelDir / "theme.json.sig", error))
      check.problems.push_back("theme.json.sig without theme.json");
    return check;
  }
  // Stays true on the early returns below, so a caller can tell a faulty theme from none.
  check.present = true;
  std::string text;
  std::string signature;
  if (platform::readSmallFile(documentPath, kThemeDocumentLimit, &text) !=
      platform::SmallFileRead::Ok) {
    check.problems.push_back("cannot read theme.json (or larger than 256 KiB)");
    return check;
  }
  if (platform::readSmallFile(channelDir / "theme.json.sig", 1024, &signature) !=
      platform::SmallFileRead::Ok) {
    check.problems.push_back("cannot read theme.json.sig");
    return check;
  }
  std::string keyBytes(reinterpret_cast<const char*>(key.data()), key.size());
  // The signature is judged on the raw bytes before they are parsed, so nothing in a rejected
  // document is interpreted.
  if (!engine::verifySignature(text, signature, keyBytes)) {
    check.problems.push_back("theme signature rejected");
    return check;
  }
  // With exceptions turned off, malformed JSON gives a discarded value, which is not an object.
  // Broken syntax and, say, a top-level array therefore end in the same problem text.
  Json document = Json::parse(text, nullptr, false);
  if (!document.is_object()) {
    check.problems.push_back("theme.json is not a JSON object");
    return check;
  }
  // Only informative: a missing version or one that is not a string leaves the field empty and is
  // no problem.
  if (auto version = document.find("themeVersion");
      version != document.end() && version->is_string()) {
    check.themeVersion = version->get<std::string>();
  }
  // Counts a sound picture or records its fault, with a prefix: "theme logo: missing object ...".
  auto checkEntry = [&](const std::string& usedBy, const Json& entry) {
    std::string problem = checkPicture(channelDir, usedBy, entry);
    if (problem.empty()) {
      ++check.pictures;
    } else {
      check.problems.push_back("theme " + problem);
    }
  };
  if (auto logo = document.find("logo"); logo != document.end()) checkEntry("logo", *logo);
  if (auto screens = document.find("screens"); screens != document.end()) {
    if (!screens->is_object()) {
      check.problems.push_back("theme \"screens\" is not an object");
      return check;
    }
    for (const auto& [screen, value] : screens->items()) {
      // No `continue` here: the background of an unknown screen is still checked, so one screen
      // can give two problems.
      if (!isScreen(screen))
        check.problems.push_back("theme names an unknown screen \"" + screen + "\"");
      if (!value.is_object() || !value.contains("background")) {
        check.problems.push_back("theme screen \"" + screen + "\" has no background");
        continue;
      }
      checkEntry("background of " + screen, value["background"]);
    }
  }
  return check;
}

}  // namespace mirel::publisher

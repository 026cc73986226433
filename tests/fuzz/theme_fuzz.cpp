// Fuzz target: parseThemeJson, the reader of a channel's "theme.json" (after its signature
// verified), and buildThemeEvent, which carries what it read to the pages.
//
// Beyond not crashing: a document that parses gives an event that is one JSON object of type
// "theme" carrying the document's channel and theme version unchanged; a picture whose hash
// and extension pass their checks names a plain file in the cache, never a path.
#include <nlohmann/json.hpp>

#include <string>

#include "fuzz/fuzz_check.h"
#include "launcher/theme/theme.h"

namespace {

void checkCacheName(const mirel::launcher::ThemeAsset& asset) {
  if (!mirel::launcher::isThemeHash(asset.sha256) ||
      !mirel::launcher::isThemeExtension(asset.ext)) {
    return;
  }
  std::string name = asset.sha256 + "." + asset.ext;
  FUZZ_CHECK(
      name.find_first_of("/\\:") == std::string::npos && name.find("..") == std::string::npos,
      name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mirel::launcher::ThemeAssets theme;
  try {
    theme = mirel::launcher::parseThemeJson(mirel::fuzz::asText(data, size));
  } catch (const std::exception&) {
    return 0;  // the shipped pictures are shown instead
  }
  for (const mirel::launcher::ThemeAsset* asset :
       {&theme.logo, &theme.loginBackground, &theme.mainBackground, &theme.updateBackground,
        &theme.steamBackground, &theme.settingsBackground}) {
    checkCacheName(*asset);
  }
  std::string event = mirel::launcher::buildThemeEvent(theme);
  nlohmann::json parsed = nlohmann::json::parse(event, nullptr, false);
  FUZZ_CHECK(parsed.is_object(), event);
  FUZZ_CHECK(parsed.value("type", "") == "theme", event);
  FUZZ_CHECK(parsed.value("channel", "") == theme.channel, event);
  FUZZ_CHECK(parsed.value("themeVersion", "") == theme.themeVersion, event);
  return 0;
}

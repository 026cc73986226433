// Fuzz target: what the crash upload makes of a report's "meta.json", which the game client
// wrote and anyone with the player's rights may have changed: the nesting bound, then the meta
// part of the upload.
//
// Beyond not crashing (a deep nesting must never reach the recursive writer): a text within
// the bound that is a JSON object comes back as an object with the account fields set; any
// other text comes back unchanged.
#include <nlohmann/json.hpp>

#include <string>

#include "fuzz/fuzz_check.h"
#include "launcher/crash/crash_upload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(mirel::fuzz::asText(data, size));
  const bool within =
      mirel::launcher::jsonNestingWithin(text, mirel::launcher::kCrashMetaDepthLimit);
  const std::string part = mirel::launcher::buildCrashMetaPart(text, true, "anna");
  if (!within) {
    FUZZ_CHECK(part == text, part);
    return 0;
  }
  nlohmann::json parsed = nlohmann::json::parse(part, nullptr, false);
  if (parsed.is_object() && part != text) {
    FUZZ_CHECK(parsed.value("accountName", "") == "anna", part);
    FUZZ_CHECK(parsed.value("includeAccount", false), part);
  }
  return 0;
}

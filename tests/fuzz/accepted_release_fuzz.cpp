// Fuzz target: parseAcceptedRelease (the reader of "accepted-release.json", the last release
// this installation took) on any bytes, and the freshness check that decides on what it read.
//
// Beyond not crashing (the reader never throws): a record that was read and is written again
// (serializeAcceptedRelease, the text writeAcceptedRelease puts on disk) reads back the same.
// Against a fixed manifest of channel "live", generated kManifestTime, with no expiry:
// checkReleaseFreshness refuses only with other_channel (exactly when the record names another
// channel) or older_release (exactly when the record is of "live" and holds a later time in
// the publisher's form); with both allowances it takes the manifest whatever the record says.
#include <string>

#include "engine/release/manifest.h"
#include "engine/release/release_freshness.h"
#include "engine/release/utc_time.h"
#include "fuzz/fuzz_check.h"
#include "platform/failure.h"

namespace {

using mirel::engine::AcceptedRelease;
using mirel::engine::FreshnessRules;
using mirel::platform::FailureCode;

constexpr const char* kManifestTime = "2026-06-15T12:00:00Z";

mirel::engine::ReleaseManifest liveManifest() {
  mirel::engine::ReleaseManifest manifest;
  manifest.channel = "live";
  manifest.version = "2.0.0";
  manifest.generatedUtc = kManifestTime;
  return manifest;
}

// The code checkReleaseFreshness throws, or none.
std::optional<FailureCode> refusal(const mirel::engine::AcceptedRelease& record,
                                   const mirel::engine::FreshnessRules& rules) {
  static const mirel::engine::ReleaseManifest manifest = liveManifest();
  try {
    mirel::engine::checkReleaseFreshness(manifest, record, "live", rules);
  } catch (const mirel::platform::Failure& failure) {
    return failure.code();
  }
  return std::nullopt;
}

void checkDecision(const mirel::engine::AcceptedRelease& record) {
  const std::string detail = record.channel + " / " + record.generatedUtc;
  mirel::engine::FreshnessRules rules;
  rules.nowUtc = "2026-06-16T00:00:00Z";
  const bool otherChannel = !record.channel.empty() && record.channel != "live";
  const bool older = record.channel == "live" &&
                     mirel::engine::isUtcTimeText(record.generatedUtc) &&
                     record.generatedUtc > kManifestTime;
  const std::optional<FailureCode> code = refusal(record, rules);
  if (otherChannel) {
    FUZZ_CHECK(code == FailureCode::OtherChannel, detail);
  } else if (older) {
    FUZZ_CHECK(code == FailureCode::OlderRelease, detail);
  } else {
    FUZZ_CHECK(!code.has_value(), detail);
  }
  rules.allowOlder = true;
  rules.allowOtherChannel = true;
  FUZZ_CHECK(!refusal(record, rules).has_value(), detail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const mirel::engine::AcceptedRelease read =
      mirel::engine::parseAcceptedRelease(mirel::fuzz::asText(data, size));
  checkDecision(read);
  std::string written;
  try {
    written = mirel::engine::serializeAcceptedRelease(read);
  } catch (const std::exception& failure) {
    mirel::fuzz::failCheck("a record that was read can be written", failure.what(), __FILE__,
                           __LINE__);
  }
  const mirel::engine::AcceptedRelease again = mirel::engine::parseAcceptedRelease(written);
  FUZZ_CHECK(again.channel == read.channel && again.generatedUtc == read.generatedUtc, written);
  return 0;
}

/*
 * Loads and stores the small record of the last release an installation took, and refuses a
 * manifest that has expired, belongs to another channel or is older than that record. Reading
 * falls back to an empty record, while writing and checking report trouble by throwing Failure. A
 * run checks the manifest before it installs and writes acceptedFrom(manifest) only afterwards.
 * Times are ordered by comparing their texts, which is why their form is tested before two
 * releases are ranked.
 */
#include "engine/release/release_freshness.h"

#include <nlohmann/json.hpp>

#include "engine/installation_layout.h"
#include "engine/release/utc_time.h"
#include "platform/atomic_file.h"
#include "platform/failure.h"
#include "platform/file_content.h"

namespace mirel::engine {
namespace {

using Json = nlohmann::json;
using platform::Failure;
using platform::FailureCode;

// The record holds two short texts; anything larger was not written by us.
constexpr size_t kRecordLimit = 64 * 1024;

// The type test comes before get, which would throw on a number or null. So {"channel": 5} reads
// like a missing channel.
std::string stringMember(const Json& root, const char* key) {
  auto found = root.find(key);
  return found != root.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

AcceptedRelease readAcceptedRelease(const std::filesystem::path& installDir) {
  std::string text;
  if (platform::readSmallFile(InstallationLayout(installDir).acceptedReleaseFile(), kRecordLimit,
                              &text, platform::LinkRule::Refuse) != platform::SmallFileRead::Ok) {
    return {};
  }
  return parseAcceptedRelease(text);
}

AcceptedRelease parseAcceptedRelease(std::string_view text) {
  // With exceptions off, malformed text gives a discarded value, which is not an object either, so
  // the next check covers broken JSON as well as a list or a bare number.
  const Json root = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!root.is_object()) return {};
  return {stringMember(root, "channel"), stringMember(root, "generatedUtc")};
}

std::string serializeAcceptedRelease(const AcceptedRelease& release) {
  Json root = Json::object();
  root["channel"] = release.channel;
  root["generatedUtc"] = release.generatedUtc;
  return root.dump(2);
}

void writeAcceptedRelease(const std::filesystem::path& installDir, const AcceptedRelease& release,
                          platform::FileSystem& fs) {
  platform::AtomicWriteOptions options;
  // Written under the installation lock, so a temporary of an earlier writer is stale.
  options.removeStaleTemporaries = true;
  const platform::AtomicWriteResult written =
      platform::writeFileAtomically(fs, InstallationLayout(installDir).acceptedReleaseFile(),
                                    serializeAcceptedRelease(release), options);
  if (!written.ok()) {
    throw Failure(FailureCode::FileSystem,
                  "cannot write accepted-release.json: " + written.error.message(),
                  written.error.value());
  }
}

AcceptedRelease acceptedFrom(const ReleaseManifest& manifest) {
  return {manifest.channel, manifest.generatedUtc};
}

AcceptedRelease latestKnownRelease(const AcceptedRelease& accepted,
                                   const AcceptedRelease& recorded) {
  // Tested first, so when neither side is usable the result is `accepted`.
  if (recorded.channel.empty() || !isUtcTimeText(recorded.generatedUtc)) return accepted;
  if (accepted.channel.empty() || !isUtcTimeText(accepted.generatedUtc)) return recorded;
  // Times of different channels do not rank each other, so `accepted` stays there; it also stays
  // when both times are equal.
  if (accepted.channel == recorded.channel && accepted.generatedUtc < recorded.generatedUtc)
    return recorded;
  return accepted;
}

void checkReleaseFreshness(const ReleaseManifest& manifest, const AcceptedRelease& accepted,
                           const std::string& installedChannel, const FreshnessRules& rules) {
  // Strictly after: at the very time named by expiresUtc the manifest is still taken. An empty
  // nowUtc sorts before any other text and so refuses nothing.
  if (!manifest.expiresUtc.empty() && rules.nowUtc > manifest.expiresUtc) {
    throw Failure(FailureCode::ReleaseExpired,
                  "Das Release auf dem Server ist abgelaufen (gültig bis " +
                      readableUtc(manifest.expiresUtc) +
                      "). Der Server liefert einen veralteten Stand; bitte später erneut "
                      "versuchen oder den Support fragen.");
  }
  // Stays empty when neither source knows a channel; the next check then lets any channel through.
  const std::string& channel = accepted.channel.empty() ? installedChannel : accepted.channel;
  if (!channel.empty() && channel != manifest.channel && !rules.allowOtherChannel) {
    throw Failure(FailureCode::OtherChannel,
                  "Der Server liefert den Kanal \"" + manifest.channel + "\", installiert ist \"" +
                      channel + "\". Ein Kanalwechsel muss ausdrücklich erlaubt werden.");
  }
  // Compares with the record's own channel, not the fallback above, since only the record has a
  // time to rank by. Equal times pass, so the same release can be installed again.
  if (accepted.channel == manifest.channel && isUtcTimeText(accepted.generatedUtc) &&
      isUtcTimeText(manifest.generatedUtc) && manifest.generatedUtc < accepted.generatedUtc &&
      !rules.allowOlder) {
    throw Failure(FailureCode::OlderRelease,
                  "Der Server liefert ein älteres Release (" + manifest.version + " vom " +
                      readableUtc(manifest.generatedUtc) + ") als das installierte (vom " +
                      readableUtc(accepted.generatedUtc) +
                      "). Ein Zurückstufen muss ausdrücklich erlaubt werden.");
  }
}

}  // namespace mirel::engine

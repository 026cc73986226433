// Refusing a signed manifest that is genuine but not what this installation should take: one
// older than the last one it installed (a rollback), one past its expiry (a server frozen on
// an old release), or one of another channel signed with the same key (a channel swap).
//
// A signature proves only that the studio published the manifest once. So each run compares
// the manifest with "accepted-release.json" beside "installed.json": the channel and
// "generatedUtc" of the last manifest a run installed, written through the crash-safe write
// path whenever the record is. The update run calls these on its own thread, after the
// signature check and the parse; the user lifts the first two refusals explicitly.
//
//   auto install = [](const ReleaseManifest& manifest, const std::string& installedChannel) {
//     AcceptedRelease accepted = readAcceptedRelease("/opt/mirel");
//     checkReleaseFreshness(manifest, accepted, installedChannel, FreshnessRules{});  // throws
//     // ... install ...
//     writeAcceptedRelease("/opt/mirel", acceptedFrom(manifest));
//   };
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/release/manifest.h"
#include "platform/file_system.h"

namespace mirel::engine {

struct AcceptedRelease {
  std::string channel;       // empty: not known
  std::string generatedUtc;  // empty or not in the utc_time.h form: no order known
};

struct FreshnessRules {
  bool allowOlder = false;         // the user asked for a downgrade
  bool allowOtherChannel = false;  // the user asked for a channel switch
  std::string nowUtc{};            // the current time, utc_time.h form
};

// The record of `installDir`; empty when it is missing or cannot be read as one (the checks
// then fall back to the channel of "installed.json" and know no order). Never throws.
AcceptedRelease readAcceptedRelease(const std::filesystem::path& installDir);

// The record read from its text: empty when the text is not a JSON object; a member that is
// missing or not a string reads as empty. Never throws.
AcceptedRelease parseAcceptedRelease(std::string_view text);

// The text writeAcceptedRelease puts on disk (keys sorted, two-space indentation).
std::string serializeAcceptedRelease(const AcceptedRelease& release);

// Writes serializeAcceptedRelease(release) through platform::writeFileAtomically.
// Throws Failure(FileSystem, detail: the system's error number) "cannot write
// accepted-release.json: <reason>".
void writeAcceptedRelease(const std::filesystem::path& installDir, const AcceptedRelease& release,
                          platform::FileSystem& fs = platform::defaultFileSystem());

// The record a run writes once it installed `manifest`.
AcceptedRelease acceptedFrom(const ReleaseManifest& manifest);

// What the run holds against a manifest: `accepted` ("accepted-release.json"), unless
// `recorded` (the channel and "generatedUtc" of "installed.json") is of the same channel and
// later, or `accepted` knows no order and `recorded` does. So deleting or damaging either file
// alone lets no older release in.
AcceptedRelease latestKnownRelease(const AcceptedRelease& accepted,
                                   const AcceptedRelease& recorded);

// Throws, in this order:
//   ReleaseExpired when the manifest carries "expiresUtc" and `rules.nowUtc` lies after it
//     (no option lifts this; the studio sets it on purpose);
//   OtherChannel when the installation's channel (the record's, else `installedChannel`) is
//     known and differs from the manifest's, unless allowOtherChannel;
//   OlderRelease when the record is of the manifest's channel, both carry a "generatedUtc" in
//     the utc_time.h form, and the manifest's is earlier, unless allowOlder.
// Each with a German text for the player.
void checkReleaseFreshness(const ReleaseManifest& manifest, const AcceptedRelease& accepted,
                           const std::string& installedChannel, const FreshnessRules& rules);

}  // namespace mirel::engine

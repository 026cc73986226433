// Trust anchors: dated, role-tagged Ed25519 channel keys under one root key ("KRNA" files).
//
// The active file is named by "MIREL_TRUST_ANCHORS" (else "KRN_TRUST_ANCHORS"). A channel
// key comes from the caller (--key, the publicKeyHex setting) or from the active file by role
// and date; a release may ship a newer file, which replaces the active one only when both have
// the same root. No signature inside the file is checked; its keys are used as they stand.
// Everything runs on the caller's thread; nothing is shared.
//
//   const std::string channel = "live";
//   std::vector<uint8_t> key = resolveChannelKey("", channel != "test");  // settings' publicKeyHex
//   if (key.size() != 32) return;                                         // "no_channel_key"
//   // ... after a successful run:
//   adoptInstalledAnchors("/opt/mirel");
//
// The file's layout is described in engine/trust_anchors_format.h.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/release/manifest.h"
#include "platform/file_system.h"

namespace mirel::engine {

enum class AnchorRole : uint8_t {
  UpdateTest = 3,  // key of the test channel
  UpdateLive = 4,  // key of the live channel
};

using AnchorKey = std::array<uint8_t, 32>;

// "MIREL_TRUST_ANCHORS" if set and not empty, else "KRN_TRUST_ANCHORS" if set and not empty,
// else an empty path.
std::filesystem::path trustAnchorsPath();

// The key of the last record with this role whose status is 1 or 2 and whose validity
// contains `now` (seconds since 1970 UTC, both ends inclusive). None when the file cannot be
// read, is shorter than 72 bytes, lacks the magic, or ends before its last counted record.
std::optional<AnchorKey> findAnchorKey(const std::filesystem::path& path, AnchorRole role,
                                       int64_t now);

// The same at the current system time.
std::optional<AnchorKey> findAnchorKey(const std::filesystem::path& path, AnchorRole role);

// findAnchorKey over a file's bytes already in memory (none where the file variant finds a
// damaged file). Pure; never throws.
std::optional<AnchorKey> findAnchorKeyInBytes(std::string_view fileBytes, AnchorRole role,
                                              int64_t now);

// Bytes 6..37 of a file of at least 38 bytes that starts with "KRNA"; none otherwise.
std::optional<AnchorKey> readAnchorRoot(const std::filesystem::path& path);

// readAnchorRoot over a file's bytes already in memory. Pure; never throws.
std::optional<AnchorKey> anchorRootOfBytes(std::string_view fileBytes);

// Makes `newFile` the content of `destination` when its root matches that of `active` (or
// `active` is empty or absent): the bytes read once are written through
// platform::writeFileAtomically. Returns false with a German `message` when refused or failed
// ("Anker konnten nicht geschrieben werden." when the temporary cannot be written, "Anker
// konnten nicht aktiviert werden." when it cannot take the destination's name; either way the
// destination is unchanged and no temporary is left); on true `message` is "Vertrauensanker
// übernommen.". Throws std::filesystem::filesystem_error ("exists") when the active file's
// status cannot be queried.
bool adoptTrustAnchors(const std::filesystem::path& active, const std::filesystem::path& newFile,
                       const std::filesystem::path& destination, std::string& message,
                       platform::FileSystem& fileSystem = platform::defaultFileSystem());

// After an update: the first of InstallationLayout::kShippedAnchorPaths present in the installation
// replaces the active file (same root only). Nothing happens without an active path. The outcome is
// not reported; a refused adoption leaves the active file as it was. Throws
// std::filesystem::filesystem_error ("exists") when a candidate's status cannot be queried.
void adoptInstalledAnchors(const std::filesystem::path& installDir);

// Throws platform::Failure (BadManifest) "file path names a file the updater keeps for
// itself: ..." when the active trust-anchors file lies in installDir and a file or patch of
// the release would land on it or on one of its temporaries: the release would replace the
// anchors without the check of their root.
void refuseReleaseOverActiveAnchors(const ReleaseManifest& manifest,
                                    const std::filesystem::path& installDir);

// 32 key bytes: from publicKeyHex when it is exactly 64 hex digits; otherwise from the active
// trust-anchors file, the live key first for the live channel (the test key first otherwise)
// and the other role as fallback. Empty when there is no key.
std::vector<uint8_t> resolveChannelKey(std::string_view publicKeyHex, bool live);

}  // namespace mirel::engine

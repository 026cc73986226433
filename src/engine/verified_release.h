// The manifest and signature a run last verified, with what the channel sent to identify the
// manifest (ETag, Last-Modified), kept so that the next run asks the channel whether it changed
// instead of fetching it again: an up-to-date run then moves no manifest bytes. The signature
// is always fetched (64 bytes, beside the manifest's request): a validator made of a file's
// time in seconds and its size, as nginx's, cannot tell two releases published within one
// second apart, and a new signature always can.
//
// In memory a VerifiedManifest (the launcher's background check keeps one); in an
// installation the file "verified-release.pair" (docs/formats/verified-release-pair.md), written by
// runs that changed or confirmed the installation. Reading trusts nothing: a file that is not
// a regular file, too large or not in the form gives nothing, and the pair is verified against
// the channel key before any request asks about it, and again after a 304.
//
//   const std::filesystem::path installDir = "/games/velmora";
//   std::shared_ptr<const VerifiedManifest> kept = readVerifiedRelease(installDir);
//   if (kept) writeVerifiedRelease(installDir, *kept, platform::defaultFileSystem());
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "platform/file_system.h"

namespace mirel::engine {

struct VerifiedManifest {
  std::string channelUrl;  // used only for a run of the same channel
  std::string manifest;
  std::string signature;
  net::Validator manifestValidator;
  bool operator==(const VerifiedManifest&) const = default;
};

// Largest manifest handed on to the next run, in memory or in the installation.
inline constexpr uint64_t kRememberedManifestBytes = 32ull * 1024 * 1024;

// The pair kept in the installation; null when there is none or it is not in the form.
std::shared_ptr<const VerifiedManifest> readVerifiedRelease(
    const std::filesystem::path& installDir);

// The pair in the file's form, and back; parse gives null for anything not in the form (see
// readVerifiedRelease). A pair that serializes reads back equal.
std::shared_ptr<const VerifiedManifest> parseVerifiedRelease(std::string_view text);
std::string serializeVerifiedRelease(const VerifiedManifest& pair);

// Keeps the pair through the crash-safe write path. False when it could not be written (the
// next run then fetches the manifest in full); never throws for a file system failure.
bool writeVerifiedRelease(const std::filesystem::path& installDir, const VerifiedManifest& pair,
                          platform::FileSystem& fs);

}  // namespace mirel::engine

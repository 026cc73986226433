// The channel's history: the manifests of its releases, each kept signed as it was published,
// in "history/<sha256 of the manifest>.json" with its signature beside it as ".json.sig".
//
// `release` records the release it replaces (when the history lacks it, as in a channel older
// than the history) and then the new one; `prune` decides from the history which objects a
// kept release, or one a player may still be updating to, needs; `verify` checks every
// release in it. Main thread; writers hold the channel folder's lock.
//
//   auto keep = [](std::string_view manifest, std::string_view signature, const PublicKey& key) {
//     recordInHistory(platform::defaultFileSystem(), "channel", manifest, signature);
//     ChannelHistory history = readChannelHistory("channel", key);  // newest first
//   };
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/release/manifest.h"
#include "platform/file_system.h"
#include "publisher/keys.h"

namespace mirel::publisher {

inline constexpr const char* kHistoryFolder = "history";

struct HistoryRelease {
  std::string sha256;  // of the manifest's bytes; also its name in the history
  engine::ReleaseManifest manifest;
  bool current = false;     // the release "release.json" serves
  bool inHistory = false;   // recorded in the history folder
  std::string replacedUtc;  // when the next newer release replaced it; empty for the current
};

struct ChannelHistory {
  std::vector<HistoryRelease> releases;  // the current first, then by "generatedUtc", newest first
  std::vector<std::string> problems;     // entries that cannot be trusted, and why
};

// Writes the pair into the history unless an entry of that manifest is there, each file
// through the crash-safe write path. Throws std::runtime_error naming the file.
void recordInHistory(platform::FileSystem& fileSystem, const std::filesystem::path& channelDir,
                     std::string_view manifest, std::string_view signature);

// The current release (when its pair holds under `key`) and every history entry whose
// signature holds under `key`, whose name is its hash and which a client would accept. Other
// entries become problems. Never throws for the state of the folder.
ChannelHistory readChannelHistory(const std::filesystem::path& channelDir, const PublicKey& key);

}  // namespace mirel::publisher

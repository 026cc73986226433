// Pruning a channel folder: removing the objects, chunks and chunk indexes that no release a
// player may still need references, and the history entries of releases no longer kept.
//
// The releases are those of the history (history.h), newest first. The first `keep` are kept
// for good; an older one stays until `grace` has passed since the release that replaced it
// was published, so a player who began an update to it still finds its objects. An object
// stays while any such release names it (as a file, a patch, a chunk index or a chunk of
// one), and so do the current theme's pictures. An object no known release names (left by a
// release older than the history, or by a publish that failed) stays while it is younger than
// `grace`, or while the oldest known release, which may have replaced the one that named it,
// is. Nothing is removed while any history entry cannot be trusted. Main thread; holds the
// channel folder's lock.
//
//   auto prune = [](const PublicKey& key) {
//     PruneSummary pruned = pruneChannel({.channelDir = "channel", .keep = 3}, key);
//   };
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "publisher/keys.h"

namespace mirel::publisher {

struct PruneOptions {
  std::filesystem::path channelDir;
  size_t keep = 1;  // releases kept for good, the current one among them; at least 1
  std::chrono::hours grace{72};
  bool dryRun = false;  // remove nothing; the summary says what would go
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  platform::FileSystem* fileSystem = nullptr;  // null: the real one
};

enum class ReleaseFate { Kept, InGrace, Removed };

struct PrunedRelease {
  std::string version;
  std::string generatedUtc;
  std::string replacedUtc;  // empty for the current release
  ReleaseFate fate = ReleaseFate::Kept;
  std::string graceEndsUtc;  // InGrace: when it may go
};

struct PruneSummary {
  std::vector<PrunedRelease> releases;  // newest first
  uint64_t objectsRemoved = 0;
  uint64_t bytesRemoved = 0;
  uint64_t objectsKept = 0;
  uint64_t historyEntriesRemoved = 0;
  std::vector<std::string> notes;
};

// Throws std::runtime_error when `keep` is 0, when another publisher holds the folder, when
// the channel has no release this key signed, when a history entry or a chunk index of a
// release that stays cannot be trusted or read (nothing is removed then), or when a removal
// fails (what was removed before stays removed; a later prune goes on).
PruneSummary pruneChannel(const PruneOptions& options, const PublicKey& key);

}  // namespace mirel::publisher

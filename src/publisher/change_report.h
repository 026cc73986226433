// The change report of a release: what it adds, changes and removes against the release the
// channel served before, what the channel stores anew, and what a player on the previous
// release downloads.
//
// A player's download is planned as the client plans it: an unchanged file is kept; a changed
// file with a chunk index is rebuilt from the chunks its installed copy holds (the previous
// release's chunks, from its index or by cutting its object with the new index's parameters)
// plus the index and the chunks it lacks, each distinct one fetched once; a copy holding none
// of them, and every other file, is fetched whole; patch files of an unchanged file are fetched
// unless the previous release carried them already. Read-only on the channel folder.
//
// Called by publishRelease on its main thread, for a dry run (which writes nothing) too.
//
//   auto report = [](const engine::ReleaseManifest* old, const engine::ReleaseManifest& next) {
//     ChangeReport changes = compareReleases(old, next, {.objectsDir = "channel/objects"});
//     return formatChangeTable(changes);  // or changeReportJson(changes)
//   };
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/release/manifest.h"

namespace mirel::publisher {

struct PlayerDownload {
  uint64_t bytes = 0;
  uint64_t requests = 0;
  uint64_t chunksFetched = 0;  // of files rebuilt from chunks
  uint64_t chunksHeld = 0;     // chunks such files take from the installed copy instead
  uint64_t filesByChunks = 0;  // files rebuilt from chunks
};

enum class ChangeKind { Added, Changed, Removed };

struct FileChange {
  ChangeKind kind = ChangeKind::Added;
  std::string path;
  uint64_t size = 0;          // in the new release; 0 when removed
  uint64_t previousSize = 0;  // in the previous release; 0 when added
  uint64_t chunks = 0;        // chunks of the new file's index; 0 without one
  PlayerDownload download;    // what a player on the previous release fetches for it
};

struct ChangeTally {
  uint64_t files = 0;  // or objects
  uint64_t bytes = 0;
};

struct ChangeReport {
  bool dryRun = false;
  std::string channel;
  std::string version;
  std::string previousVersion;  // empty: the channel had no release before
  std::string manifestSha256;   // of the new manifest (in a dry run: as it would have been)
  ChangeTally added;
  ChangeTally changed;  // bytes: of the new contents
  ChangeTally removed;  // bytes: of the removed contents
  ChangeTally unchanged;
  ChangeTally newObjects;                 // whole-file and patch objects the channel did not hold
  ChangeTally newChunks;                  // chunks and chunk indexes the channel did not hold
  PlayerDownload previousPlayer;          // a player on previousVersion, all files
  PlayerDownload newPlayer;               // a first installation
  std::vector<FileChange> changes;        // in path order
  std::vector<std::string> notes;         // what was mended or not compared on the way
  std::vector<std::string> emptyFolders;  // not published, outermost only
};

struct ReleaseSources {
  std::filesystem::path objectsDir;  // the channel's objects: previous contents and indexes
  // Chunk indexes of the new release by their SHA-256 that are not (yet) in objectsDir, as in
  // a dry run.
  const std::unordered_map<std::string, std::string>* pendingIndexes = nullptr;
};

// Compares `next` with `previous` (null: a new channel). Tallies of new objects and chunks
// and the notes are the caller's to fill. Never throws for a missing or unreadable previous
// object or index: that file then counts as fetched whole.
ChangeReport compareReleases(const engine::ReleaseManifest* previous,
                             const engine::ReleaseManifest& next, const ReleaseSources& sources);

// The report as lines for a person: the tallies, the two players' downloads, and a table of
// the changed files (the first `maximumRows`, then how many more).
std::string formatChangeTable(const ChangeReport& report, size_t maximumRows = 50);

// The whole report as one JSON document (every changed file), with a final line end.
std::string changeReportJson(const ChangeReport& report);

}  // namespace mirel::publisher

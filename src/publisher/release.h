// Publishing a release: a folder tree becomes a channel folder.
//
// The channel folder holds "objects/<sha256>" (each distinct file content once),
// "release.json" (keys in ascending order, two-space indentation) and its Ed25519 signature
// "release.json.sig". Objects are written first and the manifest and its signature last, each
// through a temporary name and a rename, so a server that already serves the folder never
// offers a manifest whose objects are missing. Objects of earlier releases stay, since clients
// may still be fetching them. Every file is hashed once (on several threads); an object that
// is already present with the right content (hashed again) is not written again. Files from
// kChunkedFileThreshold on are also stored as chunks with a chunk index (chunk_objects.h).
//
//   ReleaseOptions options{.source = "tree", .out = "channel", .channel = "live", .version = "1"};
//   ReleaseSummary summary = publishRelease(options, readSecretKeyFile("live.key"));
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/release/manifest.h"
#include "platform/file_content.h"
#include "platform/file_system.h"
#include "publisher/change_report.h"
#include "publisher/keys.h"

namespace mirel::publisher {

// A patch file attached to one file of the release.
struct PatchOption {
  std::string pathInRelease;  // the file the patch belongs to, as in the manifest
  std::string fromSha256;     // content hash of the base file the patch applies to
  std::filesystem::path patchFile;
  std::string patchPath;  // where the patch file goes; empty = the client's default name
};

// Parses "PATH_IN_RELEASE=FROM_SHA256:PATCH_FILE[:PATCH_PATH]" (the last ":" after the
// hash separates PATCH_PATH). Throws std::runtime_error with a readable text.
PatchOption parsePatchOption(std::string_view text);

struct ReleaseOptions {
  std::filesystem::path source;
  std::filesystem::path out;
  std::string channel;
  std::string version;
  std::optional<std::string> minLauncherVersion;
  std::optional<std::string> stand;
  std::optional<int64_t> changeSet;
  std::optional<std::string> keyId;  // default: "ed25519:" + the first 16 hex digits of the key
  std::optional<std::string> themeSha256;
  // "expiresUtc" of the manifest (YYYY-MM-DDTHH:MM:SSZ, after generatedUtc); none: no expiry.
  std::optional<std::string> expiresUtc;
  std::vector<PatchOption> patches;
  std::string generatedUtc;  // empty: now, as "YYYY-MM-DDTHH:MM:SSZ"
  unsigned threads = 0;      // 0: one per processor, at most 8
  bool chunks = true;        // store large files as chunks with a chunk index too
  // The channel's current release (of the same channel) has this version: replace it anyway.
  bool reuseVersion = false;
  // The version is below the current release's: publish it anyway.
  bool allowOlderVersion = false;
  // Write nothing at all (no objects, no manifest, no folder): only the summary and the change
  // report say what a release would do.
  bool dryRun = false;
  // Where the manifest and its signature are written (signed_pair.h); null: the real one.
  platform::FileSystem* fileSystem = nullptr;
};

struct ReleaseSummary {
  size_t files = 0;
  size_t objects = 0;              // distinct contents, patch files included
  size_t objectsWritten = 0;       // objects that were not present before (in a dry run: would be)
  uint64_t bytes = 0;              // total size of the release's files
  size_t chunkedFiles = 0;         // files published with a chunk index
  size_t chunkObjectsWritten = 0;  // chunks and indexes that were not present before
  uint64_t chunkBytesWritten = 0;  // their bytes
  std::string manifestSha256;
  std::vector<std::string> notes;  // what was mended or not compared on the way
  // Folders of the source without any file below them, outermost only ("a" for an empty
  // "a/b"): a release holds files only, so these do not reach a player.
  std::vector<std::string> emptyFolders;
  ChangeReport report;  // against the release the channel served before
};

// Publishes the release (a source folder without files is refused) while holding the channel
// folder's lock (channel_lock.h); a pair an interrupted publish cut in half is repaired first.
// The version must differ from the current release's and not lie below it (when that release
// is of the same channel and signed with this key), unless the options allow it.
// Throws std::runtime_error naming the file or step that failed (another publisher holding
// the folder among them); the manifest and signature are then left as they were (objects
// already written stay).
ReleaseSummary publishRelease(const ReleaseOptions& options, const SecretKey& key);

// The manifest text as published: sorted keys, two-space indentation, final line end.
// Optional fields are written when set ("changeSet", non-empty "stand", "keyId",
// "generatedUtc", "expiresUtc", "themeSha256", "minLauncherVersion" other than "0.0.0");
// "executable" only when true; "chunks" when the file has a chunk index; "patches" only when
// there are any.
std::string formatReleaseManifest(const engine::ReleaseManifest& manifest);

// Stores one file's content as "objects/<sha256>" in `objectsDir` (which must exist), the same
// way a release stores its files; an object already present is kept when its content has that
// hash, and written again otherwise (and then added to `flush`, which the caller flushes before
// anything names the object). Returns the hash and the size. Throws std::runtime_error naming
// the file.
std::pair<std::string, uint64_t> publishObject(const std::filesystem::path& objectsDir,
                                               const std::filesystem::path& file,
                                               platform::DeferredFlush& flush);

// Current UTC time as "YYYY-MM-DDTHH:MM:SSZ".
std::string utcNowText();

}  // namespace mirel::publisher

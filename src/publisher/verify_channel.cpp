/*
 * Judges a published release folder and gathers what is wrong as texts. verifyChannel reads the
 * current release and stops at the first fault in its files, signature or manifest, since the
 * later steps build on the manifest. It then merges the objects of this release and of earlier
 * ones into one map keyed by hash, checks them in parallel, and afterwards checks chunked files in
 * a second parallel pass. Each worker writes only the result slot of its own index, and the
 * calling thread joins the slots in order, so the report does not depend on thread timing.
 */
#include "publisher/verify_channel.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "engine/chunks/chunk_index.h"
#include "engine/hex.h"
#include "engine/release/manifest.h"
#include "engine/release/utc_time.h"
#include "platform/atomic_file.h"
#include "platform/file_content.h"
#include "platform/paths.h"
#include "platform/sha256.h"
#include "publisher/history.h"
#include "publisher/parallel.h"

namespace mirel::publisher {
namespace fs = std::filesystem;
namespace {

// What is known of one object across all releases that name it. `usedBy` stays the first user's,
// for the problem texts.
struct ObjectUse {
  // A stated size of 0 looks the same as none; checkObject then skips the size comparison, and the
  // content hash alone decides.
  uint64_t size = 0;  // 0: not stated
  std::string usedBy;
};

bool isLowerHexHash(std::string_view text) { return engine::isLowerHex(text, 64); }

// Adds the objects `manifest` names to `objects`; `of` follows each user's name ("" for the
// current release, " of release 1.2 (history)" for an earlier one).
void addObjectsOf(const engine::ReleaseManifest& manifest, const std::string& of,
                  std::map<std::string, ObjectUse>& objects, std::vector<std::string>& problems) {
  auto add = [&](const std::string& sha256, uint64_t size, std::string usedBy) {
    usedBy += of;
    // A malformed hash is reported and kept out of the map, so it never becomes a file name in
    // checkObject.
    if (!isLowerHexHash(sha256)) {
      problems.push_back("not a lower-case SHA-256 for " + usedBy + ": \"" + sha256 + "\"");
      return;
    }
    // The first user's entry is kept. If it says 100 and a later user says 120, that is a problem
    // and 100 stays; if it says 0, the later 120 is filled in and used for the check.
    auto [entry, inserted] = objects.try_emplace(sha256, ObjectUse{size, usedBy});
    if (!inserted && size != 0 && entry->second.size != 0 && entry->second.size != size) {
      problems.push_back("sizes differ for object " + sha256 + ": " + entry->second.usedBy +
                         " and " + usedBy);
    } else if (!inserted && entry->second.size == 0) {
      entry->second.size = size;
    }
  };
  // Paths listed twice or aliased were refused by the manifest parser, the clients' own rule.
  for (const engine::ManifestFile& file : manifest.files) {
    add(file.sha256, file.size, file.path);
    for (const engine::ManifestPatch& patch : file.patches) {
      add(patch.sha256, patch.size, "a patch of " + file.path);
      // Only the form of the base hash is tested. It is not added to `objects`, so a patch may
      // start from content that the channel does not hold.
      if (!isLowerHexHash(patch.fromSha256)) {
        problems.push_back("not a lower-case SHA-256 as base of a patch of " + file.path + of);
      }
    }
  }
}

// Runs on worker threads and touches no shared state. The size is compared before the hash, so a
// truncated object is reported without reading it through.
std::string checkObject(const fs::path& object, const std::string& sha256, const ObjectUse& use) {
  std::error_code error;
  if (!fs::is_regular_file(object, error))
    return "missing object " + sha256 + " (" + use.usedBy + ")";
  uint64_t size = fs::file_size(object, error);
  if (error) return "cannot read object " + sha256 + ": " + error.message();
  if (use.size != 0 && size != use.size) {
    return "object " + sha256 + " has " + std::to_string(size) + " bytes, the manifest says " +
           std::to_string(use.size) + " (" + use.usedBy + ")";
  }
  std::string actual;
  try {
    // A read failure arrives as an exception and is turned into this object's problem, so the
    // other objects are still checked.
    actual = engine::sha256File(object);
  } catch (const std::exception& failure) {
    return failure.what();
  }
  if (actual != sha256)
    return "object " + sha256 + " has the content hash " + actual + " (" + use.usedBy + ")";
  return {};
}

std::string hexOf(const platform::Sha256::Digest& digest) {
  return engine::toHex(digest.data(), digest.size());
}

// The index of a file as a client reads it, then its chunks: each present with its size and
// hash, and all of them in order the file's content. Empty when all is well.
std::string checkChunks(const fs::path& objectsDir, const engine::ManifestFile& file) {
  std::string bytes;
  // The bound comes from the size of the file the index describes, so an oversized index is
  // refused instead of being read into memory.
  const uint64_t limit = engine::maximumChunkIndexBytes(file.size);
  if (platform::readSmallFile(objectsDir / file.chunksSha256, limit, &bytes) !=
      platform::SmallFileRead::Ok) {
    return "cannot read the chunk index of " + file.path;
  }
  // addObjectsOf does not enter chunk indexes into the object map, so this is where an index is
  // compared with its name.
  if (hexOf(platform::sha256(bytes)) != file.chunksSha256)
    return "the chunk index of " + file.path + " has another hash";
  engine::ChunkIndex index;
  try {
    index = engine::parseChunkIndex(bytes, file.size);
  } catch (const std::exception& error) {
    return file.path + ": " + error.what();
  }
  // Fed chunk by chunk in index order, which gives the hash of the rebuilt file while only one
  // chunk is in memory.
  platform::Sha256 whole;
  std::string chunk;
  for (size_t i = 0; i < index.chunks.size(); ++i) {
    const std::string sha256 = hexOf(index.chunks[i].sha256);
    const std::string which = "chunk " + std::to_string(i) + " (" + sha256 + ") of " + file.path;
    // The read limit is the index's largest chunk size; the exact size of this chunk is compared
    // afterwards.
    if (platform::readSmallFile(objectsDir / sha256, index.parameters.maximum, &chunk) !=
        platform::SmallFileRead::Ok) {
      return "missing or unreadable " + which;
    }
    if (chunk.size() != index.chunks[i].size || platform::sha256(chunk) != index.chunks[i].sha256) {
      return which + " has other content than its index says";
    }
    whole.update(chunk);
  }
  // Chunks can each be right and still be the wrong list: an index that names B, A instead of A, B
  // passes the loop and fails only here.
  if (hexOf(whole.finish()) != file.sha256)
    return "the chunks of " + file.path + " do not rebuild it";
  return {};
}

// Texts of the utc_time.h form sort in time order, so the moments compare as texts.
void checkExpiry(const engine::ReleaseManifest& manifest, const VerifyOptions& options,
                 ChannelCheck& check) {
  check.expiresUtc = manifest.expiresUtc;
  if (manifest.expiresUtc.empty()) return;
  // An expiry equal to now is not yet a problem and falls to the warning. With the default of 168
  // hours, a release that expires in exactly seven days warns, and one that expires in eight days
  // does not.
  const std::string now = engine::utcTimeText(options.now);
  // A client refuses a release once the moment lies after its expiry.
  if (manifest.expiresUtc < now) {
    check.problems.push_back("the release expired at " + manifest.expiresUtc +
                             ": every client refuses it; publish a new release");
  } else if (manifest.expiresUtc <= engine::utcTimeText(options.now + options.expiryWarning)) {
    check.warnings.push_back("the release expires at " + manifest.expiresUtc +
                             ", then every client refuses it: publish a new release before then");
  }
}

}  // namespace

ChannelCheck verifyChannel(const fs::path& channelDir, const PublicKey& key,
                           const VerifyOptions& options) {
  const unsigned threads = options.threads;
  requireSodium();
  ChannelCheck check;
  std::string manifestText;
  std::string signature;
  if (!platform::readWholeFile(channelDir / "release.json", &manifestText)) {
    check.problems.push_back("cannot read " + platform::pathToUtf8(channelDir / "release.json"));
    return check;
  }
  if (!platform::readWholeFile(channelDir / "release.json.sig", &signature)) {
    check.problems.push_back("cannot read " +
                             platform::pathToUtf8(channelDir / "release.json.sig"));
    return check;
  }
  std::string keyBytes(reinterpret_cast<const char*>(key.data()), key.size());
  if (!engine::verifySignature(manifestText, signature, keyBytes)) {
    check.problems.push_back("signature rejected");
    return check;
  }
  engine::ReleaseManifest manifest;
  try {
    manifest = engine::parseReleaseManifest(manifestText);
  } catch (const std::exception& error) {
    check.problems.push_back(std::string("manifest rejected: ") + error.what());
    return check;
  }
  check.channel = manifest.channel;
  check.version = manifest.version;
  check.files = manifest.files.size();
  checkExpiry(manifest, options, check);

  std::map<std::string, ObjectUse> objects;
  // The current release goes in first, so an object it shares with an earlier one is reported
  // under the current release's file.
  addObjectsOf(manifest, "", objects, check.problems);
  // The history's earlier releases, which players may still be updating to: each object
  // checked once, whichever releases share it.
  const ChannelHistory history = readChannelHistory(channelDir, key);
  for (const std::string& problem : history.problems) {
    // Problems that begin with "release.json" are left out because that pair has already been read
    // and judged above; the rest are taken over.
    if (!problem.starts_with("release.json")) check.problems.push_back(problem);
  }
  std::vector<const HistoryRelease*> earlier;
  for (const HistoryRelease& release : history.releases) {
    // The current release is also in the history and is skipped because its objects are already in
    // the map. An entry of another channel is reported, but its objects are not checked.
    if (release.current || release.manifest.channel != manifest.channel) {
      if (!release.current) {
        check.problems.push_back("history entry " + release.sha256 + " is of channel " +
                                 release.manifest.channel);
      }
      continue;
    }
    // Points into `history.releases`, which must stay alive and unchanged until the chunk pass
    // below is done.
    earlier.push_back(&release);
    addObjectsOf(release.manifest, " of release " + release.manifest.version + " (history)",
                 objects, check.problems);
  }
  check.historyReleases = earlier.size();
  // The workers need access by index, which a map does not give. The copy keeps the map's order,
  // so object problems come out sorted by hash.
  std::vector<std::pair<std::string, ObjectUse>> list(objects.begin(), objects.end());
  std::vector<std::string> objectProblems(list.size());
  forEachParallel(list.size(), threads, [&](size_t index) {
    const auto& [sha256, use] = list[index];
    objectProblems[index] = checkObject(channelDir / "objects" / sha256, sha256, use);
  });
  for (size_t index = 0; index < list.size(); ++index) {
    if (!objectProblems[index].empty()) {
      check.problems.push_back(std::move(objectProblems[index]));
    } else {
      // Only objects without a problem are counted. Chunks and chunk indexes do not enter this
      // count or the byte total unless a manifest also names them as a file or patch.
      ++check.objects;
      std::error_code ignored;
      check.bytes += fs::file_size(channelDir / "objects" / list[index].first, ignored);
    }
  }

  std::vector<std::pair<const engine::ManifestFile*, std::string>>
      chunked;  // with the release it is of
  std::set<std::string> indexes;
  auto addChunked = [&](const engine::ReleaseManifest& release, const std::string& of) {
    for (const engine::ManifestFile& file : release.files) {
      // insert reports whether the index is new, so one shared by several releases is rebuilt
      // once, for the first file that names it. The test for an empty hash comes first, which
      // keeps files without chunks out of the set.
      if (!file.chunksSha256.empty() && indexes.insert(file.chunksSha256).second)
        chunked.emplace_back(&file, of);
    }
  };
  // The current release goes first here too, so a shared index is reported without a history
  // suffix.
  addChunked(manifest, "");
  for (const HistoryRelease* release : earlier) {
    addChunked(release->manifest, " of release " + release->manifest.version + " (history)");
  }
  std::vector<std::string> chunkProblems(chunked.size());
  forEachParallel(chunked.size(), threads, [&](size_t index) {
    chunkProblems[index] = checkChunks(channelDir / "objects", *chunked[index].first);
    // The release is appended only to a real problem, because an empty text is what marks success
    // in the loop below.
    if (!chunkProblems[index].empty()) chunkProblems[index] += chunked[index].second;
  });
  for (std::string& problem : chunkProblems) {
    if (problem.empty()) {
      ++check.chunkedFiles;
    } else {
      check.problems.push_back(std::move(problem));
    }
  }
  return check;
}

}  // namespace mirel::publisher

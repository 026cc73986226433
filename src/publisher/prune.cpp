/*
 * Works out which objects and history entries of a channel folder may go, then removes them.
 * pruneChannel locks the folder, reads the history and has judgeReleases give each release a fate.
 * From the fates it builds two sets of hashes: those that staying releases or the theme need, and
 * those that any known release names. The objects folder is listed against both sets, and removal
 * starts only once the whole list is made. A dry run takes the same path but skips the repair of
 * the signed pair and the removals.
 */
#include "publisher/prune.h"

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include "engine/chunks/chunk_index.h"
#include "engine/hex.h"
#include "engine/release/utc_time.h"
#include "platform/file_content.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "publisher/channel_lock.h"
#include "publisher/history.h"
#include "publisher/signed_pair.h"

namespace mirel::publisher {
namespace fs = std::filesystem;
namespace {

using Hashes = std::unordered_set<std::string>;

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

// Every object one release names: files, patches, chunk indexes and their chunks. `strict`:
// an index that is there but cannot be read stops the prune, since its chunks are unknown.
void addObjectsOf(const engine::ReleaseManifest& manifest, const fs::path& objectsDir, bool strict,
                  Hashes& objects) {
  for (const engine::ManifestFile& file : manifest.files) {
    objects.insert(file.sha256);
    for (const engine::ManifestPatch& patch : file.patches) objects.insert(patch.sha256);
    if (file.chunksSha256.empty()) continue;
    objects.insert(file.chunksSha256);
    std::string bytes;
    const platform::SmallFileRead read = platform::readSmallFile(
        objectsDir / file.chunksSha256, engine::maximumChunkIndexBytes(file.size), &bytes,
        platform::LinkRule::Refuse);
    if (read == platform::SmallFileRead::Missing)
      continue;  // no client can use it: nothing it names is needed
    engine::ChunkIndex index;
    try {
      // Every outcome besides Ok and Missing joins the parse errors in the handler below, so a
      // file over the size limit is treated like a malformed index.
      if (read != platform::SmallFileRead::Ok) throw std::runtime_error("unreadable");
      index = engine::parseChunkIndex(bytes, file.size);
    } catch (const std::exception&) {
      // For a release being removed the unread chunks merely stay out of the set; pruneChannel
      // then judges them by age, like objects no release names.
      if (!strict) continue;
      fail("the chunk index of " + file.path + " in release " + manifest.version +
           " cannot be read, so its chunks are unknown: nothing was removed (mirel-publish verify "
           "names the damage)");
    }
    for (const engine::ChunkEntry& chunk : index.chunks) {
      objects.insert(engine::toHex(chunk.sha256.data(), chunk.sha256.size()));
    }
  }
}

// The pictures of the current theme, whatever its signature says: keeping more is harmless.
void addThemePictures(const fs::path& channelDir, Hashes& objects) {
  std::string text;
  if (platform::readSmallFile(channelDir / "theme.json", 256 * 1024, &text) !=
      platform::SmallFileRead::Ok)
    return;
  // With exceptions off, text that is not JSON gives a discarded value, which is neither object
  // nor array, so the walk ends at once.
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& node) {
    if (!node.is_object() && !node.is_array()) return;
    for (auto item = node.begin(); item != node.end(); ++item) {
      // The object test must come first: key() throws on an array's iterator.
      if (node.is_object() && item.key() == "sha256" && item->is_string())
        objects.insert(item->get<std::string>());
      walk(*item);
    }
  };
  walk(document);
}

std::chrono::system_clock::time_point modified(const fs::path& path) {
  // Unknown: as young as can be.
  return platform::lastWriteTime(path).value_or(std::chrono::system_clock::now());
}

// The moment of a text in the utc_time.h form.
std::chrono::sys_seconds parseUtc(const std::string& text) {
  // The result of sscanf is not looked at, so the text must have passed isUtcTimeText, as
  // judgeReleases makes sure before calling.
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::sscanf(text.c_str(), "%4d-%2u-%2uT%2u:%2u:%2uZ", &year, &month, &day, &hour, &minute,
              &second);
  return std::chrono::sys_days(std::chrono::year(year) / std::chrono::month(month) /
                               std::chrono::day(day)) +
         std::chrono::hours(hour) + std::chrono::minutes(minute) + std::chrono::seconds(second);
}

// Returns one fate per history release at the same index; pruneChannel relies on that pairing when
// it looks up summary.releases[i].
std::vector<PrunedRelease> judgeReleases(const ChannelHistory& history, const PruneOptions& options,
                                         const std::string& cutoffUtc) {
  std::vector<PrunedRelease> fates;
  for (size_t i = 0; i < history.releases.size(); ++i) {
    const HistoryRelease& release = history.releases[i];
    PrunedRelease fate{.version = release.manifest.version,
                       .generatedUtc = release.manifest.generatedUtc,
                       .replacedUtc = release.replacedUtc,
                       .fate = ReleaseFate::Kept,
                       .graceEndsUtc = {}};
    if (i >= options.keep) {
      // A replacement time that cannot be read keeps the release: better a full channel than a
      // player who cannot finish.
      const bool known = engine::isUtcTimeText(release.replacedUtc);
      // Times in this fixed-width form sort as text in time order. With a grace of 72 hours and
      // now at 2024-05-10T12:00:00Z the cutoff is 2024-05-07T12:00:00Z: a release replaced at that
      // very second is removed, one replaced a second later is in grace until
      // 2024-05-10T12:00:01Z.
      if (known && release.replacedUtc <= cutoffUtc) {
        fate.fate = ReleaseFate::Removed;
      } else {
        fate.fate = ReleaseFate::InGrace;
        // For an unreadable replacement time graceEndsUtc stays empty, since no end can be
        // computed.
        if (known)
          fate.graceEndsUtc = engine::utcTimeText(parseUtc(release.replacedUtc) + options.grace);
      }
    }
    fates.push_back(std::move(fate));
  }
  return fates;
}

}  // namespace

PruneSummary pruneChannel(const PruneOptions& options, const PublicKey& key) {
  if (options.keep == 0) fail("--keep must keep at least the current release (1)");
  std::error_code error;
  if (!fs::is_directory(options.channelDir, error))
    fail("channel folder not found: " + platform::pathToUtf8(options.channelDir));
  // Held until the function returns, so the repair, the reading and the removals all happen under
  // one lock.
  ChannelLock lock = ChannelLock::acquire(options.channelDir);
  platform::FileSystem& fileSystem =
      options.fileSystem ? *options.fileSystem : platform::defaultFileSystem();
  PruneSummary summary;
  // The repair may write to the folder, so a dry run goes without it; otherwise it comes before
  // the history is read.
  if (!options.dryRun) {
    PairRepair repair = repairSignedPair(fileSystem, options.channelDir, "release.json", key);
    if (!repair.note.empty()) summary.notes.push_back(repair.note);
  }
  const ChannelHistory history = readChannelHistory(options.channelDir, key);
  if (!history.problems.empty()) {
    fail(history.problems.front() +
         ": nothing was removed (remove or mend the entry, then prune again)");
  }
  // Also guarantees that the history is not empty, which back() relies on further down.
  if (history.releases.empty() || !history.releases.front().current) {
    fail("the channel has no release.json that this key signed: nothing was removed");
  }
  const std::string cutoffUtc = engine::utcTimeText(options.now - options.grace);
  summary.releases = judgeReleases(history, options, cutoffUtc);

  const fs::path objectsDir = options.channelDir / "objects";
  Hashes needed;
  for (size_t i = 0; i < history.releases.size(); ++i) {
    if (summary.releases[i].fate != ReleaseFate::Removed) {
      addObjectsOf(history.releases[i].manifest, objectsDir, true, needed);
    }
  }
  addThemePictures(options.channelDir, needed);
  // An object in this set but not in `needed` belongs to removed releases only and goes whatever
  // its file time; one in neither set must also pass the age test.
  Hashes named = needed;  // by any known release, removed ones too
  for (size_t i = 0; i < history.releases.size(); ++i) {
    if (summary.releases[i].fate == ReleaseFate::Removed)
      addObjectsOf(history.releases[i].manifest, objectsDir, false, named);
  }
  // The oldest known release replaced whatever named the objects no known release names.
  const std::string oldestUtc = history.releases.back().manifest.generatedUtc;
  const bool unknownMayGo = engine::isUtcTimeText(oldestUtc) && oldestUtc <= cutoffUtc;

  // Collected first and removed later, so an error while listing stops the prune before any object
  // or history entry is gone.
  std::vector<std::pair<fs::path, uint64_t>> doomed;
  for (fs::directory_iterator entry(objectsDir, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = platform::pathToUtf8(entry->path().filename());
    // Entries whose name is not 64 lower-case hex digits are neither removed nor counted.
    if (!engine::isLowerHex(name, 64) || needed.count(name)) {
      if (engine::isLowerHex(name, 64)) ++summary.objectsKept;
      continue;
    }
    const bool known = named.count(name) > 0;
    // Both ages must have passed: with 72 hours of grace, a stray object written yesterday stays
    // even if the oldest known release is a year old.
    if (!known && (!unknownMayGo || modified(entry->path()) > options.now - options.grace)) {
      ++summary.objectsKept;
      continue;
    }
    std::error_code sizeError;
    doomed.emplace_back(entry->path(), entry->file_size(sizeError));
  }
  if (error) fail("cannot read " + platform::pathToUtf8(objectsDir) + ": " + error.message());

  // History entries first: a prune cut short leaves no entry whose objects are gone.
  for (size_t i = 0; i < history.releases.size(); ++i) {
    const HistoryRelease& release = history.releases[i];
    if (summary.releases[i].fate != ReleaseFate::Removed || !release.inHistory) continue;
    // Counted ahead of the dry-run test, so a dry run reports the same number; objects are counted
    // likewise below.
    ++summary.historyEntriesRemoved;
    if (options.dryRun) continue;
    const fs::path entry = options.channelDir / kHistoryFolder / (release.sha256 + ".json");
    // The suffix is added to a copy of the path, giving the pair "<hash>.json" and
    // "<hash>.json.sig".
    for (const fs::path& file : {entry, fs::path(entry) += ".sig"}) {
      if (std::error_code removal = fileSystem.remove(file)) {
        fail("cannot remove " + platform::pathToUtf8(file) + ": " + removal.message());
      }
    }
  }
  // If a removal fails here, the history entries are already gone, so a later prune finds the
  // remaining objects named by no release and applies the age test to them.
  for (const auto& [path, size] : doomed) {
    if (!options.dryRun) {
      if (std::error_code removal = fileSystem.remove(path)) {
        fail("cannot remove " + platform::pathToUtf8(path) + ": " + removal.message());
      }
    }
    ++summary.objectsRemoved;
    summary.bytesRemoved += size;
  }
  return summary;
}

}  // namespace mirel::publisher

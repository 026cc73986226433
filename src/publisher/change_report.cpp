/*
 * Compares two release manifests path by path, works out what a player moving between them
 * downloads, and renders the result as a text table or as JSON. compareReleases sorts the paths
 * into added, changed, unchanged and removed; for a changed file with a chunk index,
 * rebuiltFromChunks sets the new index against the chunks that installedChunks finds in the old
 * copy. Each step returns a PlayerDownload, which add sums into the report's totals. The two
 * output functions only read the finished report, and take an empty previousVersion to mean a
 * channel without an earlier release.
 */
#include "publisher/change_report.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <unordered_set>

#include "engine/chunks/chunk_index.h"
#include "engine/chunks/rebuild_pipeline.h"
#include "engine/file_planning.h"
#include "engine/release/release_path.h"
#include "platform/file_content.h"
#include "platform/sha256.h"

namespace mirel::publisher {
namespace fs = std::filesystem;
namespace {

using Json = nlohmann::json;
using ChunkHashes = std::unordered_set<std::string>;  // raw 32-byte digests

// The chunks of a player's installed copy: their hashes, and where each one lies.
struct InstalledChunks {
  ChunkHashes hashes;
  // One digest can stand here at several offsets. `hashes` tells whether a chunk is held at all,
  // this set whether it already lies where the new file wants it.
  std::set<std::pair<uint64_t, std::string>> placed;  // offset, raw digest
};

// Packs the digest's bytes, not its hex text, into a string for use as a set key; the explicit
// length keeps zero bytes.
std::string raw(const platform::Sha256::Digest& digest) {
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// Looks among the pending indexes first, then in the objects folder. `bytes` must come in empty,
// since text already in it would be parsed in place of the stored object; it goes back holding the
// serialised index, whose size counts as a download. An index that cannot be read or parsed gives
// nullopt.
std::optional<engine::ChunkIndex> readIndex(const ReleaseSources& sources,
                                            const std::string& sha256, uint64_t fileSize,
                                            std::string* bytes) {
  if (sources.pendingIndexes) {
    if (auto found = sources.pendingIndexes->find(sha256); found != sources.pendingIndexes->end()) {
      *bytes = found->second;
    }
  }
  if (bytes->empty() &&
      platform::readSmallFile(sources.objectsDir / sha256, engine::maximumChunkIndexBytes(fileSize),
                              bytes) != platform::SmallFileRead::Ok) {
    return std::nullopt;
  }
  try {
    return engine::parseChunkIndex(*bytes, fileSize);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The chunks a player's installed copy of `installed` holds when cut as `parameters` say: the
// previous index's when it was cut so, otherwise the previous object cut here. Empty when
// neither is at hand.
InstalledChunks installedChunks(const ReleaseSources& sources,
                                const engine::ManifestFile& installed,
                                const engine::ChunkParameters& parameters) {
  InstalledChunks chunks;
  if (!installed.chunksSha256.empty()) {
    std::string bytes;
    std::optional<engine::ChunkIndex> index =
        readIndex(sources, installed.chunksSha256, installed.size, &bytes);
    // Other parameters put the chunk boundaries elsewhere, so the hashes could not be matched with
    // the new file's. Such an index is passed over and the object is cut afresh below.
    if (index && index->parameters == parameters) {
      // Offsets are summed from the sizes in index order: chunks of 100 and 50 bytes lie at 0 and
      // 100.
      uint64_t offset = 0;
      for (const engine::ChunkEntry& chunk : index->chunks) {
        chunks.hashes.insert(raw(chunk.sha256));
        chunks.placed.emplace(offset, raw(chunk.sha256));
        offset += chunk.size;
      }
      return chunks;
    }
  }
  std::ifstream input(sources.objectsDir / installed.sha256, std::ios::binary);
  if (!input) return chunks;
  try {
    engine::forEachChunk(
        [&](uint8_t* buffer, size_t capacity) {
          input.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(capacity));
          // A short read at the end of the file sets eof and fail but not bad, so it passes with
          // its gcount. A real I/O error is thrown, and the catch below turns it into an empty
          // result.
          if (input.bad()) throw std::runtime_error("unreadable");
          return static_cast<size_t>(input.gcount());
        },
        parameters,
        [&](uint64_t at, std::span<const uint8_t> bytes) {
          std::string hash = raw(platform::sha256(
              std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
          chunks.placed.emplace(at, hash);
          chunks.hashes.insert(std::move(hash));
          return true;
        });
  } catch (const std::exception&) {
    chunks = {};  // a copy that cannot be read is no help: fetched whole
  }
  return chunks;
}

PlayerDownload whole(uint64_t size) { return {.bytes = size, .requests = 1}; }

// A changed file with a chunk index, for a player who has `installed` at its path.
PlayerDownload rebuiltFromChunks(const ReleaseSources& sources, const engine::ManifestFile& file,
                                 const engine::ManifestFile& installed, uint64_t* chunkCount) {
  std::string indexBytes;
  std::optional<engine::ChunkIndex> index =
      readIndex(sources, file.chunksSha256, file.size, &indexBytes);
  if (!index) return whole(file.size);
  *chunkCount = index->chunks.size();
  const InstalledChunks held = installedChunks(sources, installed, index->parameters);
  PlayerDownload download{.bytes = indexBytes.size(), .requests = 1};
  uint64_t heldCount = 0;
  // Holds one entry more than there are chunks, so chunk i spans offsets[i] to offsets[i + 1]:
  // sizes 100, 50 and 70 give 0, 100, 150, 220. Until a chunk's end is pushed, offsets.back() is
  // its start.
  std::vector<uint64_t> offsets = {0};
  std::vector<uint8_t> inPlace;
  std::vector<uint8_t> needed;
  for (const engine::ChunkEntry& chunk : index->chunks) {
    std::string hash = raw(chunk.sha256);
    const bool isHeld = held.hashes.count(hash) != 0;
    // A held chunk may have moved. If 10 bytes went in near the front, a later chunk can keep its
    // hash but start 10 bytes further on: held, yet not in place.
    inPlace.push_back(isHeld && held.placed.count({offsets.back(), hash}) != 0);
    needed.push_back(!isHeld);
    offsets.push_back(offsets.back() + chunk.size);
    if (isHeld) {
      ++heldCount;
    } else {
      download.bytes += chunk.size;
      ++download.chunksFetched;
    }
  }
  // As the client asks: each stretch of chunks not in place is looked for in the installed
  // copy as a whole, and what it lacks goes out as byte ranges of the object, joined as the
  // client joins them.
  for (size_t i = 0; i < inPlace.size();) {
    if (inPlace[i]) {
      ++i;
      continue;
    }
    // Say chunks 0 to 4 are in place, absent, moved, absent, in place. The stretch runs from 1 to
    // 3 and `lacking` gets 1 and 3, as chunk 2 comes from the installed copy. joinChunkRuns
    // decides how many ranges, and so requests, the two make.
    std::vector<size_t> lacking;
    for (; i < inPlace.size() && !inPlace[i]; ++i) {
      if (needed[i]) lacking.push_back(i);
    }
    download.requests += engine::joinChunkRuns(offsets, lacking).size();
  }
  // A copy holding none of the chunks: the index was fetched for nothing, then the object.
  if (heldCount == 0) return {.bytes = indexBytes.size() + file.size, .requests = 2};
  // The return above drops the counts gathered so far, so a file with nothing held is reported as
  // fetched whole, not by chunks.
  download.chunksHeld = heldCount;
  download.filesByChunks = 1;
  return download;
}

// A counter added to PlayerDownload needs a line here, or the totals miss it.
void add(PlayerDownload& total, const PlayerDownload& part) {
  total.bytes += part.bytes;
  total.requests += part.requests;
  total.chunksFetched += part.chunksFetched;
  total.chunksHeld += part.chunksHeld;
  total.filesByChunks += part.filesByChunks;
}

// Patch files of an unchanged file that the previous release did not carry at their path.
PlayerDownload newPatches(const engine::ManifestFile& file, const engine::ManifestFile& installed) {
  // Keyed on path and hash together: a patch that moved, or whose contents changed under the same
  // path, counts as new.
  std::unordered_set<std::string> carried;
  for (size_t i = 0; i < installed.patches.size(); ++i) {
    const engine::ManifestPatch& patch = installed.patches[i];
    const std::string path =
        patch.path.empty() ? engine::patchFilePath(installed.path, i) : patch.path;
    carried.insert(path + '\n' + patch.sha256);
  }
  PlayerDownload download;
  for (size_t i = 0; i < file.patches.size(); ++i) {
    const engine::ManifestPatch& patch = file.patches[i];
    // Counts only patches that start from the contents the player already has.
    if (patch.fromSha256 != file.sha256) continue;
    // The derived path depends on the patch's position in the manifest's list, so `i` has to count
    // skipped patches too.
    const std::string path = patch.path.empty() ? engine::patchFilePath(file.path, i) : patch.path;
    if (!carried.count(path + '\n' + patch.sha256)) add(download, whole(patch.size));
  }
  return download;
}

const char* kindName(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::Added: return "added";
    case ChangeKind::Changed: return "changed";
    case ChangeKind::Removed: return "removed";
  }
  return "?";
}

std::string how(const FileChange& change) {
  if (change.kind == ChangeKind::Removed) return "removed by the player's update";
  // This has to come before the request count: a file rebuilt with one byte range also makes 2
  // requests, the index and the range.
  if (change.download.filesByChunks) {
    return std::to_string(change.download.chunksFetched) + " of " + std::to_string(change.chunks) +
           " chunks and the index";
  }
  if (change.download.requests == 2) return "whole (its installed copy holds none of its chunks)";
  return "whole";
}

std::string line(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string line(const char* format, ...) {
  // Text beyond 511 characters is cut by vsnprintf; the line end is added afterwards, so a cut
  // line still ends.
  char buffer[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  return std::string(buffer) + '\n';
}

// uint64_t is unsigned long on some platforms, which does not match %llu; the cast makes it fit on
// each.
unsigned long long ull(uint64_t value) { return static_cast<unsigned long long>(value); }

Json tallyJson(const ChangeTally& tally, const char* countName) {
  return {{countName, tally.files}, {"bytes", tally.bytes}};
}

Json downloadJson(const PlayerDownload& download) {
  return {{"bytes", download.bytes},
          {"requests", download.requests},
          {"filesByChunks", download.filesByChunks},
          {"chunksFetched", download.chunksFetched},
          {"chunksHeld", download.chunksHeld}};
}

}  // namespace

ChangeReport compareReleases(const engine::ReleaseManifest* previous,
                             const engine::ReleaseManifest& next, const ReleaseSources& sources) {
  ChangeReport report;
  report.channel = next.channel;
  report.version = next.version;
  // Points into previous->files, which must stay as it is until the comparison ends.
  std::unordered_map<std::string, const engine::ManifestFile*> before;
  if (previous) {
    report.previousVersion = previous->version;
    for (const engine::ManifestFile& file : previous->files) before.emplace(file.path, &file);
  }
  // Paths found in both releases, whatever their contents. The previous files not in it are the
  // removed ones.
  std::unordered_set<std::string> kept;
  for (const engine::ManifestFile& file : next.files) {
    add(report.newPlayer, whole(file.size));
    auto found = before.find(file.path);
    // Files are matched by path and then compared by hash, so a renamed file appears as one added
    // and one removed even with equal contents.
    if (found != before.end() && found->second->sha256 == file.sha256) {
      ++report.unchanged.files;
      report.unchanged.bytes += file.size;
      add(report.previousPlayer, newPatches(file, *found->second));
      kept.insert(file.path);
      continue;
    }
    FileChange change;
    change.path = file.path;
    change.size = file.size;
    if (found == before.end()) {
      change.kind = ChangeKind::Added;
      change.download = whole(file.size);
      ++report.added.files;
      report.added.bytes += file.size;
    } else {
      kept.insert(file.path);
      change.kind = ChangeKind::Changed;
      change.previousSize = found->second->size;
      // change.chunks is filled once the new index is read, even if the file then turns out to be
      // fetched whole.
      change.download = file.chunksSha256.empty()
                            ? whole(file.size)
                            : rebuiltFromChunks(sources, file, *found->second, &change.chunks);
      ++report.changed.files;
      report.changed.bytes += file.size;
    }
    add(report.previousPlayer, change.download);
    report.changes.push_back(std::move(change));
  }
  if (previous) {
    for (const engine::ManifestFile& file : previous->files) {
      if (kept.count(file.path)) continue;
      FileChange change;
      change.kind = ChangeKind::Removed;
      change.path = file.path;
      // A removal costs no download, so change.download keeps its zeros.
      change.previousSize = file.size;
      ++report.removed.files;
      report.removed.bytes += file.size;
      report.changes.push_back(std::move(change));
    }
  }
  std::sort(report.changes.begin(), report.changes.end(),
            [](const FileChange& a, const FileChange& b) { return a.path < b.path; });
  return report;
}

std::string formatChangeTable(const ChangeReport& report, size_t maximumRows) {
  std::string text;
  if (report.previousVersion.empty()) {
    text +=
        "change report: " + report.channel + " " + report.version + ", the channel's first release";
  } else {
    text +=
        "change report: " + report.channel + " " + report.previousVersion + " -> " + report.version;
  }
  text += report.dryRun ? " (dry run: nothing was written)\n" : "\n";
  text += line("  %-12s %10s %16s", "", "files", "bytes");
  auto tally = [&](const char* name, const ChangeTally& value, const char* what) {
    text += line("  %-12s %10llu %16llu%s%s", name, ull(value.files), ull(value.bytes),
                 *what ? "  " : "", what);
  };
  tally("added", report.added, "");
  tally("changed", report.changed, "(new contents)");
  tally("removed", report.removed, "");
  tally("unchanged", report.unchanged, "");
  tally("new objects", report.newObjects, "(whole files and patches the channel did not hold)");
  tally("new chunks", report.newChunks, "(chunks and chunk indexes the channel did not hold)");
  if (!report.previousVersion.empty()) {
    const PlayerDownload& player = report.previousPlayer;
    text += line("a player on %s downloads %llu bytes in %llu requests",
                 report.previousVersion.c_str(), ull(player.bytes), ull(player.requests));
    if (player.filesByChunks) {
      text += line(
          "  %llu file(s) rebuilt from chunks: %llu chunks fetched, %llu taken from the installed "
          "copy",
          ull(player.filesByChunks), ull(player.chunksFetched), ull(player.chunksHeld));
    }
  }
  text += line("a new player downloads %llu bytes in %llu requests", ull(report.newPlayer.bytes),
               ull(report.newPlayer.requests));
  if (report.changes.empty()) return text + "no file changed\n";
  text += line("  %-8s %14s %14s  %-40s %s", "change", "size", "download", "path", "how");
  size_t rows = 0;
  for (const FileChange& change : report.changes) {
    // With maximumRows 50 and 53 changes, 50 rows are printed; on the next pass `rows` is 50, so
    // the line names the 3 left and the loop ends.
    if (rows++ == maximumRows) {
      text += line("  ... and %llu more (all of them with --json)",
                   ull(report.changes.size() - maximumRows));
      break;
    }
    const uint64_t size = change.kind == ChangeKind::Removed ? change.previousSize : change.size;
    text += line("  %-8s %14llu %14llu  %-40s %s", kindName(change.kind), ull(size),
                 ull(change.download.bytes), engine::printablePath(change.path).c_str(),
                 how(change).c_str());
  }
  return text;
}

std::string changeReportJson(const ChangeReport& report) {
  // An explicit array, so that a report without changes gives [] and not null.
  Json changes = Json::array();
  for (const FileChange& change : report.changes) {
    Json entry = {{"change", kindName(change.kind)}, {"path", change.path}};
    if (change.kind != ChangeKind::Removed) entry["size"] = change.size;
    if (change.kind != ChangeKind::Added) entry["previousSize"] = change.previousSize;
    if (change.kind != ChangeKind::Removed) {
      entry["download"] = downloadJson(change.download);
      entry["byChunks"] = change.download.filesByChunks != 0;
      // Can stand beside byChunks false, when the index was read but the installed copy held none
      // of its chunks.
      if (change.chunks) entry["chunks"] = change.chunks;
    }
    changes.push_back(std::move(entry));
  }
  Json root = {{"channel", report.channel},
               {"version", report.version},
               {"manifestSha256", report.manifestSha256},
               {"dryRun", report.dryRun},
               {"files",
                {{"added", tallyJson(report.added, "files")},
                 {"changed", tallyJson(report.changed, "files")},
                 {"removed", tallyJson(report.removed, "files")},
                 {"unchanged", tallyJson(report.unchanged, "files")}}},
               {"newObjects", tallyJson(report.newObjects, "objects")},
               {"newChunks", tallyJson(report.newChunks, "objects")},
               {"newPlayer", downloadJson(report.newPlayer)},
               {"changes", std::move(changes)},
               {"notes", report.notes},
               {"emptyFolders", report.emptyFolders}};
  // Both keys are written in either case, so a reader can tell a first release by their null.
  if (report.previousVersion.empty()) {
    root["previousVersion"] = nullptr;
    root["previousPlayer"] = nullptr;
  } else {
    root["previousVersion"] = report.previousVersion;
    root["previousPlayer"] = downloadJson(report.previousPlayer);
  }
  // Paths were checked as UTF-8 when the manifest was made; replace anything else anyway.
  return root.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace mirel::publisher

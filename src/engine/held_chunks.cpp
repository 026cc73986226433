#include "engine/held_chunks.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "engine/rebuild_pipeline.h"
#include "engine/worker_pool.h"
#include "platform/failure.h"
#include "platform/paths.h"
#include "platform/sha256.h"

namespace mirel::launcher {
namespace {

namespace fs = std::filesystem;
using platform::Failure;
using platform::FailureCode;
using Digest = platform::Sha256::Digest;

// A share of the work goes to a thread of its own only when it is at least this large.
constexpr uint64_t kSegmentBytes = 32ull << 20;
// What one read of the in-place check takes (whole chunks; a larger chunk is read alone).
constexpr uint64_t kReadBytes = 1ull << 20;

struct DigestHash {
  size_t operator()(const Digest& digest) const noexcept {
    size_t value;
    std::memcpy(&value, digest.data(), sizeof value);
    return value;
  }
};

// Chunk hash -> offset of the same bytes in the installed copy, or kChunkNotHeld.
using Wanted = std::unordered_map<Digest, uint64_t, DigestHash>;

[[noreturn]] void failRead(const fs::path& path) {
  throw Failure(FailureCode::FileSystem, "cannot read " + platform::pathToUtf8(path));
}

bool sameBytes(const char* bytes, const ChunkEntry& chunk) {
  return platform::sha256(std::string_view(bytes, chunk.size)) == chunk.sha256;
}

// Runs work(piece) for every piece, on up to `threads` threads; the first failure is thrown.
void inParallel(size_t pieces, size_t threads, const std::function<void(size_t)>& work) {
  if (pieces == 1) return work(0);
  if (auto failure = runWorkerPool(pieces, static_cast<int32_t>(threads), [&](size_t, size_t piece) { work(piece); })) {
    throw *failure;
  }
}

size_t piecesFor(uint64_t bytes, size_t threads) {
  return static_cast<size_t>(std::clamp<uint64_t>(bytes / kSegmentBytes, 1, threads));
}

// Chunks begin..end-1 compared with the installed bytes at their own offsets.
void matchInPlace(const fs::path& installed, uint64_t installedSize, const ChunkIndex& index,
                  const std::vector<uint64_t>& offsets, size_t begin, size_t end, const RunControl& control,
                  std::vector<uint64_t>& heldAt) {
  std::ifstream input(installed, std::ios::binary);
  if (!input) failRead(installed);
  std::vector<char> buffer(std::max<uint64_t>(kReadBytes, index.parameters.maximum));
  size_t i = begin;
  while (i < end && !control.cancelled()) {
    const uint64_t from = offsets[i];
    size_t last = i;
    uint64_t length = 0;
    while (last < end && length + index.chunks[last].size <= buffer.size() &&
           from + length + index.chunks[last].size <= installedSize) {
      length += index.chunks[last++].size;
    }
    if (last == i) return;  // the rest lies beyond the installed copy's end
    input.seekg(static_cast<std::streamoff>(from));
    input.read(buffer.data(), static_cast<std::streamsize>(length));
    if (static_cast<uint64_t>(input.gcount()) != length) failRead(installed);
    for (uint64_t at = 0; i < last; at += index.chunks[i++].size) {
      if (sameBytes(buffer.data() + at, index.chunks[i])) heldAt[i] = from + at;
    }
  }
}

// Cuts the installed copy from `start` and notes the offset of each wanted chunk. Stops once
// its chunks lie `overlap` past `end`, so that the cuts of the next range, which starts at an
// arbitrary point, are covered by cuts of the real sequence.
void cutRange(const fs::path& installed, uint64_t start, uint64_t end, uint64_t overlap,
              const ChunkParameters& parameters, const Wanted& wanted, const RunControl& control,
              std::vector<std::pair<const Digest*, uint64_t>>& found) {
  std::ifstream input(installed, std::ios::binary);
  if (!input) failRead(installed);
  input.seekg(static_cast<std::streamoff>(start));
  forEachChunk(
      [&](uint8_t* buffer, size_t capacity) {
        input.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(capacity));
        if (input.bad()) failRead(installed);
        return static_cast<size_t>(input.gcount());
      },
      parameters,
      [&](uint64_t offset, std::span<const uint8_t> bytes) {
        if (control.cancelled()) return false;
        const Digest digest = platform::sha256(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        auto entry = wanted.find(digest);
        if (entry != wanted.end()) found.emplace_back(&entry->first, start + offset);
        return start + offset < end + overlap;
      });
}

struct Range {
  uint64_t start = 0;
  uint64_t end = 0;
};

// The stretches of the installed copy to cut for the chunks not found in place: around each
// run of them (from a little before, so the cuts are in step when the run begins), merged,
// and split into pieces a thread each.
std::vector<Range> rangesToCut(const ChunkIndex& index, const std::vector<uint64_t>& offsets, size_t first,
                               const std::vector<uint64_t>& heldAt, uint64_t installedSize, uint64_t overlap,
                               size_t threads) {
  const uint64_t lead = 2ull * index.parameters.maximum;
  std::vector<Range> merged;
  for (size_t i = first; i < index.chunks.size();) {
    if (heldAt[i] != kChunkNotHeld) {
      ++i;
      continue;
    }
    const uint64_t runStart = offsets[i];
    while (i < index.chunks.size() && heldAt[i] == kChunkNotHeld) ++i;
    const uint64_t runEnd = i < index.chunks.size() ? offsets[i] : index.fileSize;
    const Range range{runStart > lead ? runStart - lead : 0, std::min(runEnd, installedSize)};
    if (range.start >= installedSize) break;
    if (!merged.empty() && range.start <= merged.back().end + overlap) {
      merged.back().end = std::max(merged.back().end, range.end);
    } else {
      merged.push_back(range);
    }
  }
  uint64_t total = 0;
  for (const Range& range : merged) total += range.end - range.start;
  std::vector<Range> pieces;
  for (const Range& range : merged) {
    const uint64_t length = range.end - range.start;
    const size_t count = piecesFor(length, std::max<size_t>(1, threads * length / std::max<uint64_t>(total, 1)));
    for (size_t piece = 0; piece < count; ++piece) {
      pieces.push_back(Range{range.start + length * piece / count, range.start + length * (piece + 1) / count});
    }
  }
  return pieces;
}

}  // namespace

std::vector<uint64_t> findHeldChunks(const fs::path& installed, const ChunkIndex& index, size_t first,
                                     uint32_t threads, RunControl& control) {
  std::vector<uint64_t> heldAt(index.chunks.size(), kChunkNotHeld);
  std::error_code error;
  const uint64_t installedSize = fs::file_size(installed, error);
  if (error) failRead(installed);
  const size_t cores = threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
  std::vector<uint64_t> offsets(index.chunks.size());
  for (size_t i = 1; i < offsets.size(); ++i) offsets[i] = offsets[i - 1] + index.chunks[i - 1].size;
  if (first >= index.chunks.size()) return heldAt;

  // In place, the chunks split into pieces of about equal bytes.
  const uint64_t bytes = index.fileSize - offsets[first];
  const size_t pieces = piecesFor(bytes, cores);
  std::vector<size_t> bounds{first};
  for (size_t i = first; i < index.chunks.size() && bounds.size() < pieces; ++i) {
    if (offsets[i] - offsets[first] >= bytes * bounds.size() / pieces) bounds.push_back(i);
  }
  bounds.push_back(index.chunks.size());
  inParallel(bounds.size() - 1, cores, [&](size_t piece) {
    matchInPlace(installed, installedSize, index, offsets, bounds[piece], bounds[piece + 1], control, heldAt);
  });
  control.throwIfCancelled();

  // Elsewhere, for the rest.
  Wanted wanted;
  for (size_t i = first; i < index.chunks.size(); ++i) {
    if (heldAt[i] == kChunkNotHeld) wanted.emplace(index.chunks[i].sha256, kChunkNotHeld);
  }
  if (wanted.empty()) return heldAt;
  const uint64_t overlap = 4ull * index.parameters.maximum;
  const std::vector<Range> ranges = rangesToCut(index, offsets, first, heldAt, installedSize, overlap, cores);
  std::vector<std::vector<std::pair<const Digest*, uint64_t>>> found(ranges.size());
  if (!ranges.empty()) {
    inParallel(ranges.size(), cores, [&](size_t piece) {
      cutRange(installed, ranges[piece].start, ranges[piece].end, overlap, index.parameters, wanted, control,
               found[piece]);
    });
  }
  control.throwIfCancelled();
  for (const auto& list : found) {
    for (const auto& [digest, offset] : list) {
      uint64_t& at = wanted.find(*digest)->second;
      if (at == kChunkNotHeld) at = offset;
    }
  }
  for (size_t i = first; i < index.chunks.size(); ++i) {
    if (heldAt[i] == kChunkNotHeld) heldAt[i] = wanted.at(index.chunks[i].sha256);
  }
  return heldAt;
}

}  // namespace mirel::launcher

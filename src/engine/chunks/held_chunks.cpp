#include "engine/chunks/held_chunks.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "engine/worker_pool.h"
#include "platform/failure.h"
#include "platform/paths.h"
#include "platform/sha256.h"

namespace mirel::engine {
namespace {

namespace fs = std::filesystem;
using platform::Failure;
using platform::FailureCode;
using Digest = platform::Sha256::Digest;

// A share of the work goes to a thread of its own only when it is at least this large.
constexpr uint64_t kSegmentBytes = 32ull << 20;
// What one read of the in-place check takes (whole chunks; a larger chunk is read alone).
constexpr uint64_t kReadBytes = 512ull << 10;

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
  if (auto failure = runWorkerPool(pieces, static_cast<int32_t>(threads),
                                   [&](size_t, size_t piece) { work(piece); })) {
    throw *failure;
  }
}

size_t piecesFor(uint64_t bytes, size_t threads) {
  return static_cast<size_t>(std::clamp<uint64_t>(bytes / kSegmentBytes, 1, threads));
}

}  // namespace

void matchChunksInPlace(const InstalledCopy& installed, const ChunkIndex& index,
                        const std::vector<uint64_t>& offsets, size_t begin, size_t end,
                        std::vector<uint8_t>& inPlace,
                        const std::function<bool(size_t upTo)>& verified) {
  std::ifstream input(installed.path, std::ios::binary);
  if (!input) failRead(installed.path);
  std::vector<char> buffer(std::max<uint64_t>(kReadBytes, index.parameters.maximum));
  size_t i = begin;
  while (i < end) {
    const uint64_t from = offsets[i];
    size_t last = i;
    uint64_t length = 0;
    while (last < end && length + index.chunks[last].size <= buffer.size() &&
           from + length + index.chunks[last].size <= installed.size) {
      length += index.chunks[last++].size;
    }
    if (last == i) break;  // the rest lies beyond the installed copy's end
    input.seekg(static_cast<std::streamoff>(from));
    input.read(buffer.data(), static_cast<std::streamsize>(length));
    if (static_cast<uint64_t>(input.gcount()) != length) failRead(installed.path);
    for (uint64_t at = 0; i < last; at += index.chunks[i++].size) {
      inPlace[i] = sameBytes(buffer.data() + at, index.chunks[i]) ? 1 : 0;
    }
    if (i < end && !verified(i)) return;
  }
  verified(end);
}

namespace {

// Cuts the installed copy from `start` and notes the offset of each wanted chunk. Stops once
// its chunks lie `overlap` past `end`, so that the cuts of the next range, which starts at an
// arbitrary point, are covered by cuts of the real sequence.
void cutRange(const fs::path& installed, uint64_t start, uint64_t end, uint64_t overlap,
              const ChunkParameters& parameters, const Wanted& wanted,
              const net::RunControl& control,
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

}  // namespace

void findMovedChunks(const InstalledCopy& installed, const ChunkIndex& index,
                     const std::vector<uint64_t>& offsets, size_t begin, size_t end, size_t threads,
                     net::RunControl& control, std::vector<uint64_t>& movedAt) {
  // From a little before the stretch, so that the cuts are in step when it begins.
  const uint64_t lead = 2ull * index.parameters.maximum;
  const uint64_t overlap = 4ull * index.parameters.maximum;
  // A run that reaches the end of the new file is looked for through the end of the installed
  // copy: content that moved towards the start (whatever followed a deletion) lies beyond the
  // new file's length there.
  const uint64_t stretchEnd =
      end == index.chunks.size() ? installed.size : std::min(offsets[end], installed.size);
  const Range stretch{offsets[begin] > lead ? offsets[begin] - lead : 0, stretchEnd};
  if (stretch.start >= stretch.end) return;
  Wanted wanted;
  for (size_t i = begin; i < end; ++i) wanted.emplace(index.chunks[i].sha256, kChunkNotHeld);
  const uint64_t length = stretch.end - stretch.start;
  const size_t pieces = piecesFor(length, std::max<size_t>(threads, 1));
  std::vector<std::vector<std::pair<const Digest*, uint64_t>>> found(pieces);
  inParallel(pieces, threads, [&](size_t piece) {
    cutRange(installed.path, stretch.start + length * piece / pieces,
             stretch.start + length * (piece + 1) / pieces, overlap, index.parameters, wanted,
             control, found[piece]);
  });
  control.throwIfCancelled();
  for (const auto& list : found) {
    for (const auto& [digest, offset] : list) {
      uint64_t& at = wanted.find(*digest)->second;
      if (at == kChunkNotHeld) at = offset;
    }
  }
  for (size_t i = begin; i < end; ++i) movedAt[i] = wanted.at(index.chunks[i].sha256);
}

}  // namespace mirel::engine

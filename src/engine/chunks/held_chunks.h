// Which chunks of a new file the installed copy already holds, and where.
//
// Most updates change a file in place, so each chunk of the new file is first looked for at
// its own offset in the installed copy: those bytes are hashed and kept when they match the
// chunk's SHA-256 (no cutting, and every thread takes a share of the file). Only around the
// chunks not found there is the installed copy cut with the index's parameters, as the
// publisher cut it, to find content that moved (an insertion or deletion moves everything
// after it, so the cut then covers the rest of the file). Every offset returned held bytes
// with the chunk's hash when it was read.
//
// Called by the rebuild pipeline (rebuild_pipeline.h) on its threads. Reads only; a file
// shorter than the new one is no failure (what lies beyond its end is not held).
//
//   auto look = [](const InstalledCopy& installed, const ChunkIndex& index,
//                  const std::vector<uint64_t>& offsets, net::RunControl& control) {
//     const size_t n = index.chunks.size();
//     std::vector<uint8_t> inPlace(n, 0);
//     matchChunksInPlace(installed, index, offsets, 0, n, inPlace, [](size_t) { return true; });
//     std::vector<uint64_t> movedAt(n, kChunkNotHeld);  // for a run not found in place
//     findMovedChunks(installed, index, offsets, 0, n, 4, control, movedAt);
//   };
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <vector>

#include "engine/chunks/chunk_index.h"
#include "net/run_control.h"

namespace mirel::engine {

// Where no installed bytes match a chunk.
inline constexpr uint64_t kChunkNotHeld = std::numeric_limits<uint64_t>::max();

// The installed copy's size; checked once, before the first read.
struct InstalledCopy {
  std::filesystem::path path;
  uint64_t size = 0;
};

// Compares chunks begin..end-1 with the installed bytes at their own offsets (`offsets` holds
// each chunk's offset in the new file, and the file size last) and sets inPlace[i] to 1 for
// those that match. After each read of up to 512 KiB it calls verified(upTo): the chunks
// before upTo are decided; false from it stops the check. The last call, once, is
// verified(end). Chunks past the installed copy's end stay
// 0. Throws Failure(FileSystem) when the file cannot be read.
void matchChunksInPlace(const InstalledCopy& installed, const ChunkIndex& index,
                        const std::vector<uint64_t>& offsets, size_t begin, size_t end,
                        std::vector<uint8_t>& inPlace,
                        const std::function<bool(size_t upTo)>& verified);

// For the chunks begin..end-1 (a run not found in place), cuts the installed copy around
// their stretch, from a little before it to a few maximum chunks past it (through the
// installed copy's end when the run ends the file, where content that moved towards the
// start lies), with the index's parameters, and sets movedAt[i] to where the same bytes lie
// (kChunkNotHeld when nowhere there). Large stretches are cut on up to `threads` threads. Throws
// Failure(FileSystem) when the file cannot be read and Failure(Cancelled) on a cancel.
void findMovedChunks(const InstalledCopy& installed, const ChunkIndex& index,
                     const std::vector<uint64_t>& offsets, size_t begin, size_t end, size_t threads,
                     net::RunControl& control, std::vector<uint64_t>& movedAt);

}  // namespace mirel::engine

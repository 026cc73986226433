// The assembly line of a chunked rebuild: the new file's chunks, in order, from the installed
// copy and from the channel, each step on a thread of its own so that none waits for another.
//
// Four owned threads (joined before runRebuildPipeline returns) walk the same list of blocks
// front to back: the reader copies held chunks from the installed copy, the fetcher fetches
// the missing ones, the hasher feeds every complete block to the whole-file hash and the
// writer appends it to the staged file. A block is a run of held chunks of at most
// kRebuildBlockBytes, or one missing chunk, so a cancel never leaves a fetched chunk unwritten.
// The blocks between the writer and the producers live in a ring of reused buffers holding at
// most kRebuildWindowBytes (and one block more, when a single chunk is larger), so memory does
// not grow with the file or with what an index claims.
//
// Called by the chunked fetch on the update run's worker, one job per call. Each callback
// runs on its step's thread only. A failure of any step stops the others and is thrown after
// the join, with its code. The reader never passes the missing chunk the fetcher is on. On a cancel (a step throws Failure(Cancelled)) the fetcher stops,
// the reader completes the blocks whose missing chunks had arrived, and the hasher and writer
// take every complete block before the cancel is thrown: the staged file keeps every chunk
// that was at hand.
//
//   RebuildSteps steps{readHeld, fetchMissing, hash, write};
//   runRebuildPipeline(index, first, heldAt, steps, control);
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include "engine/chunk_index.h"
#include "net/run_control.h"

namespace mirel::launcher {

// heldAt's mark for a chunk the installed copy does not hold.
inline constexpr uint64_t kChunkNotHeld = std::numeric_limits<uint64_t>::max();

inline constexpr uint64_t kRebuildBlockBytes = 1ull << 20;
inline constexpr uint64_t kRebuildWindowBytes = 8ull << 20;

struct RebuildSteps {
  // Fills `into` with the installed copy's bytes at `offset`; throws when it cannot.
  std::function<void(uint64_t offset, std::span<char> into)> readHeld;
  // Fills `into` with chunk `chunk` of the index, checked against its hash; throws otherwise.
  std::function<void(size_t chunk, std::span<char> into)> fetchMissing;
  // The new file's bytes, in order, once each.
  std::function<void(std::span<const char> bytes)> hash;
  std::function<void(std::span<const char> bytes)> write;
};

// Rebuilds chunks first..end of `index`; heldAt[i] is where chunk i lies in the installed copy
// (kChunkNotHeld: fetch it). heldAt has one entry per chunk of the index.
void runRebuildPipeline(const ChunkIndex& index, size_t first, const std::vector<uint64_t>& heldAt,
                        const RebuildSteps& steps, RunControl& control);

}  // namespace mirel::launcher

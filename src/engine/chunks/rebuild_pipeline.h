// The assembly line of a chunked rebuild: finds which chunks of the new file the installed
// copy holds while it writes the file, so that looking, fetching, hashing and writing overlap.
//
// Owned threads, joined before runRebuildPipeline returns:
// - checkers (one per 32 MiB of the file, at most three and at most `threads`) compare each
//  chunk with the installed bytes at its own offset (held_chunks.h), taking 4 MiB units
//  front to back;
// - the reader copies the chunks found in place into the block buffers;
// - the resolver takes the other chunks in order: for each run of them it cuts the installed
//  copy around the run to find content that moved, copies what it found and fetches the rest
//  (RebuildSteps::fetchMissing);
// - the hasher feeds every complete block to the whole-file hash, the writer appends it to
//  the staged file, both in order.
// A block is a run of chunks of at most kRebuildBlockBytes (a larger chunk is a block of its
// own). Blocks between the writer and the producers live in a ring of reused buffers of at
// most kRebuildWindowBytes (and one block more), so memory does not grow with the file or
// with what an index claims.
//
// Called by the chunked fetch on the update run's worker, one job per call; each callback runs
// on its step's thread. A failure of any step stops the others and is thrown after the join,
// with its code. On a cancel the resolver stops, the reader completes the blocks up to the
// resolver's, and the hasher and writer take every whole chunk at hand in order before
// Failure(Cancelled) is thrown, so the staged file keeps them for the next run.
//
//   auto rebuild = [](const ChunkIndex& index, const InstalledCopy& installed,
//                     net::RunControl& control) {
//     RebuildSteps steps;
//     steps.fetchMissing = [](size_t chunk, std::span<char> into) { /* from the channel */ };
//     steps.hash = [](std::span<const char> bytes) { /* the whole-file hash */ };
//     steps.write = [](std::span<const char> bytes) { /* the staged file */ };
//     steps.plan = [](uint64_t stillToFetch) { /* the run's total */ };
//     return runRebuildPipeline(index, 0, installed, 4, steps, control);  // false: fetch it whole
//   };
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/chunks/chunk_index.h"
#include "engine/chunks/held_chunks.h"
#include "net/run_control.h"

namespace mirel::engine {

inline constexpr uint64_t kRebuildBlockBytes = 2ull << 20;
inline constexpr uint64_t kRebuildWindowBytes = 16ull << 20;

struct RebuildSteps {
  // Fills `into` with chunk `chunk` of the index, checked against its hash; throws otherwise.
  std::function<void(size_t chunk, std::span<char> into)> fetchMissing;
  // The new file's bytes, in order, once each.
  std::function<void(std::span<const char> bytes)> hash;
  std::function<void(std::span<const char> bytes)> write;
  // The bytes of chunks that may still have to be fetched: all of them at first, falling as
  // chunks are found locally or fetched. Called under the pipeline's lock, on any of its threads.
  std::function<void(uint64_t stillToFetch)> plan;
};

// Rebuilds chunks first..end of `index` from `installed` and the channel. False, before
// anything is fetched or written, when first is 0 and the installed copy holds none of the
// chunks (the whole object then costs fewer requests for the same bytes). Throws as above.
bool runRebuildPipeline(const ChunkIndex& index, size_t first, const InstalledCopy& installed,
                        uint32_t threads, const RebuildSteps& steps, net::RunControl& control);

}  // namespace mirel::engine

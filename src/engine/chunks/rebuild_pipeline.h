// The assembly line of a chunked rebuild: finds which chunks of the new file the installed
// copy holds while it writes the file, so that looking, fetching, hashing and writing overlap.
//
// Owned threads, joined before runRebuildPipeline returns:
// - checkers (one per 32 MiB of the file, at most three and at most `threads`) compare each
//  chunk with the installed bytes at its own offset (held_chunks.h), taking 4 MiB units
//  front to back;
// - the reader copies the chunks found in place into the block buffers;
// - the resolver takes the other chunks in order: for each run of them it cuts the installed
//  copy around the run to find content that moved, and hands the chunks still missing,
//  neighbours joined into stretches (joinChunkRuns), to the fetchers;
// - fetchers (up to kRebuildFetchers, started as requests wait) each fetch one request's
//  stretches at a time (RebuildSteps::fetchRuns); the chunks arrive in any order, and those
//  in flight or waiting for the filler stay within kRebuildFetchWindowBytes;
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
//     steps.fetchRuns = [](std::span<const ChunkRun>, const TakeChunk&) { /* byte ranges */ };
//     steps.hash = [](std::span<const char> bytes) { /* the whole-file hash */ };
//     steps.write = [](std::span<const char> bytes) { /* the staged file */ };
//     steps.plan = [](uint64_t stillToFetch) { /* the run's total */ };
//     return runRebuildPipeline(index, 0, installed, 4, steps, control);  // false: fetch it whole
//   };
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/chunks/chunk_index.h"
#include "engine/chunks/held_chunks.h"
#include "net/run_control.h"

namespace mirel::engine {

inline constexpr uint64_t kRebuildBlockBytes = 2ull << 20;
inline constexpr uint64_t kRebuildWindowBytes = 16ull << 20;
inline constexpr size_t kRebuildFetchers = 8;
inline constexpr uint64_t kRebuildFetchWindowBytes = 8ull << 20;
// One request's stretches: at most this many, of at most this many bytes together (a single
// chunk larger than that is a request of its own).
inline constexpr size_t kMostRunsPerRequest = 16;
inline constexpr uint64_t kMostRequestBytes = 2ull << 20;

// Chunks first..end-1 of the index: neighbours in the new file, so one byte range of its object.
struct ChunkRun {
  size_t first = 0;
  size_t end = 0;
  friend bool operator==(const ChunkRun&, const ChunkRun&) = default;
};

// The requests for the chunks `needed` (ascending chunk numbers): neighbours joined into one
// stretch, stretches into requests within the bounds above. Only needed chunks are named, so a
// chunk the installed copy holds is never fetched for the sake of fewer requests. `offsets`
// holds each chunk's offset and, last, the file size.
std::vector<std::vector<ChunkRun>> joinChunkRuns(std::span<const uint64_t> offsets,
                                                 std::span<const size_t> needed);

using TakeChunk = std::function<void(size_t chunk, std::string&& bytes)>;

struct RebuildSteps {
  // Fetches the chunks of `runs` (one request's stretches, ascending) and hands each one,
  // checked against its hash, to `take` on the calling thread, in any order; throws when it
  // cannot (chunks handed over before stay good). Called on several fetchers at once.
  std::function<void(std::span<const ChunkRun> runs, const TakeChunk& take)> fetchRuns;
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

// Fetching a changed file by its chunks: the update run rebuilds the new content in
// "update-staging" from the chunks the installed copy already holds plus the chunks it lacks,
// instead of fetching the whole object.
//
// The file's manifest entry names its chunk index (chunk_index.h). The step fetches the index
// (capped at what the file size allows, checked against its SHA-256 and read by
// parseChunkIndex), then rebuilds the new file front to back into its staging path on the
// rebuild pipeline (rebuild_pipeline.h): chunks the installed copy holds (at their own offset,
// or moved) read from it, missing ones fetched ahead as "objects/<chunk sha256>" (each capped
// at its size and checked against its hash before a byte of it is used). The index and every
// chunk go through the context's transfer limits (redirects, minimum rate, deadline), as
// whole objects do. The whole file is hashed as it is written and must match the manifest's
// SHA-256, as a whole object must.
//
// A staged file an interrupted run left is continued from its last whole chunk, so resume
// after a cancel or a kill works as for whole objects. Any failure on this path except a
// cancel removes the staged file and reports false: the caller then fetches the whole object
// once, as if no index existed. Runs on the update run's workers, one job per call.
//
//   auto fetch = [](const ReleaseManifest& manifest, const FetchContext& context,
//                   const UpdateJob& job) {
//     ChunkIndexNames names(manifest);
//     ChunkedFetchSettings settings;
//     settings.indexNames = &names;
//     if (!fetchByChunks(context, job, settings)) fetchObject(context, job);  // the whole object
//   };
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/download_retry.h"
#include "engine/object_store.h"
#include "engine/release/manifest.h"

namespace mirel::engine {

// The chunk index of each manifest file that has one. Built on the run's thread after the
// manifest is read; read-only afterwards, so the workers share it.
class ChunkIndexNames {
 public:
  explicit ChunkIndexNames(const ReleaseManifest& manifest);
  // The index of the manifest file with the job's path and content; empty when none.
  std::string_view of(const UpdateJob& job) const;

 private:
  std::unordered_map<std::string, std::pair<std::string, std::string>> byPath_;  // sha256, index
};

struct ChunkedFetchSettings {
  const ChunkIndexNames* indexNames = nullptr;  // null: no job has an index
  RetryPolicy retry;                            // for the index and each chunk
  uint32_t cuttingThreads =
      0;  // threads checking and cutting a large installed copy; 0 = one per core
  // The run's byte counters: the job's share of the total changes from its size to the bytes
  // this path fetches (and back, plus what was fetched, on a fallback); every fetched byte
  // is counted once. Either may be empty. Called from the worker.
  std::function<void(int64_t delta)> adjustTotal;
  std::function<void(uint64_t bytes)> countFetched;
};

// The chunked fetch of one job (see above). False without a chunk index, without a
// manifest size, without an installed regular file at the job's path, when that file holds
// none of the new file's chunks, or after a failure of this path (the staged file is then
// gone in the last two cases). True when the staged file is complete and
// matched the job's SHA-256; Verify is emitted and the execute bit set as fetchObject does.
// Throws Failure(Cancelled) when the run is cancelled (the staged prefix stays for the next
// run) and what setting the execute bit throws.
bool fetchByChunks(const FetchContext& context, const UpdateJob& job,
                   const ChunkedFetchSettings& settings);

}  // namespace mirel::engine

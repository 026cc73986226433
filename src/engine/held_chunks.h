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
// Called by the chunked fetch on an update run's worker; it may use `threads` more threads of
// its own (owned, joined before it returns). Reads only; a file shorter than the new one is no
// failure (what lies beyond its end is not held).
//
//   std::vector<uint64_t> heldAt = findHeldChunks(installed, index, first, threads, control);
//   if (heldAt[i] == kChunkNotHeld) fetch(i);
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine/chunk_index.h"
#include "net/run_control.h"

namespace mirel::launcher {

// One entry per chunk of `index`: the offset in `installed` of the same bytes, or
// kChunkNotHeld (rebuild_pipeline.h); chunks before `first` are kChunkNotHeld. `threads` 0
// means one per core. Throws Failure(FileSystem) when the file cannot be read and
// Failure(Cancelled) on a cancel.
std::vector<uint64_t> findHeldChunks(const std::filesystem::path& installed, const ChunkIndex& index, size_t first,
                                     uint32_t threads, RunControl& control);

}  // namespace mirel::launcher

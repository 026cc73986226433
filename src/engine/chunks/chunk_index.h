// The chunk index of a released file: its size, the parameters it was cut with, and the size
// and SHA-256 of each of its chunks, in order. Stored on the channel as an object of its own
// ("objects/" + the index's SHA-256), named by the optional "chunks" key of the file's
// manifest entry, so the signed manifest vouches for it.
//
// Binary, little-endian: the 8 bytes "MRLCHIDX", format version (u32, 1), minimum, average
// and maximum chunk size (u32 each), file size (u64), chunk count (u64), then per chunk its
// size (u32) and its 32-byte SHA-256.
//
// The reader gets its bytes from a server and trusts nothing in them: it accepts an index
// only when every field agrees with the others and with the size the manifest gives, and
// never holds more than kMaximumIndexedChunks entries. Pure functions; any thread.
//
//   ChunkIndex index{.fileSize = 3, .chunks = {{.size = 3}}};
//   std::string bytes = serializeChunkIndex(index);  // the publisher
//   ChunkIndex back = parseChunkIndex(bytes, 3);     // the update run, given the file size; throws
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/chunks/chunking.h"
#include "platform/sha256.h"

namespace mirel::engine {

struct ChunkEntry {
  uint32_t size = 0;
  platform::Sha256::Digest sha256{};
};

struct ChunkIndex {
  ChunkParameters parameters = kChunkParameters;
  uint64_t fileSize = 0;
  std::vector<ChunkEntry> chunks;
};

inline constexpr uint32_t kChunkIndexVersion = 1;
// The most chunks an index may list (16 GiB at the average size of kChunkParameters); a
// larger file is published without one. Bounds what a server can make a client hold.
inline constexpr uint64_t kMaximumIndexedChunks = 1u << 18;

// The bytes of an index. The publisher only writes indexes that parseChunkIndex accepts.
std::string serializeChunkIndex(const ChunkIndex& index);

// The largest index a file of `fileSize` bytes can have; a fetch may stop beyond it.
uint64_t maximumChunkIndexBytes(uint64_t fileSize);

// Reads an index and checks it against the manifest's file size. Throws
// Failure(BadManifest, "chunk index rejected: <reason>") for a wrong magic or version,
// parameters nextChunkLength cannot use or with a maximum above kChunkParameters' (what the
// publisher writes; larger ones would let an index set the client's cutting memory), a file
// size other than `fileSize`, a length that
// is not exactly that of the listed chunks, more chunks than the file size allows or than
// kMaximumIndexedChunks, a chunk outside minimum..maximum (the last may be shorter, never
// empty), or sizes that do not add up to the file size.
ChunkIndex parseChunkIndex(std::string_view bytes, uint64_t fileSize);

}  // namespace mirel::engine

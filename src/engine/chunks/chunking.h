// Content-defined chunks: where a file is cut so that an edit moves only the cuts near it.
//
// A rolling gear hash runs over the bytes; a cut falls where its top bits are all zero. The
// hash at a position depends on the 64 bytes before it only, so the same content yields the
// same cuts wherever it lies in a file, and an insertion or deletion disturbs at most the
// chunks around it. Sizes are normalised in the manner of the published FastCDC method: no
// cut before `minimum`, a harder condition (more zero bits) below `average`, an easier one
// above it, and a forced cut at `maximum`.
//
// The publisher cuts released files and the update run cuts installed copies; both must use
// the same parameters and the same gear table, so neither may change without a new chunk
// index version. Pure functions; any thread.
//
//   std::vector<uint8_t> data(1 << 20, 7);
//   std::span<const uint8_t> bytes(data);
//   uint64_t at = 0;
//   while (at < bytes.size()) at += nextChunkLength(bytes.subspan(at), kChunkParameters);
//   size_t chunks = 0;
//   ChunkSource readMore = [](uint8_t*, size_t) -> size_t { return 0; };  // 0: the end
//   forEachChunk(readMore, kChunkParameters, [&](uint64_t, std::span<const uint8_t>) {
//     return ++chunks < 100;  // false stops
//   });
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace mirel::engine {

struct ChunkParameters {
  uint32_t minimum = 0;  // no chunk but a file's last is shorter; at least 64
  uint32_t average = 0;  // a power of two between minimum and maximum
  uint32_t maximum = 0;  // no chunk is longer

  bool operator==(const ChunkParameters&) const = default;
};

// The parameters every channel is published with: 16 KiB, 64 KiB, 256 KiB.
inline constexpr ChunkParameters kChunkParameters{16 * 1024, 64 * 1024, 256 * 1024};

// True when the parameters can be used by nextChunkLength (see the field comments; maximum at
// most 16 MiB, so a chunk always fits in memory).
bool areUsableChunkParameters(const ChunkParameters& parameters);

// The length of the chunk that starts at data[0]. `data` holds the rest of the file, or at
// least parameters.maximum bytes of it; a result equal to data.size() below the maximum is
// therefore the file's last chunk. 0 only for empty data. Parameters must be usable.
size_t nextChunkLength(std::span<const uint8_t> data, const ChunkParameters& parameters);

// Fills `buffer` with up to `capacity` bytes and returns how many; 0 at the end. May throw.
using ChunkSource = std::function<size_t(uint8_t* buffer, size_t capacity)>;
// One chunk at `offset` from the start of the stream; false ends the walk early.
using ChunkVisitor = std::function<bool(uint64_t offset, std::span<const uint8_t> bytes)>;

// Cuts a stream into chunks, in order, with a buffer of a few times parameters.maximum (the
// memory it uses does not grow with the stream). Exceptions of `read` and `visit` pass
// through. Parameters must be usable.
void forEachChunk(const ChunkSource& read, const ChunkParameters& parameters,
                  const ChunkVisitor& visit);

}  // namespace mirel::engine

#include "engine/chunks/chunking.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace mirel::engine {
namespace {

// The gear table: 256 fixed pseudo-random words from splitmix64 with a seed of our own.
// Published indexes depend on every bit of it.
constexpr std::array<uint64_t, 256> makeGearTable() {
  std::array<uint64_t, 256> table{};
  uint64_t state = 0x6d6972656c636463ull;
  for (uint64_t& entry : table) {
    state += 0x9e3779b97f4a7c15ull;
    uint64_t mixed = state;
    mixed = (mixed ^ (mixed >> 30)) * 0xbf58476d1ce4e5b9ull;
    mixed = (mixed ^ (mixed >> 27)) * 0x94d049bb133111ebull;
    entry = mixed ^ (mixed >> 31);
  }
  return table;
}

constexpr std::array<uint64_t, 256> kGear = makeGearTable();

// Bytes a hash value depends on: each step shifts the older bytes one bit further out.
constexpr size_t kWindow = 64;

// A mask over the hash's top bits: those bits mix in the most bytes of the window.
constexpr uint64_t topBits(unsigned count) { return ~uint64_t{0} << (64 - count); }

}  // namespace

bool areUsableChunkParameters(const ChunkParameters& parameters) {
  return parameters.minimum >= kWindow && parameters.minimum < parameters.average &&
         parameters.average < parameters.maximum && parameters.maximum <= (16u << 20) &&
         std::has_single_bit(parameters.average) && std::countr_zero(parameters.average) >= 4;
}

size_t nextChunkLength(std::span<const uint8_t> data, const ChunkParameters& parameters) {
  const size_t length = std::min<size_t>(data.size(), parameters.maximum);
  if (length <= parameters.minimum) return length;
  const unsigned averageBits = static_cast<unsigned>(std::countr_zero(parameters.average));
  // Two bits more below the average and two fewer above it pull the sizes towards it.
  const uint64_t hardMask = topBits(averageBits + 2);
  const uint64_t easyMask = topBits(averageBits - 2);
  const size_t normalEnd = std::min<size_t>(parameters.average, length);
  const uint8_t* bytes = data.data();

  uint64_t hash = 0;
  size_t i = parameters.minimum - kWindow;
  // The window before the first possible cut, so that cuts depend on content alone.
  for (; i < parameters.minimum; ++i) hash = (hash << 1) + kGear[bytes[i]];
  for (; i < normalEnd; ++i) {
    hash = (hash << 1) + kGear[bytes[i]];
    if ((hash & hardMask) == 0) return i + 1;
  }
  for (; i < length; ++i) {
    hash = (hash << 1) + kGear[bytes[i]];
    if ((hash & easyMask) == 0) return i + 1;
  }
  return length;
}

void forEachChunk(const ChunkSource& read, const ChunkParameters& parameters,
                  const ChunkVisitor& visit) {
  std::vector<uint8_t> buffer(4 * static_cast<size_t>(parameters.maximum));
  size_t begin = 0;  // first byte not yet given out
  size_t end = 0;    // one past the last byte read
  uint64_t offset = 0;
  bool atEnd = false;
  for (;;) {
    // Keep at least one maximum chunk ahead, so that every cut is the one the whole file has.
    if (!atEnd && end - begin < parameters.maximum) {
      std::memmove(buffer.data(), buffer.data() + begin, end - begin);
      end -= begin;
      begin = 0;
      while (!atEnd && end < buffer.size()) {
        const size_t got = read(buffer.data() + end, buffer.size() - end);
        if (got == 0) atEnd = true;
        end += got;
      }
    }
    if (begin == end) return;
    const std::span<const uint8_t> rest(buffer.data() + begin, end - begin);
    const size_t length = nextChunkLength(rest, parameters);
    if (!visit(offset, rest.first(length))) return;
    begin += length;
    offset += length;
  }
}

}  // namespace mirel::engine

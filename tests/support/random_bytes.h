// Deterministic pseudo-random content for tests and fixtures: the same seed gives the same
// bytes on every run, so a failure reproduces.
//
//   const std::string content = mirel::test::randomBytes(2 << 20, 7);
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace mirel::test {

inline std::string randomBytes(size_t size, uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    const uint64_t word = generator();
    std::memcpy(bytes.data() + i, &word, std::min<size_t>(8, size - i));
  }
  return bytes;
}

}  // namespace mirel::test

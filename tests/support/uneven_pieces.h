// Content cut into pieces of uneven sizes (1 byte, 8, 57, ... up to about 1.5 MB) that
// straddle whatever blocks or buffers the consumer works in, for tests of streaming hashes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace mirel::test {

// Calls take(piece) for consecutive pieces of `content`, in order.
template <typename Take>
void inUnevenPieces(std::string_view content, Take&& take) {
  size_t at = 0;
  for (size_t step = 1; at < content.size(); step = step * 7 % 1500007 + 1) {
    const size_t length = std::min(step, content.size() - at);
    take(content.substr(at, length));
    at += length;
  }
}

}  // namespace mirel::test

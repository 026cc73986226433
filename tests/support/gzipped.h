// gzip-compressed bytes for tests of gzip bodies (Linux only: zlib).
//
//   const std::string wire = mirel::test::gzipped("text", 6);  // level 0 stores without shrinking
//   const std::string text = mirel::test::manifestLikeText(20000);  // shrinks to about a third
#pragma once

#include <zlib.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "support/random_bytes.h"

namespace mirel::test {

// Text like a manifest of `files` entries: paths and hex hashes, which shrink to about a third.
inline std::string manifestLikeText(size_t files) {
  std::string text;
  const std::string hashes = randomBytes(files * 16, 9);
  for (size_t i = 0; i < files; ++i) {
    text += "{\"path\": \"data/f" + std::to_string(i) + "\", \"sha256\": \"";
    for (size_t b = 0; b < 16; ++b)
      text += "0123456789abcdef"[static_cast<unsigned char>(hashes[i * 16 + b]) % 16];
    text += "\"},\n";
  }
  return text;
}

inline std::string gzipped(std::string_view text, int level = 6) {
  z_stream z{};
  // 16 + the largest window: a gzip wrapper.
  if (deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  return out;
}

}  // namespace mirel::test

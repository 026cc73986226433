// gzip-compressed bytes for tests of gzip bodies (Linux only: zlib).
//
//   const std::string wire = mirel::test::gzipped("text", 6);  // level 0 stores without shrinking
#pragma once

#include <zlib.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace mirel::test {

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

// Fuzz target: GzipBody (the decoder of a gzip body as the curl transport receives it) on any
// bytes, fed in pieces of any size. Input: one byte choosing the piece size, one the limit (in
// KiB, 0 for none), then the body.
//
// Beyond not crashing: no decoded piece is larger than kPieceSize, the decoded total never
// passes the limit, nothing comes out once the state is no longer Going, and a stream that
// completed was fed to its end without a failure.
#include <string>

#include "fuzz/fuzz_check.h"
#include "net/gzip_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using mirel::net::GzipBody;
  if (size < 2) return 0;
  const size_t piece = static_cast<size_t>(data[0]) * 7 + 1;
  const uint64_t limit = static_cast<uint64_t>(data[1]) * 1024;
  std::string_view body = mirel::fuzz::asText(data, size).substr(2);
  GzipBody decoder(limit);
  uint64_t decoded = 0;
  bool failed = false;
  const GzipBody::Output output = [&](std::string_view bytes) {
    FUZZ_CHECK(!failed, "bytes after a failure");
    FUZZ_CHECK(bytes.size() <= GzipBody::kPieceSize, std::to_string(bytes.size()));
    decoded += bytes.size();
    FUZZ_CHECK(limit == 0 || decoded <= limit, std::to_string(decoded));
    return true;
  };
  while (!body.empty()) {
    const std::string_view next = body.substr(0, piece);
    body.remove_prefix(next.size());
    if (!decoder.feed(next, output)) failed = true;
  }
  FUZZ_CHECK(failed == (decoder.state() != GzipBody::State::Going), "state and feed disagree");
  FUZZ_CHECK(decoder.decodedBytes() == decoded, std::to_string(decoder.decodedBytes()));
  return 0;
}

/*
 * Feeds content to StreamingHash in uneven pieces and compares finish() with platform::sha256 over
 * the whole. The sizes lie around kBackgroundFrom, the announced size from which hashing moves to
 * its own thread; 0 announces an unknown size. A second test destroys the object without calling
 * finish().
 */
#include "net/streaming_hash.h"

#include <gtest/gtest.h>

#include <string>

#include "support/uneven_pieces.h"

namespace mirel::net {
namespace {

void feedUnevenly(StreamingHash& hash, const std::string& content) {
  test::inUnevenPieces(content, [&](std::string_view piece) { hash.update(piece); });
}

TEST(StreamingHash, SameDigestOnTheCallingThreadAndOnItsOwn) {
  const struct {
    const char* why;
    size_t contentSize;
    uint64_t announced;
  } rows[] = {
      {"small file, unknown size", 100000, 0},
      {"small file", 100000, 100000},
      {"large file: hashed beside the download",
       static_cast<size_t>(StreamingHash::kBackgroundFrom) + 3 * 1048576 + 17,
       StreamingHash::kBackgroundFrom + 3 * 1048576 + 17},
      {"exactly whole blocks", static_cast<size_t>(StreamingHash::kBackgroundFrom),
       StreamingHash::kBackgroundFrom},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    std::string content(row.contentSize, '\0');
    // The pattern repeats every 251 bytes, a prime, so it does not line up with power-of-two
    // blocks and a swapped or repeated block changes the digest.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
    StreamingHash hash(row.announced);
    feedUnevenly(hash, content);
    EXPECT_TRUE(hash.finish() == platform::sha256(content));
  }
}

TEST(StreamingHash, AbandonedHalfWayEndsItsThread) {
  const std::string piece(1 << 20, 'x');
  StreamingHash hash(StreamingHash::kBackgroundFrom * 2);
  for (int i = 0; i < 10; ++i) hash.update(piece);
  // The destructor joins the hashing thread without a finish().
}

}  // namespace
}  // namespace mirel::net

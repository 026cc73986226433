/*
 * Feeds gzip streams, whole, split and spoiled, to a streaming decoder and compares the state it
 * ends in, its completeness flag and the bytes it hands out. The decode helper drives the decoder
 * piece by piece through an output callback and gathers the results for the assertions. One test
 * walks a table of inputs and limits, the other has the receiver stop the decoding.
 */
#include "net/gzip_body.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/gzipped.h"
#include "support/random_bytes.h"

namespace mirel::net {
namespace {

using State = GzipBody::State;

struct Decoded {
  std::string text;
  size_t largestPiece = 0;
  State state = State::Going;
  // Kept apart from the state: input that was cut short also ends in Going, and this flag tells it
  // from a whole body.
  bool complete = false;
};

// Feeds `wire` in pieces of `step` bytes (all at once for 0) until the body stops.
Decoded decode(const std::string& wire, uint64_t limit, size_t step = 0, size_t stopAfter = 0) {
  GzipBody body(limit);
  Decoded decoded;
  size_t pieces = 0;
  const GzipBody::Output output = [&](std::string_view piece) {
    decoded.text.append(piece);
    decoded.largestPiece = std::max(decoded.largestPiece, piece.size());
    // Zero short-circuits and never stops. With stopAfter 2 the first piece gives 1 < 2 and goes
    // on; the second gives 2 < 2 and stops, after its bytes were appended.
    return stopAfter == 0 || ++pieces < stopAfter;
  };
  const size_t size = step == 0 ? std::max<size_t>(wire.size(), 1) : step;
  for (size_t at = 0; at < wire.size(); at += size) {
    if (!body.feed(std::string_view(wire).substr(at, size), output)) break;
  }
  decoded.state = body.state();
  decoded.complete = body.complete();
  return decoded;
}

TEST(GzipBody, DecodesWithinTheLimitOrStops) {
  const std::string text = test::manifestLikeText(20000);
  const std::string random = test::randomBytes(200000, 3);
  const std::string wire = test::gzipped(text);
  std::string damaged = wire;
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
  std::string wrongCheck = wire;
  // A gzip member ends with a 4-byte CRC and a 4-byte length, so the sixth byte from the end lies
  // in the CRC: the data still inflates and the check alone fails.
  wrongCheck[wrongCheck.size() - 6] = static_cast<char>(wrongCheck[wrongCheck.size() - 6] ^ 1);
  const std::string bomb = test::gzipped(std::string(16 << 20, '\0'), 9);
  const struct {
    const char* why;
    std::string wire;
    uint64_t limit;
    size_t step;
    State state;
    bool complete;
    std::string text;  // what came out, when it matters
  } rows[] = {
      {"one piece", wire, 0, 0, State::Going, true, text},
      {"a byte at a time: the same", wire, 0, 1, State::Going, true, text},
      {"random content stored without shrinking", test::gzipped(random, 0), 0, 4096, State::Going,
       true, random},
      {"two members make one body", test::gzipped("first ") + test::gzipped("second"), 0, 7,
       State::Going, true, "first second"},
      {"exactly the limit is fine", wire, text.size(), 1000, State::Going, true, text},
      {"one byte over the limit", wire, text.size() - 1, 0, State::TooLarge, false, ""},
      {"a bomb stops at the limit, not when it has unfolded", bomb, 1 << 20, 0, State::TooLarge,
       false, ""},
      {"cut short: decodes what came, not complete", wire.substr(0, wire.size() - 10), 0, 0,
       State::Going, false, ""},
      {"damaged in the middle", damaged, 0, 0, State::Broken, false, ""},
      {"a wrong checksum at the end", wrongCheck, 0, 0, State::Broken, false, ""},
      {"not gzip at all", text, 0, 0, State::Broken, false, ""},
      {"zlib's own wrapper is not gzip", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8), 0, 0,
       State::Broken, false, ""},
      {"something after the member", wire + "junk", 0, 0, State::Broken, false, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const Decoded decoded = decode(row.wire, row.limit, row.step);
    EXPECT_EQ(decoded.state, row.state);
    EXPECT_EQ(decoded.complete, row.complete);
    // Rows with an empty text leave the output unchecked here; the limit and piece size below
    // still bind them.
    if (!row.text.empty()) {
      EXPECT_TRUE(decoded.text == row.text) << decoded.text.size() << " bytes";
    }
    if (row.limit != 0) {
      EXPECT_LE(decoded.text.size(), row.limit);
    }
    EXPECT_LE(decoded.largestPiece, GzipBody::kPieceSize);
  }
}

TEST(GzipBody, TheReceiverStopsIt) {
  // Four pieces' worth, so stopping at the second leaves half undelivered and the expected size is
  // exactly two pieces.
  const std::string text(GzipBody::kPieceSize * 4, 'x');
  const Decoded decoded = decode(test::gzipped(text), 0, 0, /*stopAfter=*/2);
  EXPECT_EQ(decoded.state, State::Stopped);
  EXPECT_EQ(decoded.text.size(), 2 * GzipBody::kPieceSize);
  // Once stopped, nothing more goes through.
  GzipBody body(0);
  // The receiver agrees to go on, so the false comes from the bad input itself.
  ASSERT_FALSE(body.feed("not gzip", [](std::string_view) { return true; }));
  EXPECT_FALSE(body.feed(test::gzipped("late"), [](std::string_view) {
    ADD_FAILURE() << "decoded after a failure";
    return true;
  }));
}

}  // namespace
}  // namespace mirel::net

#include "engine/hex.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace mirel::engine {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Hex, ToHexIsLowerCaseHighNibbleFirst) {
  EXPECT_EQ(toHex(""), "");
  // The explicit length is needed because the text starts with a NUL, at which a plain literal
  // would end.
  EXPECT_EQ(toHex(std::string("\x00\x0f\xf0\xab\xff", 5)), "000ff0abff");
  const uint8_t bytes[] = {0x01, 0xfe};
  EXPECT_EQ(toHex(bytes, 2), "01fe");
}

TEST(Hex, ParseAcceptsEitherCaseAndRejectsEverythingElse) {
  const struct {
    const char* why;
    std::string text;
    std::optional<Bytes> expected;
  } rows[] = {
      {"empty text is no bytes", "", Bytes{}},
      {"mixed case", "00fFa0", Bytes{0x00, 0xff, 0xa0}},
      {"odd length", "abc", std::nullopt},
      {"a letter beyond f", "0g", std::nullopt},
      {"a space", "0 ", std::nullopt},
      {"a sign", "+1", std::nullopt},
      {"a NUL byte", std::string("0\0", 2), std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(parseHex(row.text), row.expected);
  }
  const std::string twoBytes(4, 'A');
  // The size counts bytes, so 2 wants exactly four digits; neither fewer nor more are accepted.
  EXPECT_EQ(parseHexOfSize(twoBytes, 2), (Bytes{0xaa, 0xaa}));
  EXPECT_EQ(parseHexOfSize(twoBytes, 3), std::nullopt);
  EXPECT_EQ(parseHexOfSize("aaaaaa", 2), std::nullopt);
}

TEST(Hex, IsLowerHexWantsTheExactLengthAndLowerCase) {
  // Here the length counts characters, unlike the byte count of parseHexOfSize.
  EXPECT_TRUE(isLowerHex(std::string(64, 'a'), 64));
  EXPECT_TRUE(isLowerHex("0123456789abcdef", 16));
  EXPECT_FALSE(isLowerHex(std::string(63, 'a'), 64));
  EXPECT_FALSE(isLowerHex(std::string(64, 'A'), 64));
  EXPECT_FALSE(isLowerHex(std::string(63, 'a') + "g", 64));
}

}  // namespace
}  // namespace mirel::engine

/*
 * Runs shownText over a table of texts and byte limits and compares the exact bytes that come
 * back. Limits count bytes of the UTF-8 output, not characters.
 */
#include "launcher/account/outside_text.h"

#include <gtest/gtest.h>

#include <string>

namespace mirel::launcher {
namespace {

TEST(ShownText, DropsControlsReplacesBrokenBytesAndCutsAtACharacter) {
  struct Row {
    const char* why;
    std::string text;
    size_t limit;
    std::string shown;
  };
  // The ellipsis takes 3 bytes of the limit. With limit 10, "0123456789ab" keeps 10 - 3 = 7
  // digits. With limit 8, 5 bytes are left for two-byte characters, so two fit and the fifth byte
  // stays unused.
  const Row rows[] = {
      {"plain text stays", "Falsches Passwort", 100, "Falsches Passwort"},
      {"line breaks and tabs become blanks", "a\r\nb\tc", 100, "a  b c"},
      {"other C0 controls, DEL and C1 controls are dropped", "a\x1b[2J\x07\x7f\xC2\x85z", 100,
       "a[2Jz"},
      {"NUL is dropped", std::string("a\0b", 3), 100, "ab"},
      {"a byte that is not UTF-8 becomes U+FFFD", "M\xFCnchen", 100, "M\xEF\xBF\xBDnchen"},
      {"each byte of a cut sequence becomes U+FFFD", "ab\xE2\x82", 100,
       "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"text of exactly the limit is not cut", "0123456789", 10, "0123456789"},
      {"longer text ends with an ellipsis within the limit", "0123456789ab", 10,
       "0123456\xE2\x80\xA6"},
      {"never half a character", "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4", 8,
       "\xC3\xA4\xC3\xA4\xE2\x80\xA6"},
      {"dropped characters do not count",
       "\x01\x02\x03\x04\x05\x06"
       "abc",
       3, "abc"},
      {"a limit below the ellipsis is raised to it", "abcdef", 1, "\xE2\x80\xA6"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const std::string shown = shownText(row.text, row.limit);
    EXPECT_EQ(shown, row.shown);
    // A limit below 3 could not hold even the ellipsis, so 3 is the smallest bound.
    EXPECT_LE(shown.size(), std::max<size_t>(row.limit, 3));
  }
}

}  // namespace
}  // namespace mirel::launcher

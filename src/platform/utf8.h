// Reading UTF-8 one character at a time, strictly: the one decoder behind the path conversion
// and the launcher's clean-up of outside text.
//
// Pure; any thread.
//
//   const std::string_view text = "Gr\u00fc\u00dfe";
//   char32_t codePoint = 0;
//   size_t length = utf8SequenceAt(text, 2, codePoint);  // 2, U+00FC; 0: not UTF-8 there
#pragma once

#include <cstddef>
#include <string_view>

namespace mirel::platform {

// Length (1 to 4) of the well-formed UTF-8 sequence that starts at `at` (which must be inside
// `text`), with its code point in `codePoint`; 0 when the bytes there are not one: a stray
// continuation byte, a cut sequence, an overlong form, a surrogate or anything above U+10FFFF.
inline size_t utf8SequenceAt(std::string_view text, size_t at, char32_t& codePoint) {
  const auto byte = [&](size_t index) { return static_cast<unsigned char>(text[index]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  char32_t lowest = 0;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, codePoint = lead & 0x1F, lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, codePoint = lead & 0x0F, lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, codePoint = lead & 0x07, lowest = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (size_t index = 1; index < length; ++index) {
    if ((byte(at + index) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(at + index) & 0x3F);
  }
  if (codePoint < lowest || codePoint > 0x10FFFF) return 0;
  if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return 0;
  return length;
}

}  // namespace mirel::platform

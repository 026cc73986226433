// Fuzz target: the pixel-size check of a theme picture's header (PNG, JPEG, GIF, WebP), which
// reads offsets out of bytes a channel sent.
//
// Beyond not crashing or reading past the end: a PNG the check accepts names a width and
// height within the bounds.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "launcher/theme/theme.h"

namespace {

uint64_t bigEndian32(std::string_view bytes, size_t at) {
  uint64_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = mirel::fuzz::asText(data, size);
  const bool shown = mirel::launcher::themePictureWithinBounds(bytes);
  if (shown && bytes.starts_with("\x89PNG\r\n\x1A\n")) {
    FUZZ_CHECK(bytes.size() >= 24, "a PNG without a header was accepted");
    const uint64_t width = bigEndian32(bytes, 16);
    const uint64_t height = bigEndian32(bytes, 20);
    FUZZ_CHECK(width <= mirel::launcher::kThemePictureMaxSide &&
                   height <= mirel::launcher::kThemePictureMaxSide &&
                   width * height <= mirel::launcher::kThemePictureMaxPixels,
               "too large a PNG was accepted");
  }
  return 0;
}

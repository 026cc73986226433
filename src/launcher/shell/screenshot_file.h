// The screenshot file of screenshot mode: a 24-bit uncompressed BMP with rows top to bottom,
// its target name, and the checkerboard painted behind the window while it is taken.
//
// Pure except writeScreenshotFile; the window shell calls them on the UI thread.
//
//   const std::string rgbRows(size_t{3} * 2 * 2, '\xff');  // 2 x 2 white, top row first
//   std::string bytes = encodeBmp(2, 2, rgbRows);
//   bool written = writeScreenshotFile(screenshotTarget("main.png"), bytes);  // "main.bmp"
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace mirel::launcher::shell {

// Bytes per stored row: width × 3 rounded up to a multiple of 4.
int32_t bmpRowStride(int32_t width);

// The whole file: 14-byte file header, 40-byte information header (negative height, image
// size = pixel data size), rows of blue, green, red padded with zeros. `rgb` holds `height`
// rows of width × 3 bytes (red, green, blue) each, top row first. Empty when a side is not
// positive or `rgb` is too short.
std::string encodeBmp(int32_t width, int32_t height, const std::string& rgb);

// `path` with an extension of exactly ".png" replaced by ".bmp"; any other kept.
std::filesystem::path screenshotTarget(const std::filesystem::path& path);

// Creates the target's folders and writes `bytes` through a temporary name, so that no
// partial file remains. True when the file was written completely.
bool writeScreenshotFile(const std::filesystem::path& target, const std::string& bytes);

// The backdrop's colour at (x, y): squares of 28 pixels from the top-left corner, red 210,
// green 218, blue 230 where row + column is odd, red 232, green 236, blue 242 where even.
struct BackdropColour {
  uint8_t red, green, blue;
};
BackdropColour backdropColour(int32_t x, int32_t y);
inline constexpr int32_t kBackdropSquare = 28;

}  // namespace mirel::launcher::shell

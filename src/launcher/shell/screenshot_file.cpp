/*
 * Turns packed RGB rows into the bytes of a BMP file and writes them to disk. The capture passes
 * its pixels through encodeBmp(), whose empty result on bad input makes writeScreenshotFile()
 * return false, so one check covers both steps. The backdrop's colours come from here too.
 */
#include "launcher/shell/screenshot_file.h"

#include <system_error>

#include "platform/atomic_file.h"
#include "platform/file_system.h"

namespace mirel::launcher::shell {
namespace {

// Both helpers write the lowest byte first, as BMP requires, whatever the machine's own byte
// order.
void putUint16(std::string& out, uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

void putUint32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

}  // namespace

// Adding 3 before the whole-number division rounds up: width 5 gives 15 bytes, 18 / 4 = 4, so 16;
// width 4 gives 12 and stays 12.
int32_t bmpRowStride(int32_t width) { return (width * 3 + 3) / 4 * 4; }

std::string encodeBmp(int32_t width, int32_t height, const std::string& rgb) {
  if (width <= 0 || height <= 0) return {};
  const uint64_t rowBytes = static_cast<uint64_t>(width) * 3;
  if (rgb.size() < rowBytes * static_cast<uint64_t>(height)) return {};
  const uint32_t stride = static_cast<uint32_t>(bmpRowStride(width));
  // For 5 x 2 pixels the stride is 16, the pixel data 32 bytes and the whole file 54 + 32 = 86.
  const uint32_t pixelBytes = stride * static_cast<uint32_t>(height);

  std::string out;
  out.reserve(54 + pixelBytes);
  out += "BM";
  putUint32(out, 54 + pixelBytes);
  putUint32(out, 0);
  putUint32(out, 54);
  putUint32(out, 40);
  putUint32(out, static_cast<uint32_t>(width));
  putUint32(out, static_cast<uint32_t>(-height));  // negative: rows from the top
  putUint16(out, 1);
  putUint16(out, 24);
  putUint32(out, 0);
  putUint32(out, pixelBytes);
  for (int field = 0; field < 4; ++field) putUint32(out, 0);

  for (int32_t row = 0; row < height; ++row) {
    const char* source = rgb.data() + rowBytes * static_cast<uint64_t>(row);
    for (int32_t column = 0; column < width; ++column) {
      out += source[column * 3 + 2];
      out += source[column * 3 + 1];
      out += source[column * 3];
    }
    // Fills the row up to the stride, with one zero byte at width 5 and none at width 4.
    out.append(stride - rowBytes, '\0');
  }
  return out;
}

std::filesystem::path screenshotTarget(const std::filesystem::path& path) {
  std::filesystem::path target = path;
  // The comparison is case-sensitive: "shot.png" becomes "shot.bmp", while "shot.PNG" keeps its
  // name and still receives BMP data.
  if (target.extension() == ".png") target.replace_extension(".bmp");
  return target;
}

bool writeScreenshotFile(const std::filesystem::path& target, const std::string& bytes) {
  if (bytes.empty()) return false;
  std::error_code error;
  // A bare file name has no parent, so no folder is made and `error` stays clear.
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), error);
  if (error) return false;
  return platform::writeFileAtomically(platform::defaultFileSystem(), target, bytes).ok();
}

BackdropColour backdropColour(int32_t x, int32_t y) {
  const int32_t row = y / kBackdropSquare;
  const int32_t column = x / kBackdropSquare;
  if ((row + column) % 2 == 1) return {210, 218, 230};
  return {232, 236, 242};
}

}  // namespace mirel::launcher::shell

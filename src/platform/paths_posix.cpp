#include "platform/paths.h"

#include <cstdint>
#include <system_error>

#include "platform/utf8.h"

namespace mirel::platform {
namespace {

// Private-use characters that stand for single bytes 0x80..0xFF: U+10FE00 + byte. Plane 16 is
// private use, and this block holds no noncharacters, so every JSON reader and browser keeps it.
constexpr char32_t kEscapeBase = 0x10FE00;
constexpr char32_t kFirstEscape = kEscapeBase + 0x80;
constexpr char32_t kLastEscape = kEscapeBase + 0xFF;

void appendUtf8(std::string& out, char32_t codePoint) {
  // Only used for the escape characters, which all take four bytes.
  out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
  out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
}

bool isEscape(char32_t codePoint) { return codePoint >= kFirstEscape && codePoint <= kLastEscape; }

}  // namespace

std::string pathToUtf8(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  std::string text;
  text.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    char32_t codePoint = 0;
    size_t length = utf8SequenceAt(bytes, at, codePoint);
    if (length != 0 && !isEscape(codePoint)) {
      text.append(bytes, at, length);
      at += length;
      continue;
    }
    // A stray byte, or a name that itself holds an escape character: escape byte by byte, so
    // that the way back is unambiguous. Such bytes are all 0x80 or above.
    const size_t count = length == 0 ? 1 : length;
    for (size_t index = 0; index < count; ++index) {
      appendUtf8(text, kEscapeBase + static_cast<unsigned char>(bytes[at + index]));
    }
    at += count;
  }
  return text;
}

std::string pathToGenericUtf8(const std::filesystem::path& path) { return pathToUtf8(path); }

std::filesystem::path pathFromUtf8(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    char32_t codePoint = 0;
    size_t length = utf8SequenceAt(text, at, codePoint);
    if (length == 0) {
      bytes.push_back(text[at++]);
    } else if (isEscape(codePoint)) {
      bytes.push_back(static_cast<char>(codePoint - kEscapeBase));
      at += length;
    } else {
      bytes.append(text, at, length);
      at += length;
    }
  }
  return std::filesystem::path(std::move(bytes));
}

std::filesystem::path executablePath() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

std::filesystem::path executableDir() { return executablePath().parent_path(); }

bool isSameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error) && !error;
}

std::string nameKey(std::string_view utf8) { return std::string(utf8); }

}  // namespace mirel::platform

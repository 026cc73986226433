#include "launcher/account/outside_text.h"

#include <algorithm>

#include "platform/utf8.h"

namespace mirel::launcher {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";     // U+2026

bool isControl(char32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

}  // namespace

std::string shownText(std::string_view text, size_t limit) {
  limit = std::max(limit, kEllipsis.size());
  std::string shown;
  shown.reserve(std::min(text.size(), limit));
  size_t fittingEnd = 0;  // where the text ends if the ellipsis must follow
  for (size_t at = 0; at < text.size();) {
    char32_t codePoint = 0;
    const size_t length = platform::utf8SequenceAt(text, at, codePoint);
    std::string_view piece;
    if (length == 0) {
      piece = kReplacement;
      at += 1;
    } else {
      if (codePoint == '\t' || codePoint == '\n' || codePoint == '\r') {
        piece = " ";
      } else if (!isControl(codePoint)) {
        piece = text.substr(at, length);
      }
      at += length;
    }
    if (piece.empty()) continue;
    if (shown.size() + piece.size() > limit) {
      shown.resize(fittingEnd);
      shown.append(kEllipsis);
      return shown;
    }
    shown.append(piece);
    if (shown.size() + kEllipsis.size() <= limit) fittingEnd = shown.size();
  }
  return shown;
}

}  // namespace mirel::launcher

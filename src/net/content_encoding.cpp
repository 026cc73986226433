#include "net/content_encoding.h"

#include <algorithm>
#include <cctype>

namespace mirel::net {
namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

BodyEncoding bodyEncodingOf(std::string_view block, bool gzipAsked) {
  constexpr std::string_view kName = "content-encoding:";
  int gzip = 0;
  bool other = false;
  while (!block.empty()) {
    const size_t end = block.find('\n');
    const std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    // A status line starts the next answer (after an interim one): only the last one counts.
    if (line.rfind("HTTP/", 0) == 0) {
      gzip = 0;
      other = false;
    }
    if (line.size() < kName.size() || !equalIgnoringCase(line.substr(0, kName.size()), kName)) {
      continue;
    }
    std::string_view items = line.substr(kName.size());
    while (true) {
      const size_t comma = items.find(',');
      const std::string_view item = trimmed(items.substr(0, comma));
      if (equalIgnoringCase(item, "gzip") || equalIgnoringCase(item, "x-gzip")) {
        ++gzip;
      } else if (!item.empty() && !equalIgnoringCase(item, "identity")) {
        other = true;
      }
      if (comma == std::string_view::npos) break;
      items.remove_prefix(comma + 1);
    }
  }
  if (other || gzip > 1 || (gzip == 1 && !gzipAsked)) return BodyEncoding::Refused;
  return gzip == 1 ? BodyEncoding::Gzip : BodyEncoding::Plain;
}

}  // namespace mirel::net

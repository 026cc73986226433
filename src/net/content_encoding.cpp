/*
 * Reduces the Content-Encoding lines of a header block to one verdict, by counting gzip items and
 * noting other codings, then comparing the tally with what the request asked for.
 */
#include "net/content_encoding.h"

#include "net/header_text.h"

namespace mirel::net {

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
    if (line.size() < kName.size() || !equalsIgnoringCase(line.substr(0, kName.size()), kName)) {
      continue;
    }
    std::string_view items = line.substr(kName.size());
    // Runs once even for an empty value, whose empty item counts as nothing. "gzip, identity"
    // leaves gzip at 1, "gzip, gzip" brings it to 2.
    while (true) {
      const size_t comma = items.find(',');
      const std::string_view item = trimmedLine(items.substr(0, comma));
      if (equalsIgnoringCase(item, "gzip") || equalsIgnoringCase(item, "x-gzip")) {
        ++gzip;
      } else if (!item.empty() && !equalsIgnoringCase(item, "identity")) {
        other = true;
      }
      if (comma == std::string_view::npos) break;
      items.remove_prefix(comma + 1);
    }
  }
  // Repeated gzip is refused even when asked for, whether listed on one line or spread over
  // several.
  if (other || gzip > 1 || (gzip == 1 && !gzipAsked)) return BodyEncoding::Refused;
  return gzip == 1 ? BodyEncoding::Gzip : BodyEncoding::Plain;
}

}  // namespace mirel::net

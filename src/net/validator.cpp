#include "net/validator.h"

#include <algorithm>
#include <cctype>

namespace mirel::net {
namespace {

// A value goes into a request line as it is: a line break or a control byte in it could
// forge another header, and a long one could make every request large.
bool usable(std::string_view value) {
  return !value.empty() && value.size() <= kMaxValidatorBytes &&
         std::all_of(value.begin(), value.end(),
                     [](char c) { return (c >= 0x20 && c <= 0x7e) || c == '\t'; });
}

bool startsWithName(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  return std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string conditionalHeaderLine(const Validator& validator) {
  if (usable(validator.etag)) return "If-None-Match: " + validator.etag;
  if (usable(validator.lastModified)) return "If-Modified-Since: " + validator.lastModified;
  return {};
}

Validator validatorOfHeaders(std::string_view block) {
  Validator found;
  while (!block.empty()) {
    const size_t end = block.find('\n');
    const std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    // A status line starts the next answer (after an interim one): only the last one counts.
    if (line.rfind("HTTP/", 0) == 0) found = Validator{};
    for (auto [name, field] :
         {std::pair{std::string_view("etag"), &Validator::etag},
          std::pair{std::string_view("last-modified"), &Validator::lastModified}}) {
      if (!startsWithName(line, name)) continue;
      const std::string_view value = trimmed(line.substr(name.size() + 1));
      found.*field = usable(value) ? std::string(value) : std::string();
    }
  }
  return found;
}

void noteValidator(HttpResponse& response) {
  response.validator = Validator{};
  for (const auto& [name, value] : response.headers) {
    if (name == "raw") response.validator = validatorOfHeaders(value);
  }
}

}  // namespace mirel::net

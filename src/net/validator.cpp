#include "net/validator.h"

#include <algorithm>

#include "net/header_text.h"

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
  return line.size() > name.size() && line[name.size()] == ':' &&
         startsWithIgnoringCase(line, name);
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
      const std::string_view value = trimmedLine(line.substr(name.size() + 1));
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

/*
 * Takes an http(s) URL apart, rules on whether plain HTTP may be used for it, and prints it again
 * from its parts. parseUrl fills a ParsedUrl, checkTransportPolicy judges the secure flag and host
 * in it, and backendUrl builds its text from the same fields, so the host that was judged is the
 * host in that text. The functions keep no state between calls.
 */
#include "net/url.h"

#include <cctype>
#include <climits>

namespace mirel::net {
namespace {

std::string asciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Leading white space, an optional sign, then decimal digits; what follows is ignored.
// Fails when there is no digit or the value leaves the signed 32-bit range.
bool readPort(std::string_view text, int32_t& port) {
  size_t position = 0;
  while (position < text.size() && std::isspace(static_cast<unsigned char>(text[position]))) {
    ++position;
  }
  bool negative = false;
  if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
    negative = text[position] == '-';
    ++position;
  }
  size_t firstDigit = position;
  int64_t value = 0;
  while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
    value = value * 10 + (text[position] - '0');
    // Checked after each digit, so a long run of digits cannot overflow the 64-bit value. The
    // limit is one above INT32_MAX because -2147483648 is still in range; the check after the sign
    // rejects +2147483648.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) return false;
    ++position;
  }
  if (position == firstDigit) return false;
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return false;
  port = static_cast<int32_t>(value);
  return true;
}

}  // namespace

bool parseUrl(std::string_view url, ParsedUrl& out, std::string& error) {
  // Cleared first and filled only at the end, so a failure at any step leaves no half-parsed URL
  // behind.
  out = ParsedUrl{};
  size_t schemeEnd = url.find("://");
  if (url.size() < 3 || schemeEnd == std::string_view::npos) {
    error = "Ungültige URL";
    return false;
  }
  std::string scheme = asciiLower(url.substr(0, schemeEnd));
  if (scheme != "http" && scheme != "https") {
    error = "Nicht unterstütztes URL-Schema";
    return false;
  }
  bool secure = scheme == "https";

  std::string_view rest = url.substr(schemeEnd + 3);
  size_t slash = rest.find('/');
  std::string_view hostPart = rest.substr(0, slash);
  std::string path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (hostPart.empty()) {
    error = "Ungültiger Host";
    return false;
  }
  // User information is cut off before the search for a colon, or the one in "user:word@host"
  // would count as a port separator.
  if (size_t at = hostPart.find('@'); at != std::string_view::npos) {
    hostPart.remove_prefix(at + 1);
  }

  std::string host;
  int32_t port = 0;
  bool hasPortText = false;
  std::string_view portText;
  if (!hostPart.empty() && hostPart.front() == '[') {
    size_t close = hostPart.find(']');
    if (close == std::string_view::npos) {
      error = "Ungültiger IPv6-Host";
      return false;
    }
    // For "[::1]:8080" `close` is 4: the host is "::1" and the port text starts at index 6.
    host = std::string(hostPart.substr(1, close - 1));
    if (close + 1 < hostPart.size() && hostPart[close + 1] == ':') {
      hasPortText = true;
      portText = hostPart.substr(close + 2);
    }
  } else {
    size_t firstColon = hostPart.find(':');
    // Only a single colon separates a port. With several, as in a bare "::1", the whole text is
    // the host and the default port applies.
    if (firstColon != std::string_view::npos && firstColon == hostPart.rfind(':')) {
      host = std::string(hostPart.substr(0, firstColon));
      hasPortText = true;
      portText = hostPart.substr(firstColon + 1);
    } else {
      host = std::string(hostPart);
    }
  }
  if (hasPortText && !readPort(portText, port)) {
    error = "Ungültiger Port";
    return false;
  }
  // Still 0 when no port was given; an explicit ":0" gets the default too.
  if (port == 0) port = secure ? 443 : 80;

  out.scheme = std::move(scheme);
  out.host = std::move(host);
  out.path = std::move(path);
  out.port = port;
  out.secure = secure;
  return true;
}

bool checkTransportPolicy(const ParsedUrl& url, std::string& error) {
  if (url.secure || isLoopbackHost(url.host)) return true;
  error = "Klartext-HTTP ist nur für localhost/127.0.0.1 erlaubt (HTTPS erforderlich): " + url.host;
  return false;
}

std::string backendUrl(const ParsedUrl& url) {
  // parseUrl strips the brackets of an IPv6 host; without them here the address would run into the
  // port.
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  return url.scheme + "://" + host + ":" + std::to_string(static_cast<uint16_t>(url.port)) +
         (url.path.empty() ? "/" : url.path);
}

bool isLoopbackHost(std::string_view host) {
  std::string lower = asciiLower(host);
  // Whole names are compared, so "localhost.example" does not pass. parseUrl delivers the form
  // without brackets.
  return lower == "localhost" || lower == "127.0.0.1" || lower == "::1" || lower == "[::1]";
}

std::string joinUrl(std::string_view base, std::string_view relative) {
  while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.remove_suffix(1);
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  std::string joined(base);
  joined += '/';
  joined += relative;
  return joined;
}

}  // namespace mirel::net

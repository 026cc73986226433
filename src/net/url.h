// URL parsing, the plain-HTTP rule and URL joining.
//
// Every request passes parseUrl and checkTransportPolicy before any connection is made:
// plain HTTP is allowed only to the local machine. joinUrl addresses files below a channel
// or theme base URL. No percent-decoding, no query handling, no international names.
// Pure functions; any thread.
//
//   ParsedUrl parsed;
//   std::string error;
//   if (!parseUrl("https://cdn.example/live", parsed, error)) return;  // `error` says why
//   if (!checkTransportPolicy(parsed, error)) return;  // no connection was made either way
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mirel::net {

struct ParsedUrl {
  std::string scheme;  // lower-cased (ASCII)
  std::string host;    // as written; for "[v6]" the text between the brackets
  std::string path;  // from the first "/" after the host, query and fragment included; "/" if none
  int32_t port = 0;  // explicit port, else 443 when secure, else 80
  bool secure = false;  // scheme == "https"
};

// Splits an absolute http(s) URL. On false `error` holds a German message and `out` is
// empty; on true `error` is not touched.
bool parseUrl(std::string_view url, ParsedUrl& out, std::string& error);

// True when the URL may be used: HTTPS, or plain HTTP to a loopback host. On false `error`
// holds the German policy message ending in the host.
bool checkTransportPolicy(const ParsedUrl& url, std::string& error);

// The URL as the HTTP backend must see it, built from the parsed parts so that both agree on
// host, port and path: scheme "://" host (in brackets when it holds ":") ":" port (as the
// 16-bit number the backend takes) path ("/" when empty).
std::string backendUrl(const ParsedUrl& url);

// "localhost", "127.0.0.1", "::1" or "[::1]", ignoring ASCII case; nothing else.
bool isLoopbackHost(std::string_view host);

// base without trailing "/" or "\" + "/" + relative without leading "/". Never fails.
std::string joinUrl(std::string_view base, std::string_view relative);

}  // namespace mirel::net

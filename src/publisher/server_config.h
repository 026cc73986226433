// Server configurations for a channel: the rules an origin (nginx) and a caching edge
// (Varnish) in front of it need, written by `mirel-publish server-config`.
//
// Objects and history entries are named by the SHA-256 of their content, so every cache may
// keep them for a year without asking again. "release.json", "theme.json" and their
// signatures change with every publish: caches store them but revalidate them on every
// request (the origin's ETag and Last-Modified answer 304 when nothing changed), so a player
// never gets a manifest older than one round trip. A request with a query or "no-cache" for
// those (a client whose manifest and signature did not match asks so) goes to the origin and
// replaces what the edge holds. What an interrupted publish left ("*.new", "*.old",
// temporaries) is never served. Over TLS the origin offers TLS 1.2 and 1.3 only (1.3 saves a
// round trip on every new connection). Pure functions; any thread.
//
//   std::string nginx = nginxChannelRules("/live");
//   std::string vcl = varnishEdgeRules("/live", "127.0.0.1", 8080);
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace mirel::publisher {

// Directives for the `server` block of nginx whose root holds the channel folder at
// `channelPath` ("/live": served as "<root>/live"; "" for the root itself): ssl_protocols and
// location blocks.
std::string nginxChannelRules(std::string_view channelPath);

// A complete VCL 4.1 file for Varnish in front of the origin at `originHost`:`originPort`.
std::string varnishEdgeRules(std::string_view channelPath, std::string_view originHost,
                             uint16_t originPort);

// The URL path as the rules take it: "/" + parts, no trailing "/"; "" for the root. Throws
// std::runtime_error for characters the rules cannot carry (anything but letters, digits,
// "-", "_", "." and "/", or a ".." part).
std::string normalChannelPath(std::string_view path);

}  // namespace mirel::publisher

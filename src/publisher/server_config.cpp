/*
 * Builds the nginx rules and the Varnish VCL for one channel as plain strings, touching neither
 * files nor shared state. Both generators first pass the channel path through normalChannelPath,
 * whose narrow character set lets the path be pasted into configuration text without quoting.
 * Where the path lands inside a regular expression it goes through regexOf as well, which relies
 * on that earlier check.
 */
#include "publisher/server_config.h"

#include <stdexcept>

namespace mirel::publisher {
namespace {

// "." is the only character of a channel path that means something in a regular expression.
std::string regexOf(std::string_view path) {
  // "/live.eu" becomes "/live\.eu"; unescaped, the dot would also match "/liveXeu". Other special
  // characters would pass through as they are, so the input has to come from normalChannelPath.
  std::string regex;
  for (char c : path) {
    if (c == '.') regex += '\\';
    regex += c;
  }
  return regex;
}

}  // namespace

std::string normalChannelPath(std::string_view path) {
  std::string normal;
  size_t start = 0;
  // The "<=" gives an empty path or a trailing "/" one last empty part, which is dropped below;
  // start then becomes size + 1 and ends the loop. "/live/" splits into "", "live" and "" and
  // gives "/live"; "" gives "".
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    // Compares the whole part, so "a..b" is accepted.
    if (part == "..") throw std::runtime_error("the channel path must not contain \"..\"");
    for (char c : part) {
      // Spelled-out ASCII ranges do not depend on the locale. A space, quote, ";" or brace let
      // through here would end a token or block in the generated text.
      const bool usable = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
      if (!usable)
        throw std::runtime_error(
            "the channel path may hold letters, digits, \"-\", \"_\", \".\" and \"/\" only");
    }
    // nginx matches locations against a URI whose "." parts and, by default, doubled slashes are
    // already resolved, so the path is brought to that form: "live//./eu" becomes "/live/eu".
    if (!part.empty() && part != ".") normal += "/" + std::string(part);
    start = end + 1;
  }
  return normal;
}

std::string nginxChannelRules(std::string_view channelPath) {
  const std::string path = normalChannelPath(channelPath);
  // 31536000 seconds are 365 days, the same lifetime varnishEdgeRules gives these folders.
  const std::string immutable =
      "add_header Cache-Control \"public, max-age=31536000, immutable\" always;";
  std::string rules =
      "# Written by mirel-publish server-config for the channel at \"" + path +
      "/\".\n"
      "# Include it in the server block whose root holds the channel folder.\n"
      "\n"
      "# TLS 1.3 needs one round trip less than TLS 1.2 for every new connection, and no player\n"
      "# needs TLS 1.0 or 1.1; nginx 1.22 (Debian 12) offers TLSv1 TLSv1.1 TLSv1.2 without this\n"
      "# line. nginx picks the protocol before it knows the server name: when this server block\n"
      "# is not the default one of its listen address, give that one the same line. Without TLS\n"
      "# on the listen address the line does nothing.\n"
      "ssl_protocols TLSv1.2 TLSv1.3;\n"
      "\n"
      "# Objects and history entries are named by their content's SHA-256: they never change.\n";
  // "^~" keeps nginx from trying the server block's regular expressions once this prefix wins, so
  // the rule for temporaries at the end would not apply here and is nested instead.
  for (const char* folder : {"objects", "history"}) {
    rules += "location ^~ " + path + "/" + folder +
             "/ {\n"
             "    " +
             immutable +
             "\n"
             "    # A killed publisher's temporaries.\n"
             "    location ~ \\.tmp-[A-Za-z0-9]+$ { return 404; }\n"
             "}\n";
  }
  rules +=
      "\n"
      "# Replaced by every publish: caches keep them but ask again each time (ETag, "
      "Last-Modified).\n";
  // "=" matches one exact URI and ends the search. An add_header inside a location also replaces
  // the ones inherited from the server block.
  for (const char* name : {"release.json", "release.json.sig", "theme.json", "theme.json.sig"}) {
    const std::string_view file = name;
    rules += "location = " + path + "/" + name +
             " {\n    add_header Cache-Control \"no-cache\" always;\n";
    // The manifest is text that shrinks to about a third, for clients that ask (mirel-update
    // on Linux does): fewer round trips before the first object. Vary keeps a cache from
    // handing the compressed copy to a client that did not ask.
    if (file == "release.json") {
      // By default nginx compresses text/html only; "*" makes this work whatever type the server
      // assigns to ".json".
      rules +=
          "    gzip on;\n"
          "    gzip_types *;\n"
          "    gzip_vary on;\n";
    }
    rules += "}\n";
  }
  // "[^/]+" limits both patterns to names directly in the channel folder:
  // "/live/release.json.sig.new" matches, "/live/sub/a.new" does not.
  rules +=
      "\n"
      "# What an interrupted publish left beside the manifest is never served.\n"
      "location ~ ^" +
      regexOf(path) +
      "/[^/]+\\.(new|old)$ { return 404; }\n"
      "location ~ ^" +
      regexOf(path) + "/[^/]+\\.tmp-[A-Za-z0-9]+$ { return 404; }\n";
  return rules;
}

// In the generated vcl_recv the order matters: the test for a query must run before the query is
// stripped. "/live/release.json?x=1" first sets hash_always_miss, then becomes
// "/live/release.json", so the fresh answer is stored under the key ordinary requests use. Ending
// with return (hash) skips Varnish's built-in vcl_recv.
std::string varnishEdgeRules(std::string_view channelPath, std::string_view originHost,
                             uint16_t originPort) {
  // Escaped for the URL patterns; the comment in the output takes the unescaped path. For the root
  // this is empty and the patterns start with "^/".
  const std::string path = regexOf(normalChannelPath(channelPath));
  // vcl_backend_response sees the URL without its query, so its first pattern can end in "$". A
  // ttl of 0.001s expires almost at once, while keep holds the object for a day for conditional
  // requests. The status test sends a 404 for an object to the one-second rule, not the 365-day
  // one.
  return "vcl 4.1;\n"
         "# Written by mirel-publish server-config: a caching edge for the channel at \"" +
         normalChannelPath(channelPath) +
         "/\".\n"
         "\n"
         "backend origin {\n"
         "    .host = \"" +
         std::string(originHost) +
         "\";\n"
         "    .port = \"" +
         std::to_string(originPort) +
         "\";\n"
         "}\n"
         "\n"
         "sub vcl_recv {\n"
         "    if (req.method != \"GET\" && req.method != \"HEAD\") {\n"
         "        return (synth(405));\n"
         "    }\n"
         "    # A client whose manifest and signature did not match asks past the caches (a query "
         "of\n"
         "    # its own, no-cache): the origin answers, and its answer replaces what is kept "
         "here.\n"
         "    if (req.url ~ \"^" +
         path +
         "/(release|theme)\\.json(\\.sig)?($|\\?)\" &&\n"
         "        (req.url ~ \"\\?\" || req.http.Cache-Control ~ \"no-cache\" || req.http.Pragma ~ "
         "\"no-cache\")) {\n"
         "        set req.hash_always_miss = true;\n"
         "    }\n"
         "    # The channel's files are static: a query carries nothing but that wish.\n"
         "    set req.url = regsub(req.url, \"\\?.*$\", \"\");\n"
         "    # No cookie or credential changes a static file.\n"
         "    unset req.http.Cookie;\n"
         "    unset req.http.Authorization;\n"
         "    return (hash);\n"
         "}\n"
         "\n"
         "sub vcl_backend_response {\n"
         "    if (bereq.url ~ \"^" +
         path +
         "/(release|theme)\\.json(\\.sig)?$\") {\n"
         "        # Kept, but asked again on every request: the origin answers 304 while "
         "unchanged.\n"
         "        # (A lifetime of 0 would store it without asking conditionally.)\n"
         "        set beresp.ttl = 0.001s;\n"
         "        set beresp.grace = 0s;\n"
         "        set beresp.keep = 1d;\n"
         "        return (deliver);\n"
         "    }\n"
         "    if (bereq.url ~ \"^" +
         path +
         "/(objects|history)/[0-9a-f]{64}\" && beresp.status == 200) {\n"
         "        # Named by their content: they never change.\n"
         "        set beresp.ttl = 365d;\n"
         "        set beresp.grace = 1h;\n"
         "        return (deliver);\n"
         "    }\n"
         "    # Anything else (a 404 among them) only briefly, so a publish soon shows.\n"
         "    set beresp.ttl = 1s;\n"
         "    set beresp.grace = 0s;\n"
         "    return (deliver);\n"
         "}\n";
}

}  // namespace mirel::publisher

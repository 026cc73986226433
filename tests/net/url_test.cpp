/*
 * Checks the URL helpers against tables of literal inputs: splitting a URL into its parts,
 * refusing plain HTTP to hosts other than the loopback ones, and joining a base with a path. The
 * policy check works on the record that parseUrl fills, so its rows go through the parser first
 * and meet the host with IPv6 brackets already removed. Table rows run under their own trace text,
 * so a failure names its row.
 */
#include "net/url.h"

#include <gtest/gtest.h>

namespace mirel::net {
namespace {

// One accepted URL and the parts expected from it. The port is the one in effect, so a URL that
// names none, or names 0, expects 443 or 80 by its scheme.
struct ParseRow {
  const char* why;
  const char* url;
  const char* scheme;
  const char* host;
  const char* path;
  int32_t port;
  bool secure;
};

TEST(ParseUrl, AcceptedUrls) {
  const ParseRow rows[] = {
      {"upper-case scheme is secure", "HTTPS://Example.org/a", "https", "Example.org", "/a", 443,
       true},
      {"no slash after host gives root path", "http://localhost", "http", "localhost", "/", 80,
       false},
      {"query and fragment stay in path", "https://h/p?q=1#f", "https", "h", "/p?q=1#f", 443, true},
      {"question mark without slash stays in host", "https://h?q", "https", "h?q", "/", 443, true},
      {"user information dropped", "https://user:pw@host:8443/x", "https", "host", "/x", 8443,
       true},
      {"only text up to first @ dropped", "https://a@b@c/x", "https", "b@c", "/x", 443, true},
      {"bracketed IPv6 with port", "http://[::1]:5188/api", "http", "::1", "/api", 5188, false},
      {"bracketed IPv6 junk after bracket ignored", "http://[::1]x:99/", "http", "::1", "/", 80,
       false},
      {"explicit port 0 gives the default", "https://h:0/", "https", "h", "/", 443, true},
      {"two colons unbracketed stay whole", "http://fe80::1/", "http", "fe80::1", "/", 80, false},
      {"port with leading blank and plus sign", "http://h: +81/", "http", "h", "/", 81, false},
      {"text after port digits ignored", "http://h:81abc/", "http", "h", "/", 81, false},
  };
  for (const ParseRow& row : rows) {
    SCOPED_TRACE(row.why);
    ParsedUrl parsed;
    // Success must leave the error text as it was, so only the return value tells success from
    // failure.
    std::string error = "untouched";
    ASSERT_TRUE(parseUrl(row.url, parsed, error));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(parsed.scheme, row.scheme);
    EXPECT_EQ(parsed.host, row.host);
    EXPECT_EQ(parsed.path, row.path);
    EXPECT_EQ(parsed.port, row.port);
    EXPECT_EQ(parsed.secure, row.secure);
  }
}

TEST(ParseUrl, RejectedUrlsLeaveAnEmptyRecord) {
  // 4294967377 is 2^32 + 81: cut to 32 bits it would pass as port 81, so that row shows the number
  // is not simply truncated.
  const struct {
    const char* why;
    const char* url;
    const char* error;
  } rows[] = {
      {"too short", "h:", "Ungültige URL"},
      {"no scheme separator", "example.org/x", "Ungültige URL"},
      {"ftp scheme", "ftp://h/", "Nicht unterstütztes URL-Schema"},
      {"empty scheme", "://h/", "Nicht unterstütztes URL-Schema"},
      {"nothing after scheme", "https://", "Ungültiger Host"},
      {"empty host before path", "https:///x", "Ungültiger Host"},
      {"unclosed bracket", "http://[::1/x", "Ungültiger IPv6-Host"},
      {"port not a number", "http://h:abc/", "Ungültiger Port"},
      {"port beyond 32 bits", "http://h:4294967377/", "Ungültiger Port"},
      {"empty port", "http://h:/", "Ungültiger Port"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    ParsedUrl parsed;
    // Old values put in beforehand show that a refusal clears the record, which a fresh one could
    // not show.
    parsed.host = "stale";
    parsed.port = 7;
    std::string error;
    EXPECT_FALSE(parseUrl(row.url, parsed, error));
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(parsed.host, "");
    EXPECT_EQ(parsed.port, 0);
  }
}

TEST(TransportPolicy, PlainHttpOnlyToLoopback) {
  const struct {
    const char* url;
    bool allowed;
  } rows[] = {
      {"https://remote.example/", true}, {"http://localhost/", true},
      {"http://LocalHost:8080/", true},  {"http://127.0.0.1/", true},
      {"http://[::1]:5188/", true},      {"http://127.0.0.2/", false},
      {"http://localhost./", false},     {"http://remote.example/", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    ParsedUrl parsed;
    std::string error;
    ASSERT_TRUE(parseUrl(row.url, parsed, error));
    EXPECT_EQ(checkTransportPolicy(parsed, error), row.allowed);
    if (!row.allowed) {
      EXPECT_EQ(error,
                "Klartext-HTTP ist nur für localhost/127.0.0.1 erlaubt (HTTPS erforderlich): " +
                    parsed.host);
    }
  }
  // parseUrl strips the brackets, so this form only comes from a direct caller. The long spelling
  // of the same address is not recognised.
  EXPECT_TRUE(isLoopbackHost("[::1]"));
  EXPECT_FALSE(isLoopbackHost("0:0:0:0:0:0:0:1"));
}

TEST(JoinUrl, ExactlyOneSlash) {
  EXPECT_EQ(joinUrl("https://h/ch/", "/objects/ab"), "https://h/ch/objects/ab");
  // The base ends in three separators at run time, a backslash, a slash and a backslash, and all
  // of them go, as do both leading slashes of the path.
  EXPECT_EQ(joinUrl("https://h/ch\\/\\", "//x"), "https://h/ch/x");
  EXPECT_EQ(joinUrl("https://h/ch", "release.json"), "https://h/ch/release.json");
  EXPECT_EQ(joinUrl("", "x"), "/x");
  // A leading backslash in the path is kept, unlike a trailing one in the base.
  EXPECT_EQ(joinUrl("https://h", "\\x"), "https://h/\\x");
}

}  // namespace
}  // namespace mirel::net

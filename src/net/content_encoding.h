// How both transports (http_client_curl.cpp, http_client_winhttp.cpp) judge an answer's
// Content-Encoding before its body: a request may ask for gzip (HttpRequest::acceptGzip) and
// then takes gzip or nothing; a request that did not ask takes no encoding at all, since its
// bytes would reach the file or the hash as they came. "identity" counts as none.
//
//   const BodyEncoding encoding = bodyEncodingOf("HTTP/2 200\r\ncontent-encoding: gzip\r\n\r\n",
//                                                /*gzipAsked=*/true);  // BodyEncoding::Gzip
//   bool refused = encoding == BodyEncoding::Refused;  // then BadEncoding, kBadEncodingText
#pragma once

#include <string_view>

namespace mirel::net {

enum class BodyEncoding {
  Plain,    // no Content-Encoding (or only "identity")
  Gzip,     // gzip, which the request asked for
  Refused,  // anything else: another encoding, several, or gzip unasked
};

// The encoding of the last answer in `block` (header lines ending in CRLF or LF, names in any
// case; every Content-Encoding line and every comma-separated item counts).
BodyEncoding bodyEncodingOf(std::string_view block, bool gzipAsked);

// The error text of an answer whose encoding was refused (BadEncoding).
inline constexpr const char kBadEncodingText[] =
    "Server sendet den Inhalt in einer nicht angefragten Kodierung";
// The error text of a gzip body that does not decode (BadEncoding).
inline constexpr const char kUndecodableText[] = "Antwort des Servers nicht entpackbar (gzip)";

}  // namespace mirel::net

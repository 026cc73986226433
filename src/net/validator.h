// The conditional-request headers of both transports (http_client_curl.cpp and
// http_client_winhttp.cpp): the line a request's Validator sends, and the Validator an answer's
// header block carries.
//
//   Validator sent{.etag = "\"abc\"", .lastModified = ""};
//   std::string line = conditionalHeaderLine(sent);  // If-None-Match: "abc"
//   Validator answer = validatorOfHeaders("HTTP/1.1 304 Not Modified\r\nETag: \"abc\"\r\n\r\n");
#pragma once

#include <string>
#include <string_view>

#include "net/http_client.h"

namespace mirel::net {

// "If-None-Match: <etag>" when the ETag is usable, else "If-Modified-Since: <date>" when the
// date is, else empty.
std::string conditionalHeaderLine(const Validator& validator);

// The ETag and Last-Modified of the last answer in `block` (lines ending in CRLF or LF; names
// in any case); each empty when missing or not usable.
Validator validatorOfHeaders(std::string_view block);

// Sets response.validator from its "raw" header block; the transports call it once the
// request has ended, after every hop.
void noteValidator(HttpResponse& response);

}  // namespace mirel::net

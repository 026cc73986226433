/*
 * Rewrites a request in place for its next redirect hop, or refuses the hop. URL and transport
 * checks run first, then headers, method and body are adjusted. The URL is replaced last, because
 * the origin comparison needs the old one.
 */
#include "net/redirect_hop.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "net/header_text.h"
#include "net/url.h"

namespace mirel::net {
namespace {

bool sameOrigin(const ParsedUrl& a, const ParsedUrl& b) {
  return a.secure == b.secure && a.port == b.port && equalsIgnoringCase(a.host, b.host);
}

bool refuse(HttpResponse& response, std::string text) {
  response = HttpResponse{};
  response.error = std::move(text);
  response.failure = platform::FailureCode::PolicyRefused;
  return false;
}

}  // namespace

bool prepareNextHop(HttpRequest& hop, int32_t status, const std::string& target,
                    HttpResponse& response) {
  ParsedUrl from;
  ParsedUrl to;
  std::string refused;
  if (!parseUrl(hop.url, from, refused) || !parseUrl(target, to, refused) ||
      !checkTransportPolicy(to, refused)) {
    return refuse(response, std::move(refused));
  }
  // Loopback allows plain HTTP, but never once a hop was encrypted.
  if (from.secure && !to.secure) return refuse(response, kRedirectToPlainHttpText + target);
  if (!sameOrigin(from, to)) {
    std::erase_if(hop.headers, [](const auto& header) {
      return equalsIgnoringCase(header.first, "Authorization") ||
             equalsIgnoringCase(header.first, "Cookie");
    });
  }
  // A POST answered with 302 goes on as a GET without a body. With 307 it stays a POST and keeps
  // its body, which works only when no bodyReader supplies it.
  if (status == 303 || ((status == 301 || status == 302) && hop.method == "POST")) {
    hop.method = "GET";
    hop.body.clear();
    hop.contentType.clear();
    hop.bodyReader = nullptr;
    hop.bodyLength = 0;
  } else if (hop.bodyReader) {
    // A streamed body has been read once; it cannot be sent again.
    return refuse(response, "Weiterleitung eines Uploads nicht möglich: " + target);
  }
  hop.url = target;
  return true;
}

}  // namespace mirel::net

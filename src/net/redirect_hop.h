// The rules for following one redirect, shared by both transports (http_client_curl.cpp and
// http_client_winhttp.cpp): the target passes the URL rules and the plain-HTTP policy, an
// encrypted hop never leads to plain HTTP, credentials stay with their origin, and a body is
// dropped or the hop refused as the status asks.
//
//   HttpRequest hop;
//   hop.url = "https://cdn.example/a";
//   HttpResponse response;
//   [[maybe_unused]] bool follow = prepareNextHop(hop, 302, "https://mirror.example/a", response);
#pragma once

#include <cstdint>
#include <string>

#include "net/http_client.h"

namespace mirel::net {

// Turns `hop` into the request for `target`, or refuses the hop: false, with the failure
// (PolicyRefused) in a cleared `response`.
bool prepareNextHop(HttpRequest& hop, int32_t status, const std::string& target,
                    HttpResponse& response);

}  // namespace mirel::net

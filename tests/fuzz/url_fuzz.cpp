// Fuzz target: parseUrl, checkTransportPolicy, joinUrl and backendUrl on any byte string.
//
// Beyond not crashing: a parsed record is well formed; a channel URL joined with a file name
// keeps its scheme, host and port; and a URL the plain-HTTP rule lets through reaches libcurl,
// as the HTTP client hands it over, as plain HTTP to a loopback host on the same port.
#include <curl/curl.h>

#include <string>

#include "fuzz/fuzz_check.h"
#include "net/url.h"

namespace {

using mirel::net::ParsedUrl;

void checkRecord(const mirel::net::ParsedUrl& parsed) {
  FUZZ_CHECK(parsed.scheme == "http" || parsed.scheme == "https", parsed.scheme);
  FUZZ_CHECK(parsed.secure == (parsed.scheme == "https"), parsed.scheme);
  FUZZ_CHECK(!parsed.path.empty() && parsed.path.front() == '/', parsed.path);
  FUZZ_CHECK(parsed.port != 0, parsed.host);
}

// joinUrl trims trailing "/" and "\" from the base, through the host part when only those
// follow it; a host part that ends in "\" therefore loses it by design, and is left out.
void checkJoin(std::string_view url, const mirel::net::ParsedUrl& parsed) {
  std::string_view afterScheme = url.substr(url.find("://") + 3);
  std::string_view hostPart = afterScheme.substr(0, afterScheme.find('/'));
  if (hostPart.ends_with('\\')) return;
  std::string joined = mirel::net::joinUrl(url, "release.json");
  mirel::net::ParsedUrl again;
  std::string error;
  FUZZ_CHECK(mirel::net::parseUrl(joined, again, error), joined);
  FUZZ_CHECK(
      again.scheme == parsed.scheme && again.host == parsed.host && again.port == parsed.port,
      joined);
  FUZZ_CHECK(again.path.ends_with("/release.json"), again.path);
}

std::string urlPart(CURLU* handle, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(handle, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string copy(text);
  curl_free(text);
  return copy;
}

// The flags libcurl itself uses for CURLOPT_URL with CURLOPT_PATH_AS_IS set.
void checkPlainHttpReachesLoopback(const mirel::net::ParsedUrl& parsed) {
  std::string backend = mirel::net::backendUrl(parsed);
  CURLU* handle = curl_url();
  if (curl_url_set(handle, CURLUPART_URL, backend.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) == CURLUE_OK) {
    FUZZ_CHECK(urlPart(handle, CURLUPART_SCHEME) == "http", backend);
    FUZZ_CHECK(mirel::net::isLoopbackHost(urlPart(handle, CURLUPART_HOST)), backend);
    FUZZ_CHECK(
        urlPart(handle, CURLUPART_PORT) == std::to_string(static_cast<uint16_t>(parsed.port)),
        backend);
  }
  curl_url_cleanup(handle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view url = mirel::fuzz::asText(data, size);
  mirel::net::ParsedUrl parsed;
  std::string error;
  if (!mirel::net::parseUrl(url, parsed, error)) {
    FUZZ_CHECK(!error.empty(), url);
    FUZZ_CHECK(
        parsed.scheme.empty() && parsed.host.empty() && parsed.path.empty() && parsed.port == 0,
        url);
    return 0;
  }
  checkRecord(parsed);
  checkJoin(url, parsed);
  if (mirel::net::checkTransportPolicy(parsed, error) && !parsed.secure) {
    checkPlainHttpReachesLoopback(parsed);
  }
  return 0;
}

// One synchronous HTTP exchange: every request of both programs goes through here.
//
// sendHttpRequest applies the URL and plain-HTTP rules, German error texts for the failures a
// player can meet (each with a FailureCode beside it), and the certificate policy: a server is
// trusted when the system trust store validates it for the host, or, with a project CA installed,
// when its chain ends in exactly that CA and matches the host. It never judges the status: true
// means a response arrived and its body was read completely, whatever the status.
//
// Reentrant: runs entirely on the calling thread; connections are reused between requests
// made one after another on the same thread. The project CA is installed once at start-up,
// before any request thread exists.
//
//   HttpRequest request;
//   request.url = "https://example.invalid/release.json";
//   HttpResponse response;
//   if (!sendHttpRequest(request, response)) return;  // decide on response.failure; show .error
//   std::string release = response.status == 200 ? response.body : "";
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/failure.h"

namespace mirel::net {

class RunControl;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What a server says identifies one version of a resource, for asking later whether it
// changed. A value longer than kMaxValidatorBytes, or with a byte outside visible ASCII and
// blanks, counts as absent on both sides.
struct Validator {
  std::string etag;          // ETag
  std::string lastModified;  // Last-Modified
  bool empty() const { return etag.empty() && lastModified.empty(); }
  bool operator==(const Validator&) const = default;
};
inline constexpr size_t kMaxValidatorBytes = 256;

// Produces a request body piece by piece, for bodies too large to hold in memory (crash
// dumps). Called on the sending thread with room for `capacity` bytes; stores how many it
// wrote in `produced` and returns true, or returns false to abort the request. It may also
// throw; the request then fails and the exception passes on after cleanup, like a sink's.
using BodyReader = std::function<bool(char* buffer, size_t capacity, size_t& produced)>;

struct HttpRequest {
  std::string method = "GET";  // empty is sent as GET
  std::string url;
  HeaderList headers;  // sent in list order
  std::string body;    // empty: no body
  // Instead of `body`: exactly `bodyLength` bytes from the reader, announced as
  // Content-Length. A reader that ends early or aborts fails the request with
  // "Upload-Daten nicht lesbar" (FileSystem).
  BodyReader bodyReader;
  uint64_t bodyLength = 0;
  std::string contentType;  // sent as Content-Type when not empty
  bool hasRange = false;    // sends "Range: bytes=<rangeStart>-"
  uint64_t rangeStart = 0;
  // Sends "If-None-Match" with the ETag, else "If-Modified-Since" with the date; a 304
  // answer then means the resource is still the one these came with.
  Validator ifChanged;
  // Asks for the body gzip-compressed ("Accept-Encoding: gzip") and hands it on decoded, to
  // the sink or into `body`; maxBodyBytes then holds for the bytes on the wire and for the
  // decoded ones. A transport that cannot decode never asks. Whether asked or not, an answer
  // in any other encoding (or gzip unasked) fails before its body, and gzip that does not
  // decode or ends early fails too (BadEncoding, kBadEncodingText or kUndecodableText of
  // net/content_encoding.h).
  bool acceptGzip = false;
  int32_t connectTimeoutSeconds = 30;   // raised to at least 1
  int32_t receiveTimeoutSeconds = 120;  // idle timeout while sending/receiving; at least 1

  // Limits for replies that come from servers not to be trusted with our memory or time. Each
  // is off at 0. A call that hits one returns false: kReplyTooLargeText for the size,
  // "Zeitüberschreitung" (as for the other time-outs) for the deadline, and kTooSlowText with
  // the rate, as in "Server sendet zu langsam (unter 1024 Bytes/s)", for the rate; both are
  // Transport with the time-out code.
  //
  // Largest body accepted, in bytes: an announced larger length ends the call before the
  // body, an unannounced one as soon as the bytes received (collected or handed to a sink)
  // exceed it.
  uint64_t maxBodyBytes = 0;
  // The body's size when the caller knows it (0: unknown). Not a limit; a transfer pool
  // keeps room for that many bytes while the request runs (transfer_pool.h).
  uint64_t expectedBodyBytes = 0;
  // What the sink itself holds while the request runs (a hashing thread's copies), which a
  // transfer pool keeps room for too.
  uint64_t sinkBufferBytes = 0;
  // The whole call (resolving, connecting, sending, receiving) ends after this long.
  std::chrono::milliseconds totalTimeout{0};
  // In the manner of libcurl's low-speed limit: once the connection stands, the bytes moved
  // (sent and received) are counted in consecutive windows of `minimumRateWindow`; a window
  // that moved fewer than minimumBytesPerSecond per second on average ends the call. A server
  // that thinks longer than one window before answering ends it too, so the window must cover
  // the server's expected thinking time. Needs both fields set.
  uint64_t minimumBytesPerSecond = 0;
  std::chrono::milliseconds minimumRateWindow{0};

  // Redirects followed before an answer counts: 301, 302, 303, 307 and 308 with a Location;
  // 0 = none (the redirect is the answer). Every hop passes the URL rules and the plain-HTTP
  // policy again and gets its own certificate check; a hop from HTTPS to plain HTTP is refused
  // (PolicyRefused), and one redirect more than allowed ends the call (TooManyRedirects). 303,
  // and 301/302 after a POST, continue as GET without a body. Headers, Range and the limits
  // above apply to each hop (the deadline to all of them together); Authorization and Cookie
  // go only to the first origin. A followed redirect's body is dropped; one of more than 1 MiB
  // ends the call (RedirectTooLarge, kRedirectTooLargeText).
  // A bodyReader's body goes out once: a redirect that would send it again is refused.
  int32_t maxRedirects = 0;

  // When set and cancelled, the transfer ends within about a second with "download cancelled"
  // (Cancelled), also while the server sends nothing (a sink alone only sees bytes that arrive).
  const RunControl* control = nullptr;
};

// The error text of a reply whose body exceeds HttpRequest::maxBodyBytes.
inline constexpr const char kReplyTooLargeText[] = "Antwort zu groß";
// The error text of a transfer below the minimum rate; the rate follows in brackets.
inline constexpr const char kTooSlowText[] = "Server sendet zu langsam";
// The error text when a request meets more redirects than HttpRequest::maxRedirects; the
// number allowed follows in brackets.
inline constexpr const char kTooManyRedirectsText[] = "Zu viele Weiterleitungen";
// The error text of a redirect to be followed whose page exceeds 1 MiB (RedirectTooLarge).
inline constexpr const char kRedirectTooLargeText[] =
    "Weiterleitung des Servers mit zu großem Inhalt (über 1 MiB)";
// The error text of a redirect from HTTPS to plain HTTP, followed by the target URL.
inline constexpr const char kRedirectToPlainHttpText[] =
    "Weiterleitung von HTTPS auf Klartext-HTTP abgelehnt: ";

struct HttpResponse {
  int32_t status = 0;   // 0 when no status line was read
  HeaderList headers;   // one entry "raw": the whole response header block
  Validator validator;  // the final answer's ETag and Last-Modified, as far as usable
  std::string body;     // filled only without a chunk sink
  std::string error;    // German text when the call returned false
  // Why the call returned false: Transport or Certificate (with transportCode; the deadline
  // and the minimum rate end as Transport with the time-out code), PolicyRefused (URL rules,
  // of any hop), ReplyTooLarge (maxBodyBytes), TooManyRedirects, RedirectTooLarge, Cancelled,
  // FileSystem (the body reader failed), BadEncoding (see acceptGzip); None when it returned
  // true.
  platform::FailureCode failure = platform::FailureCode::None;
  int32_t transportCode = 0;  // the backend's code (a CURLcode) when it had one, else 0
};

// Receives the body piece by piece; returning false stops the transfer ("download cancelled",
// Cancelled). An exception thrown by the sink leaves sendHttpRequest unchanged, after cleanup.
// Pieces may be up to 256 KiB. The sink runs inside the transfer on the calling thread and must not
// send another request from there.
using ChunkSink = std::function<bool(const char* data, size_t length)>;

// Collects the body into response.body.
bool sendHttpRequest(const HttpRequest& request, HttpResponse& response);

// Hands each body piece to `sink`; response.body stays empty.
bool sendHttpRequest(const HttpRequest& request, HttpResponse& response, const ChunkSink& sink);

// Installs the project root certificate from PEM text; empty text removes it and returns
// true. On false `error` holds a German text and no project CA is installed.
bool installProjectCa(const std::string& pemText, std::string& error);

// Reads "ca.pem" beside the executable and installs it, under the rules of loadProjectCaFile
// (net/project_ca_file.h). Empty result: all is well (also when there is no such file, or an
// empty one); otherwise the German error text.
std::string loadProjectCa();

// German text for a transport error code of the HTTP backend (a CURLcode on this system).
std::string describeWinHttpError(int code);

// The failure code of a backend transport code: Certificate for TLS and certificate
// problems (they do not pass by trying again), Transport for everything else.
platform::FailureCode transportFailureCode(int code);

}  // namespace mirel::net

// The HTTP client on libcurl with OpenSSL.
//
// Each thread keeps one easy handle, reset around every request, so that requests made one
// after another reuse the open connection (TCP and TLS handshake done) to the same host. The
// handle, with its connections, is replaced whenever the project CA changes, so a connection
// verified under one trust configuration is never reused under another.
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/content_encoding.h"
#include "net/gzip_body.h"
#include "net/header_text.h"
#include "net/http_client.h"
#include "net/project_ca_file.h"
#include "net/redirect_hop.h"
#include "net/run_control.h"
#include "net/transfer_pool.h"
#include "net/url.h"
#include "net/validator.h"
#include "platform/paths.h"
#include "platform/thread_guard.h"
#include "platform/version.h"

namespace mirel::net {
namespace {

const std::string& userAgent() {
  static const std::string text = std::string("mirel-launcher/") + platform::kMirelVersion;
  return text;
}

constexpr size_t kBodyPieceSize = 256 * 1024;
// A pooled transfer keeps at most this many pieces for its sink before it holds its stream
// back: the one being written and the one arriving.
constexpr uint64_t kHeldPieces = 2;
// What an HTTP/2 stream held back may still receive: libcurl keeps a paused stream's bytes
// up to the window it granted (32 MiB in the libcurl of Debian 12, less in later ones),
// while a held-back HTTP/1.1 transfer stops reading its connection.
constexpr uint64_t kStreamWindowBytes = 32ull << 20;
// A share this small starts at once and takes no room: a run's signature goes out beside its
// manifest, whose unknown size takes the whole budget; 256 of them hold 4 MiB.
constexpr uint64_t kSmallShare = 16 * 1024;
// A followed redirect's body is read and dropped, but not without end.
constexpr uint64_t kRedirectBodyLimit = 1024 * 1024;
constexpr const char* kRejectedText =
    "Zertifikat des Servers weder vom System noch von der Projekt-CA bestätigt";

// The project root certificate and a store holding only it.
struct ProjectCa {
  X509* certificate = nullptr;
  X509_STORE* store = nullptr;

  ProjectCa() = default;
  ProjectCa(const ProjectCa&) = delete;
  ProjectCa& operator=(const ProjectCa&) = delete;
  ~ProjectCa() {
    X509_STORE_free(store);
    X509_free(certificate);
  }
};

// Installed at start-up; the atomic only makes a late change (tests) safe to observe.
std::atomic<std::shared_ptr<const ProjectCa>> gProjectCa;

// The certificate check of the request running on this thread. It lives as long as the
// thread's handle, because the TLS contexts of pooled connections keep pointing at it.
struct CertificateCheck {
  std::string host;
  std::shared_ptr<const ProjectCa> projectCa;
  bool newTlsConnection = false;  // a handshake was set up during this request
  bool callbackRan = false;
  bool rejected = false;
  bool notChecked = false;

  void reset(std::string forHost, std::shared_ptr<const ProjectCa> ca) {
    host = std::move(forHost);
    projectCa = std::move(ca);
    newTlsConnection = callbackRan = rejected = notChecked = false;
  }
};

struct ThreadHandle {
  CURL* handle = nullptr;
  std::shared_ptr<const ProjectCa> projectCa;  // trust configuration the handle was made for
  CertificateCheck check;
  std::unique_ptr<char[]> pieceBuffer;  // gathers body pieces for the sink

  ThreadHandle() = default;
  ThreadHandle(const ThreadHandle&) = delete;
  ThreadHandle& operator=(const ThreadHandle&) = delete;
  ~ThreadHandle() { release(); }

  void release() {
    if (handle) curl_easy_cleanup(handle);
    handle = nullptr;
  }
};

thread_local ThreadHandle tThreadHandle;

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isIpAddress(const std::string& host) {
  ASN1_OCTET_STRING* address = a2i_IPADDRESS(host.c_str());
  if (!address) {
    ERR_clear_error();
    return false;
  }
  ASN1_OCTET_STRING_free(address);
  return true;
}

// The chain the server sent verifies against `store` and the leaf is valid for `host`.
bool verifyServerChain(X509_STORE* store, X509* leaf, STACK_OF(X509) * untrusted,
                       const std::string& host) {
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  if (!context) return false;
  bool accepted = false;
  if (X509_STORE_CTX_init(context, store, leaf, untrusted) == 1 &&
      X509_STORE_CTX_set_default(context, "ssl_server") == 1) {
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context);
    bool named = isIpAddress(host) ? X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str()) == 1
                                   : X509_VERIFY_PARAM_set1_host(parameters, host.c_str(), 0) == 1;
    accepted = named && X509_verify_cert(context) == 1;
  }
  X509_STORE_CTX_free(context);
  ERR_clear_error();
  return accepted;
}

// Replaces OpenSSL's chain verification during the handshake: the system store first, then
// the store that holds only the project root.
int verifyCertificate(X509_STORE_CTX* context, void* argument) {
  auto* check = static_cast<CertificateCheck*>(argument);
  check->callbackRan = true;
  X509* leaf = X509_STORE_CTX_get0_cert(context);
  STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(context);
  if (leaf) {
    if (verifyServerChain(X509_STORE_CTX_get0_store(context), leaf, untrusted, check->host)) {
      return 1;
    }
    if (check->projectCa &&
        verifyServerChain(check->projectCa->store, leaf, untrusted, check->host)) {
      return 1;
    }
  }
  check->rejected = true;
  X509_STORE_CTX_set_error(context, X509_V_ERR_CERT_REJECTED);
  return 0;
}

// OpenSSL caches a certificate's extensions when a verification first needs them, and
// checks whether it did outside its lock: done before threads share a store, no verification
// writes to a certificate another one reads.
void cacheExtensions(X509_STORE* store) {
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    if (X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i))) {
      X509_check_purpose(certificate, -1, 0);
    }
  }
}

// The system's trust store at OpenSSL's default locations (so that SSL_CERT_FILE and
// SSL_CERT_DIR are honoured), read once per process and location and shared by every TLS
// connection: left to curl, each new connection reads the whole CA bundle again, tens of
// milliseconds on the pool's thread while every other transfer there waits. Null when no
// store can be made (every certificate is then rejected).
std::shared_ptr<X509_STORE> systemTrustStore() {
  const char* file = std::getenv(X509_get_default_cert_file_env());
  if (!file) file = X509_get_default_cert_file();
  const char* folder = std::getenv(X509_get_default_cert_dir_env());
  if (!folder) folder = X509_get_default_cert_dir();
  struct Cache {
    std::mutex mutex;
    std::string file, folder;
    std::shared_ptr<X509_STORE> store;
  };
  // Never destroyed: connections that outlive main's return may still hold the store.
  static Cache* const cache = new Cache;
  std::lock_guard lock(cache->mutex);
  if (cache->store && cache->file == file && cache->folder == folder) return cache->store;
  X509_STORE* store = X509_STORE_new();
  if (!store) return nullptr;
  std::error_code ignored;
  if (std::filesystem::is_regular_file(file, ignored)) X509_STORE_load_file(store, file);
  // Looked up by subject hash when needed, as curl's CAPATH would.
  if (std::filesystem::is_directory(folder, ignored)) X509_STORE_load_path(store, folder);
  ERR_clear_error();
  cacheExtensions(store);
  cache->store = std::shared_ptr<X509_STORE>(store, X509_STORE_free);
  cache->file = file;
  cache->folder = folder;
  return cache->store;
}

// Every new TLS connection verifies against the shared system store, taken here, once the TCP
// connection stands, as curl would read its own; with a project CA the chain check is this
// file's own (verifyCertificate).
CURLcode setUpTlsContext(CURL*, void* sslContext, void* argument) {
  auto* check = static_cast<CertificateCheck*>(argument);
  auto* context = static_cast<SSL_CTX*>(sslContext);
  if (const std::shared_ptr<X509_STORE> store = systemTrustStore()) {
    SSL_CTX_set1_cert_store(context, store.get());
  }
  if (!check->projectCa) return CURLE_OK;
  check->newTlsConnection = true;
  SSL_CTX_set_cert_verify_callback(context, verifyCertificate, argument);
  // A renegotiation would verify again long after this request's check was read.
  SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION);
  return CURLE_OK;
}

using SteadyClock = std::chrono::steady_clock;

// The bytes a pooled request may hold at once, which the pool keeps free for it: its body (as
// far as known) up to what a held-back stream may still receive, the pieces on their way to
// the sink with libcurl's receive buffer, and what the sink keeps for itself. It shrinks as
// the sink takes the body, so the next request starts before the last bytes of this one.
struct PoolShare {
  uint64_t body = std::numeric_limits<uint64_t>::max();  // unknown: no end in sight
  uint64_t heldBack = 0;  // the most a held-back stream may still receive
  uint64_t sink = 0;

  uint64_t bytesAfter(uint64_t consumed) const {
    const uint64_t left = body - std::min(body, consumed);
    return std::min(left, heldBack) +
           std::min(left, kHeldPieces * kBodyPieceSize + kBodyPieceSize) + sink;
  }
};

// What a request's thread and the pool's thread share while the request is in a pool. The
// pool's thread fills `received`; the request's thread empties it into the sink.
struct PooledExchange {
  const RunControl* control = nullptr;  // the request's, for a cancel while it waits for room
  std::mutex mutex;
  std::condition_variable changed;
  std::string received;               // body bytes for the sink, at most about kBodyPieceSize
  bool curlPaused = false;            // the write callback held the stream back: buffer full
  bool consumerBusy = false;          // the request's thread is handing bytes to the sink
  SteadyClock::time_point busySince;  // since when, while consumerBusy
  bool stopRequested = false;         // the sink stopped or threw: end the transfer
  SteadyClock::duration sinkTime{};
  bool done = false;
  bool cancelledWaiting = false;  // cancelled before the pool had room to start it
  bool admitted = false;          // its share is taken until the request gives it back
  CURLcode result = CURLE_OK;
};

struct Transfer {
  CURL* handle = nullptr;
  HttpResponse* response = nullptr;
  const ChunkSink* sink = nullptr;
  CertificateCheck* check = nullptr;  // set when the certificate check is installed
  std::string headerBlock;
  char* pending = nullptr;  // kBodyPieceSize bytes: body bytes not yet handed to the sink
  size_t pendingSize = 0;
  bool sinkStopped = false;
  std::exception_ptr sinkError;

  const BodyReader* bodyReader = nullptr;
  uint64_t bodyRemaining = 0;
  bool bodyFailed = false;
  std::exception_ptr bodyError;

  // Idle timeout: from the moment the connection stands, no byte moved for this long.
  SteadyClock::duration idleLimit{};
  bool connected = false;
  SteadyClock::time_point lastActivity;
  curl_off_t lastReceived = -1;
  curl_off_t lastSent = -1;
  bool idleTimedOut = false;
  const RunControl* control = nullptr;

  // Reply limits (0 = off); see HttpRequest.
  uint64_t maxBodyBytes = 0;
  uint64_t bodyBytes = 0;
  bool bodyTooLarge = false;
  bool redirectTooLarge = false;  // the page of a redirect to be followed, not the answer
  uint64_t minimumBytesPerSecond = 0;
  SteadyClock::duration rateWindow{};
  SteadyClock::time_point windowStart;
  curl_off_t windowStartBytes = 0;
  bool tooSlow = false;
  // Time spent in the sink (a pause, the bandwidth limit): the receiver's own waiting, which
  // neither the minimum rate nor the idle timeout holds against the server.
  SteadyClock::duration sinkTime{};
  SteadyClock::duration windowStartSinkTime{};

  PooledExchange* pooled = nullptr;  // set while the transfer runs in a pool

  // Content encoding: the request asked for gzip; the answer is gzip (its body goes through
  // the decoding sink); the answer came in an encoding the request did not take.
  bool gzipAsked = false;
  bool gzipBody = false;
  bool badEncoding = false;
  bool expectsBody = true;  // not HEAD

  // Redirects: an answer that will be followed has its body read and dropped, never sunk.
  bool followRedirects = false;
  bool sawLocation = false;  // in the header block being read
  bool redirecting = false;
  uint64_t droppedBytes = 0;
};

// Runs once the connection stands, before the request goes out. A new TLS connection whose
// certificate was never looked at must not carry the request.
int beforeRequest(void* argument, char*, char*, int, int) {
  auto* transfer = static_cast<Transfer*>(argument);
  CertificateCheck* check = transfer->check;
  if (check && check->newTlsConnection && !check->callbackRan) {
    check->notChecked = true;
    return CURL_PREREQFUNC_ABORT;
  }
  transfer->connected = true;
  transfer->lastActivity = SteadyClock::now();
  transfer->windowStart = transfer->lastActivity;
  transfer->windowStartBytes = -1;  // taken at the first progress call
  transfer->windowStartSinkTime = transfer->sinkTime;
  return CURL_PREREQFUNC_OK;
}

bool flushPending(Transfer& transfer);

// The minimum rate over consecutive windows; true when the window just closed fell short.
bool windowTooSlow(Transfer& transfer, SteadyClock::time_point now, curl_off_t moved) {
  if (transfer.minimumBytesPerSecond == 0 || transfer.rateWindow <= SteadyClock::duration::zero()) {
    return false;
  }
  if (transfer.windowStartBytes < 0) transfer.windowStartBytes = moved;
  const SteadyClock::duration elapsed =
      now - transfer.windowStart - (transfer.sinkTime - transfer.windowStartSinkTime);
  if (elapsed < transfer.rateWindow) return false;
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  const auto movedInWindow = static_cast<uint64_t>(moved - transfer.windowStartBytes);
  if (movedInWindow * 1000 < transfer.minimumBytesPerSecond * static_cast<uint64_t>(milliseconds)) {
    return true;
  }
  transfer.windowStart = now;
  transfer.windowStartBytes = moved;
  transfer.windowStartSinkTime = transfer.sinkTime;
  return false;
}

// Called after every round of reading, and at least once a second while the transfer runs.
int watchIdle(void* argument, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* transfer = static_cast<Transfer*>(argument);
  if (PooledExchange* pooled = transfer->pooled) {
    std::lock_guard lock(pooled->mutex);
    if (pooled->stopRequested) return 1;
    // The sink's time so far, the call in progress included, is the receiver's own.
    const SteadyClock::time_point now = SteadyClock::now();
    transfer->sinkTime = pooled->sinkTime + (pooled->consumerBusy ? now - pooled->busySince
                                                                  : SteadyClock::duration::zero());
    // A stream held back for the sink is not idle: the receiver is slow, not the server.
    if (pooled->consumerBusy || pooled->curlPaused) transfer->lastActivity = now;
  } else if (transfer->sink && !flushPending(*transfer)) {
    return 1;
  }
  if (transfer->control && transfer->control->cancelled()) {
    transfer->sinkStopped = true;  // reported as "download cancelled", like a stopping sink
    return 1;
  }
  if (!transfer->connected) return 0;  // the connect timeout covers this part
  SteadyClock::time_point now = SteadyClock::now();
  if (windowTooSlow(*transfer, now, received + sent)) {
    transfer->tooSlow = true;
    return 1;
  }
  if (received != transfer->lastReceived || sent != transfer->lastSent) {
    transfer->lastReceived = received;
    transfer->lastSent = sent;
    transfer->lastActivity = now;
    return 0;
  }
  if (now - transfer->lastActivity < transfer->idleLimit) return 0;
  transfer->idleTimedOut = true;
  return 1;
}

bool isRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// An announced length above the cap ends the call before the body. Not left to curl's own
// size limit, which would also refuse the page of a redirect that is about to be followed.
bool announcedTooLarge(const Transfer& transfer) {
  curl_off_t announced = -1;
  return transfer.maxBodyBytes != 0 && !transfer.redirecting &&
         curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
             CURLE_OK &&
         announced > 0 && static_cast<uint64_t>(announced) > transfer.maxBodyBytes;
}

size_t receiveHeader(char* data, size_t size, size_t count, void* argument) {
  auto* transfer = static_cast<Transfer*>(argument);
  size_t length = size * count;
  std::string_view line(data, length);
  if (line.rfind("HTTP/", 0) == 0) {
    transfer->headerBlock.clear();
    transfer->sawLocation = false;
  }
  if (startsWithIgnoringCase(line, "location:")) transfer->sawLocation = true;
  transfer->headerBlock.append(line);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    // Interim answers (100 Continue) are followed by the real one.
    if (status >= 200 || status == 0) {
      transfer->response->status = static_cast<int32_t>(status);
      transfer->response->headers.clear();
      transfer->response->headers.emplace_back("raw", transfer->headerBlock);
      transfer->redirecting =
          transfer->followRedirects && transfer->sawLocation && isRedirectStatus(status);
      // Judged before the first body byte: a body in an encoding not taken never reaches the
      // sink, where it would spoil a file or a resume.
      transfer->gzipBody = false;
      if (!transfer->redirecting && transfer->expectsBody && status != 204 && status != 304) {
        const BodyEncoding encoding = bodyEncodingOf(transfer->headerBlock, transfer->gzipAsked);
        if (encoding == BodyEncoding::Refused) {
          transfer->badEncoding = true;
          return 0;
        }
        transfer->gzipBody = encoding == BodyEncoding::Gzip;
      }
      if (announcedTooLarge(*transfer)) {
        transfer->bodyTooLarge = true;
        return 0;
      }
    }
  }
  return length;
}

// Hands `length` bytes to the sink; false when the sink stopped the transfer or threw.
bool deliver(Transfer& transfer, const char* data, size_t length) {
  const SteadyClock::time_point started = SteadyClock::now();
  bool delivered = false;
  try {
    delivered = (*transfer.sink)(data, length);
    if (!delivered) transfer.sinkStopped = true;
  } catch (...) {
    transfer.sinkError = std::current_exception();
  }
  const SteadyClock::time_point finished = SteadyClock::now();
  transfer.sinkTime += finished - started;
  // Bytes just went out of the transfer: whatever the sink waited for, the connection is not idle.
  transfer.lastActivity = std::max(transfer.lastActivity, finished);
  return delivered;
}

bool flushPending(Transfer& transfer) {
  if (transfer.pendingSize == 0) return true;
  size_t size = transfer.pendingSize;
  transfer.pendingSize = 0;
  return deliver(transfer, transfer.pending, size);
}

// curl hands the body over in pieces of at most 16 KiB; they are gathered into pieces of up
// to kBodyPieceSize, and whatever is gathered goes out at the latest with the next progress
// call, so a slow body still reaches the sink at once.
size_t receiveBody(char* data, size_t size, size_t count, void* argument) {
  auto* transfer = static_cast<Transfer*>(argument);
  size_t length = size * count;
  if (transfer->redirecting) {
    transfer->droppedBytes += length;
    if (transfer->droppedBytes <= kRedirectBodyLimit) return length;
    transfer->redirectTooLarge = true;
    return 0;
  }
  PooledExchange* pooled = transfer->sink ? transfer->pooled : nullptr;
  if (pooled) {
    std::lock_guard lock(pooled->mutex);
    if (pooled->stopRequested) return 0;
    // Held back before anything is counted: curl hands the same bytes over again later.
    if (!pooled->received.empty() && pooled->received.size() + length > kBodyPieceSize) {
      pooled->curlPaused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
  }
  transfer->bodyBytes += length;
  if (transfer->maxBodyBytes != 0 && transfer->bodyBytes > transfer->maxBodyBytes) {
    transfer->bodyTooLarge = true;
    return 0;
  }
  if (!transfer->sink) {
    transfer->response->body.append(data, length);
    return length;
  }
  if (pooled) {
    std::lock_guard lock(pooled->mutex);
    pooled->received.append(data, length);
    pooled->changed.notify_one();
    return length;
  }
  if (transfer->pendingSize + length > kBodyPieceSize && !flushPending(*transfer)) return 0;
  if (length >= kBodyPieceSize) return deliver(*transfer, data, length) ? length : 0;
  std::memcpy(transfer->pending + transfer->pendingSize, data, length);
  transfer->pendingSize += length;
  return length;
}

// Fills curl's send buffer from the caller's reader, never beyond the announced length.
size_t sendBody(char* buffer, size_t size, size_t count, void* argument) {
  auto* transfer = static_cast<Transfer*>(argument);
  size_t capacity = size * count;
  if (transfer->bodyRemaining < capacity) capacity = static_cast<size_t>(transfer->bodyRemaining);
  if (capacity == 0) return 0;
  size_t produced = 0;
  try {
    if (!(*transfer->bodyReader)(buffer, capacity, produced) || produced == 0 ||
        produced > capacity) {
      transfer->bodyFailed = true;
      return CURL_READFUNC_ABORT;
    }
  } catch (...) {
    transfer->bodyError = std::current_exception();
    return CURL_READFUNC_ABORT;
  }
  transfer->bodyRemaining -= produced;
  return produced;
}

struct HeaderListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderLines = std::unique_ptr<curl_slist, HeaderListFree>;

bool appendLine(HeaderLines& lines, const std::string& line) {
  curl_slist* grown = curl_slist_append(lines.get(), line.c_str());
  if (!grown) return false;
  static_cast<void>(lines.release());  // the old head is the start of the grown list
  lines.reset(grown);
  return true;
}

bool hasHeader(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& entry) { return equalsIgnoringCase(entry.first, name); });
}

// Caller headers in order, then Content-Type and Range. Lines curl would add on its own
// (Expect, a form Content-Type) are switched off with empty entries.
bool buildHeaderLines(const HttpRequest& request, HeaderLines& lines) {
  for (const auto& [name, value] : request.headers) {
    if (!appendLine(lines, name + ": " + value)) return false;
  }
  if (!request.contentType.empty()) {
    if (!appendLine(lines, "Content-Type: " + request.contentType)) return false;
  } else if (!hasHeader(request.headers, "Content-Type")) {
    if (!appendLine(lines, "Content-Type:")) return false;
  }
  if (request.hasRange &&
      !appendLine(lines, "Range: bytes=" + std::to_string(request.rangeStart) + "-")) {
    return false;
  }
  if (request.acceptGzip && !hasHeader(request.headers, "Accept-Encoding") &&
      !appendLine(lines, "Accept-Encoding: gzip")) {
    return false;
  }
  if (const std::string line = conditionalHeaderLine(request.ifChanged);
      !line.empty() && !appendLine(lines, line)) {
    return false;
  }
  if (!hasHeader(request.headers, "Expect")) return appendLine(lines, "Expect:");
  return true;
}

// curl loads no trust store of its own; setUpTlsContext hands each connection the shared one.
void useSystemTrustStore(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
}

CURL* threadHandle(const std::shared_ptr<const ProjectCa>& projectCa) {
  ThreadHandle& slot = tThreadHandle;
  if (slot.handle && slot.projectCa != projectCa) slot.release();
  if (!slot.handle) {
    initialiseCurlOnce();
    slot.handle = curl_easy_init();
    slot.projectCa = projectCa;
  } else {
    curl_easy_reset(slot.handle);  // a call that failed before its transfer left options set
  }
  return slot.handle;
}

bool isSet(CURLcode code) { return code == CURLE_OK; }

// Records why the call failed; always false, for `return fail(...)`.
bool fail(HttpResponse& response, platform::FailureCode code, std::string text,
          int transportCode = 0) {
  response.error = std::move(text);
  response.failure = code;
  response.transportCode = transportCode;
  return false;
}

bool failTransport(HttpResponse& response, int transportCode) {
  return fail(response, transportFailureCode(transportCode), describeWinHttpError(transportCode),
              transportCode);
}

bool isTlsCode(int code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT: return true;
    default: return false;
  }
}

// The curl side of a TransferPool: one multi handle with its connection cache, driven by one
// owned thread. Requests hand their easy handle in and wait; the thread adds it, runs all
// transfers, resumes streams whose buffer was emptied, and reports each end.
class CurlTransferPool final : public TransferPool {
 public:
  explicit CurlTransferPool(const TransferPoolSettings& settings) {
    initialiseCurlOnce();
    multi_ = curl_multi_init();
    if (!multi_)
      throw platform::Failure(platform::FailureCode::Transport, "curl_multi_init failed");
    const long connections = std::max(1, settings.connections);
    multiplexedConnections_ =
        std::clamp(static_cast<long>(settings.multiplexedConnections), 1L, connections);
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, connections);
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, connections * 2);
    curl_multi_setopt(multi_, CURLMOPT_MAX_CONCURRENT_STREAMS,
                      static_cast<long>(std::max(1, settings.streamsPerConnection)));
    budget_ = std::max<uint64_t>(1, settings.bufferBytes);
    thread_ = std::thread([this] {
      platform::GuardOutcome outcome = platform::runGuarded([this] { loop(); });
      if (outcome.failed) endEverything(CURLE_OUT_OF_MEMORY);
    });
  }

  ~CurlTransferPool() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    thread_.join();
    curl_multi_cleanup(multi_);
  }

  CurlTransferPool(const CurlTransferPool&) = delete;
  CurlTransferPool& operator=(const CurlTransferPool&) = delete;

  // Any request thread: the transfer starts on the pool's thread once its `share` of the
  // budget is free.
  void add(CURL* handle, PooledExchange* exchange, uint64_t share) {
    {
      std::lock_guard lock(mutex_);
      if (failed_) {
        std::lock_guard done(exchange->mutex);
        exchange->done = true;
        exchange->result = CURLE_OUT_OF_MEMORY;
        return;
      }
      adding_.push_back({handle, exchange, share});
    }
    curl_multi_wakeup(multi_);
  }

  // Any request thread, once its exchange is done and emptied: the share is free again.
  // Any request thread: `bytes` of a counted share are free again; with `last` the share is
  // gone (its exchange done and emptied).
  void giveBack(uint64_t bytes, bool last) {
    {
      std::lock_guard lock(mutex_);
      releasedBytes_ += bytes;
      if (last) ++releasedCount_;
    }
    curl_multi_wakeup(multi_);
  }

  // Any request thread: lets a held-back stream continue.
  void resume(CURL* handle) {
    {
      std::lock_guard lock(mutex_);
      resuming_.push_back(handle);
    }
    curl_multi_wakeup(multi_);
  }

 private:
  // A request handed to the pool, and the bytes it may hold at once (poolShare).
  struct Entry {
    CURL* handle = nullptr;
    PooledExchange* exchange = nullptr;
    uint64_t share = 0;
  };

  void loop() {
    std::vector<Entry> adding;
    std::vector<CURL*> resuming;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_ && adding_.empty() && active_.empty() && waiting_.empty()) return;
        adding.swap(adding_);
        resuming.swap(resuming_);
        held_ -= std::exchange(releasedBytes_, 0);
        holders_ -= std::exchange(releasedCount_, 0);
      }
      waiting_.insert(waiting_.end(), adding.begin(), adding.end());
      adding.clear();
      startWhatFits();
      for (CURL* handle : resuming) {
        auto found = active_.find(handle);
        if (found == active_.end()) continue;
        {
          std::lock_guard lock(found->second.exchange->mutex);
          found->second.exchange->curlPaused = false;
        }
        curl_easy_pause(handle, CURLPAUSE_CONT);  // may deliver at once: no lock held here
      }
      resuming.clear();
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
      }
      startWhatFits();  // into the room just freed; a new transfer wakes the poll at once
      // Wakes for sockets, timers (each transfer's progress call at least once a second), a
      // new request or a resume.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  // Shares start in order of arrival, so a large one is not passed over for ever by smaller
  // ones; when none is taken the next starts anyway, so one larger than the budget runs alone.
  // Small shares start at once wherever they wait. A cancelled request leaves the queue at
  // once (the loop wakes at least once a second). A share stays taken after the transfer
  // until its request has handed the last bytes over.
  void startWhatFits() {
    bool inOrder = true;  // no share before this one waits for room
    for (auto entry = waiting_.begin(); entry != waiting_.end();) {
      const RunControl* control = entry->exchange->control;
      const bool small = entry->share <= kSmallShare;
      if (control && control->cancelled()) {
        report(entry->exchange, CURLE_ABORTED_BY_CALLBACK, true);
      } else if (small || (inOrder && (holders_ == 0 ||
                                       (held_ <= budget_ && entry->share <= budget_ - held_)))) {
        start(*entry, !small);
      } else {
        inOrder = false;
        ++entry;
        continue;
      }
      entry = waiting_.erase(entry);
    }
  }

  void start(const Entry& entry, bool counted) {
    {
      std::lock_guard lock(entry.exchange->mutex);
      entry.exchange->admitted = true;
    }
    active_.emplace(entry.handle, entry);
    if (counted) {
      held_ += entry.share;
      ++holders_;
    }
    const CURLMcode added = curl_multi_add_handle(multi_, entry.handle);
    if (added != CURLM_OK) finish(entry.handle, CURLE_OUT_OF_MEMORY);
  }

  void finish(CURL* handle, CURLcode result) {
    auto found = active_.find(handle);
    if (found == active_.end()) return;
    long version = 0;
    if (!multiplexing_ && result == CURLE_OK &&
        curl_easy_getinfo(handle, CURLINFO_HTTP_VERSION, &version) == CURLE_OK &&
        version == CURL_HTTP_VERSION_2_0) {
      multiplexing_ = true;  // from now on streams wait for a few connections
      curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, multiplexedConnections_);
    }
    curl_multi_remove_handle(multi_, handle);
    PooledExchange* exchange = found->second.exchange;
    active_.erase(found);
    report(exchange, result, false);
  }

  static void report(PooledExchange* exchange, CURLcode result, bool cancelledWaiting) {
    std::lock_guard lock(exchange->mutex);
    exchange->done = true;
    exchange->result = result;
    exchange->cancelledWaiting = cancelledWaiting;
    exchange->changed.notify_one();
  }

  // After the loop failed: every waiting request ends, later ones fail at once.
  void endEverything(CURLcode result) {
    std::lock_guard lock(mutex_);
    failed_ = true;
    for (const Entry& entry : adding_) report(entry.exchange, result, false);
    adding_.clear();
    for (const Entry& entry : waiting_) report(entry.exchange, result, false);
    waiting_.clear();
    while (!active_.empty()) finish(active_.begin()->first, result);
  }

  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::vector<Entry> adding_;    // guarded by mutex_
  std::vector<CURL*> resuming_;  // guarded by mutex_
  bool stopping_ = false;        // guarded by mutex_
  bool failed_ = false;          // guarded by mutex_
  uint64_t releasedBytes_ = 0;   // guarded by mutex_: shares given back since the loop looked
  size_t releasedCount_ = 0;     // guarded by mutex_
  // The pool's thread only: requests waiting for room, in order, and those running.
  std::deque<Entry> waiting_;
  std::unordered_map<CURL*, Entry> active_;
  uint64_t budget_ = 1;
  uint64_t held_ = 0;   // the shares taken: transfers running or handing their last bytes over
  size_t holders_ = 0;  // how many
  long multiplexedConnections_ = 1;
  bool multiplexing_ = false;  // an answer came over HTTP/2; the pool's thread only
  std::thread thread_;
};

// Hands body pieces of at most kBodyPieceSize to the sink on the request's thread; false once
// the sink stopped or threw (recorded in `stopped` or `error`).
bool deliverPooled(const ChunkSink& sink, std::string_view bytes, bool& stopped,
                   std::exception_ptr& error) {
  while (!bytes.empty()) {
    const size_t length = std::min(bytes.size(), kBodyPieceSize);
    try {
      if (!sink(bytes.data(), length)) {
        stopped = true;
        return false;
      }
    } catch (...) {
      error = std::current_exception();
      return false;
    }
    bytes.remove_prefix(length);
  }
  return true;
}

// The pooled counterpart of curl_easy_perform: waits for the transfer on the pool's thread
// and meanwhile runs the sink here. Every byte that arrived reaches the sink before it
// returns, unless the sink stopped first.
CURLcode performPooled(CurlTransferPool& pool, CURL* handle, Transfer& transfer,
                       const PoolShare& poolShare) {
  PooledExchange exchange;
  exchange.control = transfer.control;
  transfer.pooled = &exchange;
  uint64_t share = poolShare.bytesAfter(0);
  const bool counted = share > kSmallShare;  // as the pool counts it
  uint64_t consumed = 0;
  uint64_t freed = 0;  // given up since the pool was last told
  pool.add(handle, &exchange, share);
  std::string taken;
  bool stopped = false;
  std::exception_ptr error;
  std::unique_lock lock(exchange.mutex);
  for (;;) {
    exchange.changed.wait(lock, [&] { return exchange.done || !exchange.received.empty(); });
    if (exchange.received.empty()) break;  // done, and nothing left for the sink
    taken.swap(exchange.received);
    exchange.received.clear();
    const bool resume = exchange.curlPaused && !exchange.done;
    const SteadyClock::time_point started = SteadyClock::now();
    exchange.consumerBusy = true;
    exchange.busySince = started;
    lock.unlock();
    if (resume) pool.resume(handle);  // the next piece arrives while this one is written
    const bool going = !stopped && !error && deliverPooled(*transfer.sink, taken, stopped, error);
    const SteadyClock::duration spent = SteadyClock::now() - started;
    if (counted) {
      consumed += taken.size();
      const uint64_t now = poolShare.bytesAfter(consumed);
      freed += share - now;
      share = now;
      // Told a megabyte at a time: enough for the next request to start well before this
      // one ends, without waking the pool for every piece.
      if (freed >= (1 << 20)) pool.giveBack(std::exchange(freed, 0), false);
    }
    lock.lock();
    exchange.consumerBusy = false;
    exchange.sinkTime += spent;
    if (!going && !exchange.stopRequested) {
      exchange.stopRequested = true;
      if (exchange.curlPaused && !exchange.done) {
        lock.unlock();
        pool.resume(handle);  // a held-back stream only notices the stop once it runs again
        lock.lock();
      }
    }
  }
  const CURLcode result = exchange.result;
  const bool admitted = exchange.admitted;
  lock.unlock();
  if (admitted && counted) pool.giveBack(freed + share, true);
  transfer.pooled = nullptr;
  transfer.sinkTime = exchange.sinkTime;
  if (stopped || exchange.cancelledWaiting) transfer.sinkStopped = true;
  if (error) transfer.sinkError = error;
  return result;
}

// Only downloads go through a pool: a request body would be read on the pool's thread.
bool pooledPath(const HttpRequest& request) {
  return request.control != nullptr && request.control->transferPool() != nullptr &&
         !request.bodyReader && request.body.empty();
}

// The share of a pooled request: its body as far as known (expected, at most the limit).
PoolShare poolShare(const HttpRequest& request, bool secure) {
  PoolShare share;
  uint64_t body = request.expectedBodyBytes;
  if (request.maxBodyBytes != 0) {
    body = body == 0 ? request.maxBodyBytes : std::min(body, request.maxBodyBytes);
  }
  if (body != 0) share.body = body;
  // Plain HTTP is HTTP/1.1 in the pool; HTTPS may turn out to be HTTP/2.
  share.heldBack = secure ? kStreamWindowBytes : kHeldPieces * kBodyPieceSize;
  share.sink = request.sinkBufferBytes;
  return share;
}

// One request to one URL. When the answer is a redirect to be followed, `redirectTarget`
// gets the absolute URL it names (resolved by curl against the request's URL).
bool sendOneHop(const HttpRequest& request, HttpResponse& response, const ChunkSink& sink,
                std::string& redirectTarget) {
  response = HttpResponse{};
  redirectTarget.clear();
  ParsedUrl url;
  if (std::string refused;
      !parseUrl(request.url, url, refused) || !checkTransportPolicy(url, refused)) {
    return fail(response, platform::FailureCode::PolicyRefused, std::move(refused));
  }

  std::shared_ptr<const ProjectCa> projectCa = gProjectCa.load();
  CURL* handle = threadHandle(projectCa);
  if (!handle) return failTransport(response, CURLE_FAILED_INIT);
  CertificateCheck& check = tThreadHandle.check;
  check.reset(url.host, projectCa);

  Transfer transfer;
  transfer.handle = handle;
  transfer.response = &response;
  transfer.sink = sink ? &sink : nullptr;
  transfer.expectsBody = request.method != "HEAD";
  // A gzip answer's bytes are decoded on the way to the sink (or into the body), on the
  // thread that runs the sink; curl itself never decodes.
  std::optional<GzipBody> gzip;
  ChunkSink decoding;
  if (request.acceptGzip) {
    transfer.gzipAsked = true;
    gzip.emplace(request.maxBodyBytes);
    decoding = [&](const char* data, size_t length) {
      const auto onward = [&](const char* piece, size_t size) {
        if (sink) return sink(piece, size);
        response.body.append(piece, size);
        return true;
      };
      if (!transfer.gzipBody) return onward(data, length);
      return gzip->feed(std::string_view(data, length),
                        [&](std::string_view piece) { return onward(piece.data(), piece.size()); });
    };
    transfer.sink = &decoding;
  }
  transfer.control = request.control;
  transfer.maxBodyBytes = request.maxBodyBytes;
  transfer.minimumBytesPerSecond = request.minimumBytesPerSecond;
  transfer.rateWindow = request.minimumRateWindow;
  transfer.followRedirects = request.maxRedirects > 0;

  const std::string target = backendUrl(url);
  const std::string method = request.method.empty() ? "GET" : request.method;
  curl_easy_setopt(handle, CURLOPT_URL, target.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L);  // GzipBody decodes, bounded
  curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent().c_str());
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max(1, request.connectTimeoutSeconds)) * 1000L);
  // The receive timeout is an idle timeout. curl's low-speed check looks at a speed averaged
  // over several seconds, so it ends a stalled transfer late; watchIdle ends it on time.
  const long receiveSeconds = std::max(1, request.receiveTimeoutSeconds);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, receiveSeconds);
  transfer.idleLimit = std::chrono::seconds(receiveSeconds);
  if (request.totalTimeout > std::chrono::milliseconds::zero()) {
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeout.count()));
  }
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, watchIdle);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, beforeRequest);
  curl_easy_setopt(handle, CURLOPT_PREREQDATA, &transfer);
  // In a pool, HTTPS asks for HTTP/2 and waits for a connection that can carry another stream
  // rather than opening one of its own; plain HTTP stays HTTP/1.1.
  CurlTransferPool* pool = pooledPath(request)
                               ? static_cast<CurlTransferPool*>(request.control->transferPool())
                               : nullptr;
  // A pooled transfer hands its pieces over through the pool's exchange instead.
  if (transfer.sink && !pool) {
    if (!tThreadHandle.pieceBuffer) tThreadHandle.pieceBuffer.reset(new char[kBodyPieceSize]);
    transfer.pending = tThreadHandle.pieceBuffer.get();
  }
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION,
                   static_cast<long>(pool ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1));
  // Over plain HTTP nothing can multiplex, and waiting would hold every request behind the
  // first answer; over TLS the handshake already tells.
  if (pool && url.secure) curl_easy_setopt(handle, CURLOPT_PIPEWAIT, 1L);
  curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, static_cast<long>(kBodyPieceSize));
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, receiveHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receiveBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  useSystemTrustStore(handle);

  if (method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else if (request.bodyReader) {
    transfer.bodyReader = &request.bodyReader;
    transfer.bodyRemaining = request.bodyLength;
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.bodyLength));
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, sendBody);
    curl_easy_setopt(handle, CURLOPT_READDATA, &transfer);
  } else if (!request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
  }
  if (method != "GET" || !request.body.empty() || request.bodyReader) {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  HeaderLines lines;
  if (!buildHeaderLines(request, lines)) return failTransport(response, CURLE_OUT_OF_MEMORY);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, lines.get());

  const bool checkCertificate = url.secure && projectCa != nullptr;
  if (url.secure && (!isSet(curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, setUpTlsContext)) ||
                     !isSet(curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &check)))) {
    return fail(response, platform::FailureCode::Certificate,
                "Zertifikatsprüfung nicht einrichtbar");
  }
  if (checkCertificate) {
    // A resumed TLS session skips the certificate; every new connection shows it again.
    curl_easy_setopt(handle, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    transfer.check = &check;
  }

  CURLcode code = pool ? performPooled(*pool, handle, transfer, poolShare(request, url.secure))
                       : curl_easy_perform(handle);
  long status = 0;
  bool statusRead = curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK;
  char* location = nullptr;
  if (transfer.redirecting && code == CURLE_OK &&
      curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
    redirectTarget = location;
  }
  // The handle keeps its connections but no pointer into this call (headers, body, callbacks).
  curl_easy_reset(handle);
  // A pooled transfer's connections stay with the pool; its handle would keep a receive
  // buffer (256 KiB) for every worker that ever ran one.
  if (pool) tThreadHandle.release();
  // What arrived reaches the sink even when the transfer broke off, so a resume continues
  // after it; not so after the sink itself stopped.
  if (transfer.sink && !transfer.sinkStopped && !transfer.sinkError) flushPending(transfer);

  if (checkCertificate && check.rejected) {
    return fail(response, platform::FailureCode::Certificate, kRejectedText,
                static_cast<int>(code));
  }
  if (transfer.sinkError) std::rethrow_exception(transfer.sinkError);
  if (transfer.bodyError) std::rethrow_exception(transfer.bodyError);
  if (transfer.badEncoding) {
    return fail(response, platform::FailureCode::BadEncoding, kBadEncodingText,
                static_cast<int>(code));
  }
  if (gzip && gzip->state() == GzipBody::State::TooLarge) {
    return fail(response, platform::FailureCode::ReplyTooLarge, kReplyTooLargeText,
                static_cast<int>(code));
  }
  if (gzip && gzip->state() == GzipBody::State::Broken) {
    return fail(response, platform::FailureCode::BadEncoding, kUndecodableText,
                static_cast<int>(code));
  }
  if (transfer.bodyFailed) {
    return fail(response, platform::FailureCode::FileSystem, "Upload-Daten nicht lesbar");
  }
  if (transfer.sinkStopped) {
    return fail(response, platform::FailureCode::Cancelled, "download cancelled");
  }
  if (checkCertificate && check.notChecked) {
    return fail(response, platform::FailureCode::Certificate,
                "Zertifikat des Servers nicht geprüft", static_cast<int>(code));
  }
  // Not the answer's size: whatever limit the caller set for it was never reached.
  if (transfer.redirectTooLarge) {
    return fail(response, platform::FailureCode::RedirectTooLarge, kRedirectTooLargeText,
                static_cast<int>(code));
  }
  if (transfer.bodyTooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    return fail(response, platform::FailureCode::ReplyTooLarge, kReplyTooLargeText,
                static_cast<int>(code));
  }
  if (transfer.tooSlow) {
    return fail(response, platform::FailureCode::Transport,
                std::string(kTooSlowText) + " (unter " +
                    std::to_string(transfer.minimumBytesPerSecond) + " Bytes/s)",
                CURLE_OPERATION_TIMEDOUT);
  }
  if (transfer.idleTimedOut) return failTransport(response, CURLE_OPERATION_TIMEDOUT);
  if (code != CURLE_OK) return failTransport(response, static_cast<int>(code));
  if (!statusRead || status <= 0) {
    return fail(response, platform::FailureCode::Transport, "HTTP-Status nicht lesbar");
  }
  if (transfer.redirecting && redirectTarget.empty()) {
    return fail(response, platform::FailureCode::PolicyRefused, "Ungültige URL");
  }
  // A gzip body that stops short of its end: what was decoded is not the whole of it.
  if (transfer.gzipBody && !gzip->complete()) {
    return fail(response, platform::FailureCode::BadEncoding, kUndecodableText);
  }
  response.status = static_cast<int32_t>(status);
  return true;
}

// The hops of one request, at most 1 + maxRedirects, sharing one deadline.
bool followRedirects(const HttpRequest& request, HttpResponse& response, const ChunkSink& sink) {
  const SteadyClock::time_point started = SteadyClock::now();
  HttpRequest hop = request;
  std::string target;
  for (int32_t redirects = 0;; ++redirects) {
    if (!sendOneHop(hop, response, sink, target)) return false;
    if (target.empty()) return true;
    if (redirects == request.maxRedirects) {
      response = HttpResponse{};
      return fail(response, platform::FailureCode::TooManyRedirects,
                  std::string(kTooManyRedirectsText) + " (höchstens " +
                      std::to_string(request.maxRedirects) + ")");
    }
    if (!prepareNextHop(hop, response.status, target, response)) return false;
    if (request.totalTimeout > std::chrono::milliseconds::zero()) {
      const auto left =
          request.totalTimeout -
          std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started);
      if (left <= std::chrono::milliseconds::zero()) {
        response = HttpResponse{};
        return failTransport(response, CURLE_OPERATION_TIMEDOUT);
      }
      hop.totalTimeout = left;
    }
  }
}

}  // namespace

bool sendHttpRequest(const HttpRequest& request, HttpResponse& response) {
  return sendHttpRequest(request, response, ChunkSink());
}

bool sendHttpRequest(const HttpRequest& request, HttpResponse& response, const ChunkSink& sink) {
  std::string noRedirect;
  const bool received = request.maxRedirects > 0 ? followRedirects(request, response, sink)
                                                 : sendOneHop(request, response, sink, noRedirect);
  noteValidator(response);
  return received;
}

bool installProjectCa(const std::string& pemText, std::string& error) {
  gProjectCa.store(nullptr);
  if (pemText.empty()) return true;

  // Like a PEM decoder with header: the first block, whatever its label.
  BIO* input = BIO_new_mem_buf(pemText.data(), static_cast<int>(pemText.size()));
  char* label = nullptr;
  char* blockHeader = nullptr;
  unsigned char* der = nullptr;
  long derLength = 0;
  bool decoded = input && PEM_read_bio(input, &label, &blockHeader, &der, &derLength) == 1;
  BIO_free(input);
  OPENSSL_free(label);
  OPENSSL_free(blockHeader);
  if (!decoded) {
    OPENSSL_free(der);
    ERR_clear_error();
    error = "ca.pem enthält kein Zertifikat";
    return false;
  }

  auto ca = std::make_shared<ProjectCa>();
  const unsigned char* cursor = der;
  ca->certificate = d2i_X509(nullptr, &cursor, derLength);
  OPENSSL_free(der);
  if (ca->certificate) ca->store = X509_STORE_new();
  if (!ca->certificate || !ca->store || X509_STORE_add_cert(ca->store, ca->certificate) != 1) {
    ERR_clear_error();
    error = "ca.pem nicht lesbar";
    return false;
  }
  if (X509_STORE_set_purpose(ca->store, X509_PURPOSE_SSL_SERVER) != 1) {
    ERR_clear_error();
    error = "Projekt-CA nicht verwendbar";
    return false;
  }
  cacheExtensions(ca->store);
  gProjectCa.store(std::move(ca));
  return true;
}

std::string loadProjectCa() {
  return loadProjectCaFile(platform::executableDir() / "ca.pem", CaFileRule::MayBeMissing).error;
}

std::unique_ptr<TransferPool> makeTransferPool(const TransferPoolSettings& settings) {
  return std::make_unique<CurlTransferPool>(settings);
}

std::string describeWinHttpError(int code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return "Zeitüberschreitung";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return "Host nicht gefunden";
    case CURLE_COULDNT_CONNECT: return "Verbindung fehlgeschlagen";
    case CURLE_UNSUPPORTED_PROTOCOL:  // schemes are checked before; here: not HTTP at all
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING: return "Ungültige Serverantwort";
    default:
      if (isTlsCode(code)) return "TLS/Zertifikatsprüfung fehlgeschlagen";
      return "Netzwerkfehler " + std::to_string(code);
  }
}

platform::FailureCode transportFailureCode(int code) {
  return isTlsCode(code) ? platform::FailureCode::Certificate : platform::FailureCode::Transport;
}

}  // namespace mirel::net

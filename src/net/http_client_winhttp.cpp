// The HTTP client on WinHTTP, with the certificate checks on CRYPT32.
//
// Each thread keeps one WinHTTP session, so requests made one after another reuse the open
// connection to the same host from the session's pool. The session, with its connections, is
// replaced whenever the project CA changes, so a connection verified under one trust
// configuration is never reused under another.
//
// WinHTTP's synchronous calls cannot be interrupted from the calling thread, so one watchdog
// thread of the process watches every running request: it closes the request handle when the run is
// cancelled, the deadline passes, the connection stays idle longer than the receive time-out (also
// while waiting for the headers) or a window of the minimum rate falls short, and the blocked call
// returns at once.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/content_encoding.h"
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
#include "platform/win_text.h"

namespace mirel::net {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr size_t kBodyPieceSize = 256 * 1024;
// A followed redirect's body is read and dropped, but not without end.
constexpr uint64_t kRedirectBodyLimit = 1024 * 1024;
constexpr auto kWatchStep = std::chrono::milliseconds(100);
constexpr const char* kRejectedText =
    "Zertifikat des Servers weder vom System noch von der Projekt-CA bestätigt";

using platform::narrow;
using platform::widen;

struct InternetHandle {
  HINTERNET handle = nullptr;
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET value) : handle(value) {}
  ~InternetHandle() { reset(); }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  void reset(HINTERNET value = nullptr) {
    if (handle) ::WinHttpCloseHandle(handle);
    handle = value;
  }
};

// The project root certificate, alone in a store of its own, and a chain engine that trusts
// no root at all: the project path never reads the system's root store (which other programs
// change), and its chain ends at a root the engine does not know.
struct ProjectCa {
  PCCERT_CONTEXT certificate = nullptr;
  HCERTSTORE root = nullptr;
  HCERTSTORE noRoots = nullptr;
  HCERTCHAINENGINE engine = nullptr;  // null: the system's engine is used instead

  ProjectCa() = default;
  ProjectCa(const ProjectCa&) = delete;
  ProjectCa& operator=(const ProjectCa&) = delete;
  ~ProjectCa() {
    if (engine) ::CertFreeCertificateChainEngine(engine);
    if (noRoots) ::CertCloseStore(noRoots, 0);
    if (root) ::CertCloseStore(root, 0);
    if (certificate) ::CertFreeCertificateContext(certificate);
  }
};

// Installed at start-up; the atomic only makes a late change (tests) safe to observe.
std::atomic<std::shared_ptr<const ProjectCa>> gProjectCa;

// The chain the server sent is valid for `host`: with `projectCa` null under the system's
// roots; otherwise it must end at the project root, which the chain engine finds beside the
// server's own certificates and reports as a root it does not know. The system's roots never
// count on that path. (No chain engine with the project root as its exclusive root: Wine
// refuses to make one.)
bool verifyServerChain(PCCERT_CONTEXT leaf, const std::string& host, const ProjectCa* projectCa) {
  HCERTSTORE extra = leaf->hCertStore;
  HCERTSTORE collection = nullptr;
  if (projectCa) {
    collection = ::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    if (!collection || !::CertAddStoreToCollection(collection, leaf->hCertStore, 0, 0) ||
        !::CertAddStoreToCollection(collection, projectCa->root, 0, 0)) {
      if (collection) ::CertCloseStore(collection, 0);
      return false;
    }
    extra = collection;
  }
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof(parameters);
  LPSTR usage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
  parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usage;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  const bool built = ::CertGetCertificateChain(projectCa ? projectCa->engine : nullptr, leaf,
                                               nullptr, extra, &parameters, 0, nullptr, &chain);
  if (collection) ::CertCloseStore(collection, 0);
  if (!built) return false;
  // The chain itself must be whole and sound, whatever the policy says: Wine's SSL policy
  // passes a chain whose issuer is missing. On the project path its root is unknown by design.
  const DWORD forgiven = projectCa ? CERT_TRUST_IS_UNTRUSTED_ROOT : 0;
  if ((chain->TrustStatus.dwErrorStatus & ~forgiven) != 0) {
    ::CertFreeCertificateChain(chain);
    return false;
  }
  std::wstring name = widen(host);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof(ssl);
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof(policy);
  policy.pvExtraPolicyPara = &ssl;
  if (projectCa) {
    // Only the unknown root is forgiven, and only because it is checked to be ours below.
    policy.dwFlags = CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG;
    ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
  }
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof(status);
  bool accepted =
      ::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) &&
      status.dwError == 0;
  if (accepted && projectCa) {
    accepted = false;
    if (chain->cChain > 0) {
      const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[chain->cChain - 1];
      if (simple->cElement > 0) {
        const CERT_CHAIN_ELEMENT* top = simple->rgpElement[simple->cElement - 1];
        accepted = ::CertCompareCertificate(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                            top->pCertContext->pCertInfo,
                                            projectCa->certificate->pCertInfo) != FALSE;
      }
    }
  }
  ::CertFreeCertificateChain(chain);
  return accepted;
}

// The certificate check of the request running on this thread, read by the status callback.
struct CertificateCheck {
  std::string host;
  std::shared_ptr<const ProjectCa> projectCa;
  bool callbackRan = false;
  bool rejected = false;
};

// Runs before each request goes out on its connection, the TLS handshake done: the system
// store first, then the project root. A rejected server's
// request is closed before anything of it is sent.
void CALLBACK onStatus(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  if (status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST || context == 0) return;
  auto* check = reinterpret_cast<CertificateCheck*>(context);
  check->callbackRan = true;
  PCCERT_CONTEXT leaf = nullptr;
  DWORD size = sizeof(leaf);
  bool accepted = false;
  if (::WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &leaf, &size) && leaf) {
    accepted = verifyServerChain(leaf, check->host, nullptr) ||
               (check->projectCa && verifyServerChain(leaf, check->host, check->projectCa.get()));
    ::CertFreeCertificateContext(leaf);
  }
  if (!accepted) {
    check->rejected = true;
    ::WinHttpCloseHandle(request);
  }
}

// What the watchdog watches of one running request. Every field is guarded by the
// watchdog's lock.
struct Watch {
  HINTERNET request = nullptr;  // armed while set; null when nothing runs
  bool closedByWatchdog = false;
  enum class Reason { None, Cancelled, Deadline, Idle, TooSlow } reason = Reason::None;
  const RunControl* control = nullptr;
  SteadyClock::time_point deadline = SteadyClock::time_point::max();
  SteadyClock::duration idleLimit{};
  SteadyClock::time_point lastActivity;
  bool inSink = false;  // the receiver's own waiting counts neither as idle nor as slow
  uint64_t minimumBytesPerSecond = 0;
  SteadyClock::duration rateWindow{};
  uint64_t moved = 0;
  SteadyClock::time_point windowStart;
  uint64_t windowStartBytes = 0;
  SteadyClock::duration sinkTime{};
  SteadyClock::duration windowStartSinkTime{};
};

// The reason to end the armed request now, if any; called with the lock held.
Watch::Reason dueReason(Watch& watch, SteadyClock::time_point now) {
  if (watch.control && watch.control->cancelled()) return Watch::Reason::Cancelled;
  if (now >= watch.deadline) return Watch::Reason::Deadline;
  if (watch.inSink) return Watch::Reason::None;
  if (now - watch.lastActivity >= watch.idleLimit) return Watch::Reason::Idle;
  if (watch.minimumBytesPerSecond != 0 && watch.rateWindow > SteadyClock::duration::zero()) {
    const SteadyClock::duration elapsed =
        now - watch.windowStart - (watch.sinkTime - watch.windowStartSinkTime);
    if (elapsed >= watch.rateWindow) {
      const auto milliseconds =
          std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
      if ((watch.moved - watch.windowStartBytes) * 1000 <
          watch.minimumBytesPerSecond * static_cast<uint64_t>(milliseconds)) {
        return Watch::Reason::TooSlow;
      }
      watch.windowStart = now;
      watch.windowStartBytes = watch.moved;
      watch.windowStartSinkTime = watch.sinkTime;
    }
  }
  return Watch::Reason::None;
}

// One thread for the whole process watches every running request; made with the first
// request, stopped and joined when the program ends.
class Watchdog {
 public:
  Watchdog() = default;
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> guard(lock);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Both with `lock` held.
  void add(Watch* watch) {
    armed_.push_back(watch);
    if (!thread_.joinable())
      thread_ = std::thread([this] { platform::runGuarded([this] { loop(); }); });
  }
  void remove(Watch* watch) { std::erase(armed_, watch); }

  std::mutex lock;

 private:
  void loop() {
    std::unique_lock<std::mutex> guard(lock);
    while (!stop_) {
      wake_.wait_for(guard, kWatchStep);
      const SteadyClock::time_point now = SteadyClock::now();
      for (Watch* watch : armed_) {
        if (!watch->request || watch->closedByWatchdog) continue;
        const Watch::Reason reason = dueReason(*watch, now);
        if (reason == Watch::Reason::None) continue;
        watch->reason = reason;
        watch->closedByWatchdog = true;
        // Ends the blocked call on the request's thread with ERROR_WINHTTP_OPERATION_CANCELLED.
        ::WinHttpCloseHandle(watch->request);
      }
    }
  }

  std::condition_variable wake_;
  bool stop_ = false;
  std::vector<Watch*> armed_;
  std::thread thread_;
};

Watchdog& watchdog() {
  static Watchdog instance;
  return instance;
}

// The calling thread's session, with the connections it keeps.
class ThreadState {
 public:
  ThreadState() = default;
  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;

  HINTERNET sessionFor(const std::shared_ptr<const ProjectCa>& projectCa) {
    if (session.handle && sessionCa_ != projectCa) session.reset();
    if (!session.handle) {
      static const std::wstring userAgent =
          widen(std::string("mirel-launcher/") + platform::kMirelVersion);
      session.reset(::WinHttpOpen(userAgent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
      if (!session.handle) return nullptr;
      sessionCa_ = projectCa;
      DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
      if (!::WinHttpSetOption(session.handle, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                              sizeof(protocols))) {
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        ::WinHttpSetOption(session.handle, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                           sizeof(protocols));
      }
      // Redirects are followed by this file's own rules, hop by hop.
      DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
      ::WinHttpSetOption(session.handle, WINHTTP_OPTION_REDIRECT_POLICY, &redirects,
                         sizeof(redirects));
      ::WinHttpSetStatusCallback(session.handle, onStatus, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);
    }
    return session.handle;
  }

  InternetHandle session;
  std::unique_ptr<char[]> pieceBuffer;  // gathers body pieces for the sink

 private:
  std::shared_ptr<const ProjectCa> sessionCa_;
};

// Each thread's state lives in a fiber-local slot whose callback frees it when the thread ends:
// a thread_local object with a destructor is freed too late by this toolchain's runtime
// (after its storage), which corrupts the heap.
void CALLBACK destroyThreadState(void* state) { delete static_cast<ThreadState*>(state); }

ThreadState& threadState() {
  static const DWORD slot = ::FlsAlloc(destroyThreadState);
  auto* state = static_cast<ThreadState*>(::FlsGetValue(slot));
  if (!state) {
    state = new ThreadState;
    ::FlsSetValue(slot, state);
  }
  return *state;
}

// Arms the watchdog for one request and disarms it at the end; closes the request handle
// unless the watchdog already did.
class ArmedRequest {
 public:
  ArmedRequest() = default;
  ~ArmedRequest() { close(); }
  ArmedRequest(const ArmedRequest&) = delete;
  ArmedRequest& operator=(const ArmedRequest&) = delete;

  void arm(HINTERNET request, const HttpRequest& settings, SteadyClock::time_point deadline) {
    std::lock_guard<std::mutex> guard(watchdog().lock);
    watchdog().add(&watch_);
    request_ = request;
    watch_.request = request;
    watch_.closedByWatchdog = false;
    watch_.reason = Watch::Reason::None;
    watch_.control = settings.control;
    watch_.deadline = deadline;
    watch_.idleLimit = std::chrono::seconds(std::max(1, settings.receiveTimeoutSeconds)) +
                       std::chrono::seconds(std::max(1, settings.connectTimeoutSeconds));
    watch_.lastActivity = SteadyClock::now();
    watch_.inSink = false;
    watch_.minimumBytesPerSecond = settings.minimumBytesPerSecond;
    watch_.rateWindow = settings.minimumRateWindow;
    watch_.moved = 0;
    watch_.windowStart = watch_.lastActivity;
    watch_.windowStartBytes = 0;
    watch_.sinkTime = SteadyClock::duration::zero();
    watch_.windowStartSinkTime = watch_.sinkTime;
    // Until the connection stands only the connect time-out applies (WinHTTP's own).
    idleLimit_ = std::chrono::seconds(std::max(1, settings.receiveTimeoutSeconds));
  }

  // The connection stands: from now on the idle limit is the receive time-out alone.
  void connected() {
    std::lock_guard<std::mutex> guard(watchdog().lock);
    watch_.idleLimit = idleLimit_;
    watch_.lastActivity = SteadyClock::now();
    watch_.windowStart = watch_.lastActivity;
    watch_.windowStartBytes = watch_.moved;
  }

  void moved(uint64_t bytes) {
    std::lock_guard<std::mutex> guard(watchdog().lock);
    watch_.moved += bytes;
    if (bytes > 0) watch_.lastActivity = SteadyClock::now();
  }

  void sinkStarted() {
    std::lock_guard<std::mutex> guard(watchdog().lock);
    watch_.inSink = true;
  }

  void sinkEnded(SteadyClock::duration spent) {
    std::lock_guard<std::mutex> guard(watchdog().lock);
    watch_.inSink = false;
    watch_.sinkTime += spent;
    watch_.lastActivity = std::max(watch_.lastActivity, SteadyClock::now());
  }

  // Why the watchdog ended the request; None when it did not.
  Watch::Reason reason() {
    std::lock_guard<std::mutex> guard(watchdog().lock);
    return watch_.closedByWatchdog ? watch_.reason : Watch::Reason::None;
  }

  // The handle was closed elsewhere (by the certificate check): only disarm.
  void forget() {
    std::lock_guard<std::mutex> guard(watchdog().lock);
    watch_.closedByWatchdog = true;
  }

  void close() {
    if (!request_) return;
    std::lock_guard<std::mutex> guard(watchdog().lock);
    if (!watch_.closedByWatchdog) ::WinHttpCloseHandle(request_);
    watch_.request = nullptr;
    watchdog().remove(&watch_);
    request_ = nullptr;
  }

 private:
  Watch watch_;
  HINTERNET request_ = nullptr;
  SteadyClock::duration idleLimit_{};
};

bool isRedirectStatus(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Caller headers in order, then Content-Type and Range, as one block.
std::wstring headerBlock(const HttpRequest& request) {
  std::string block;
  for (const auto& [name, value] : request.headers) block += name + ": " + value + "\r\n";
  if (!request.contentType.empty()) block += "Content-Type: " + request.contentType + "\r\n";
  if (request.hasRange) block += "Range: bytes=" + std::to_string(request.rangeStart) + "-\r\n";
  if (const std::string line = conditionalHeaderLine(request.ifChanged); !line.empty()) {
    block += line + "\r\n";
  }
  return widen(block);
}

// Records why the call failed; always false, for `return fail(...)`.
bool fail(HttpResponse& response, platform::FailureCode code, std::string text,
          int transportCode = 0) {
  response.error = std::move(text);
  response.failure = code;
  response.transportCode = transportCode;
  return false;
}

bool failTransport(HttpResponse& response, int transportCode) {
  // Wine reports its receive time-out as the socket's; one meaning, one code.
  if (transportCode == WSAETIMEDOUT) transportCode = ERROR_WINHTTP_TIMEOUT;
  return fail(response, transportFailureCode(transportCode), describeWinHttpError(transportCode),
              transportCode);
}

bool isTlsCode(int code) {
  switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED: return true;
    default: return false;
  }
}

// The whole header block as received ("HTTP/1.1 200 OK\r\n...\r\n\r\n").
std::string rawHeaders(HINTERNET request) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (size == 0) return {};
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                             text.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  text.resize(size / sizeof(wchar_t));
  return narrow(text);
}

// The value of one header, or empty when absent.
std::string headerValue(HINTERNET request, const wchar_t* name) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_CUSTOM, name, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
  if (size == 0) return {};
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_CUSTOM, name, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  text.resize(size / sizeof(wchar_t));
  return narrow(text);
}

// An absolute URL for a Location, resolved against the URL of the request.
// True when `location` starts with a scheme ("ftp:", "file:"): an absolute URL of whatever
// kind, which the URL rules then judge, never a path below the current one.
bool hasScheme(const std::string& location) {
  const size_t colon = location.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(location[0]))) return false;
  return std::all_of(
      location.begin(), location.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      });
}

std::string resolveLocation(const ParsedUrl& base, const std::string& location) {
  if (hasScheme(location)) return location;
  std::string origin =
      base.scheme + "://" +
      (base.host.find(':') != std::string::npos ? "[" + base.host + "]" : base.host) + ":" +
      std::to_string(base.port);
  if (location.rfind("//", 0) == 0) return base.scheme + ":" + location;
  if (!location.empty() && location[0] == '/') return origin + location;
  // Relative to the request's folder (its query dropped).
  std::string path = base.path.substr(0, base.path.find_first_of("?#"));
  path = path.substr(0, path.rfind('/') + 1);
  return origin + path + location;
}

struct Body {
  HttpResponse* response = nullptr;
  const ChunkSink* sink = nullptr;
  ArmedRequest* armed = nullptr;
  char* pending = nullptr;  // kBodyPieceSize bytes: body bytes not yet handed to the sink
  size_t pendingSize = 0;
  bool sinkStopped = false;
  std::exception_ptr sinkError;
};

bool deliver(Body& body, const char* data, size_t length) {
  const SteadyClock::time_point started = SteadyClock::now();
  body.armed->sinkStarted();
  bool delivered = false;
  try {
    delivered = (*body.sink)(data, length);
    if (!delivered) body.sinkStopped = true;
  } catch (...) {
    body.sinkError = std::current_exception();
  }
  body.armed->sinkEnded(SteadyClock::now() - started);
  return delivered;
}

bool flushPending(Body& body) {
  if (body.pendingSize == 0) return true;
  const size_t size = body.pendingSize;
  body.pendingSize = 0;
  return deliver(body, body.pending, size);
}

// One request to one URL. When the answer is a redirect to be followed, `redirectTarget`
// gets the absolute URL it names.
bool sendOneHop(const HttpRequest& request, HttpResponse& response, const ChunkSink& sink,
                std::string& redirectTarget, SteadyClock::time_point deadline) {
  response = HttpResponse{};
  redirectTarget.clear();
  ParsedUrl url;
  if (std::string refused;
      !parseUrl(request.url, url, refused) || !checkTransportPolicy(url, refused)) {
    return fail(response, platform::FailureCode::PolicyRefused, std::move(refused));
  }
  if (request.control && request.control->cancelled()) {
    return fail(response, platform::FailureCode::Cancelled, "download cancelled");
  }

  std::shared_ptr<const ProjectCa> projectCa = gProjectCa.load();
  ThreadState& state = threadState();
  HINTERNET session = state.sessionFor(projectCa);
  if (!session) return failTransport(response, static_cast<int>(::GetLastError()));

  InternetHandle connection(
      ::WinHttpConnect(session, widen(url.host).c_str(), static_cast<INTERNET_PORT>(url.port), 0));
  if (!connection.handle) return failTransport(response, static_cast<int>(::GetLastError()));
  const std::string method = request.method.empty() ? "GET" : request.method;
  // The path goes out exactly as given: no escaping of our own.
  HINTERNET handle = ::WinHttpOpenRequest(
      connection.handle, widen(method).c_str(), widen(url.path.empty() ? "/" : url.path).c_str(),
      nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
      (url.secure ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE |
          WINHTTP_FLAG_ESCAPE_DISABLE_QUERY);
  if (!handle) return failTransport(response, static_cast<int>(::GetLastError()));
  ArmedRequest armed;
  armed.arm(handle, request, deadline);

  const int connectMs = std::max(1, request.connectTimeoutSeconds) * 1000;
  const int receiveMs = std::max(1, request.receiveTimeoutSeconds) * 1000;
  ::WinHttpSetTimeouts(handle, connectMs, connectMs, receiveMs, receiveMs);
  DWORD noCookies = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
  ::WinHttpSetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof(noCookies));

  CertificateCheck check;
  check.host = url.host;
  check.projectCa = projectCa;
  // Every HTTPS request gets our check before it goes out, also beside WinHTTP's own (which
  // Wine's lets pass an issuer-less chain).
  const bool checkCertificate = url.secure;
  if (checkCertificate) {
    // The system's own check would refuse the project CA; ours runs before the request goes.
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                  SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&check);
    if ((projectCa &&
         !::WinHttpSetOption(handle, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags))) ||
        !::WinHttpSetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context))) {
      return fail(response, platform::FailureCode::Certificate,
                  "Zertifikatsprüfung nicht einrichtbar");
    }
  }

  const std::wstring headers = headerBlock(request);
  const bool streamed = static_cast<bool>(request.bodyReader) && method != "HEAD";
  const uint64_t bodyLength =
      streamed ? request.bodyLength : (method == "HEAD" ? 0 : request.body.size());
  if (bodyLength > 0xFFFFFFFFull)
    return fail(response, platform::FailureCode::PolicyRefused, "Upload zu groß");
  BOOL sent = ::WinHttpSendRequest(
      handle, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
      headers.empty() ? 0 : static_cast<DWORD>(-1L),
      (!streamed && bodyLength > 0) ? const_cast<char*>(request.body.data()) : nullptr,
      (!streamed && bodyLength > 0) ? static_cast<DWORD>(bodyLength) : 0,
      static_cast<DWORD>(bodyLength), 0);
  DWORD error = sent ? ERROR_SUCCESS : ::GetLastError();
  if (sent) armed.connected();
  if (sent && !streamed) armed.moved(bodyLength);

  bool bodyFailed = false;
  std::exception_ptr bodyError;
  if (sent && streamed) {
    std::unique_ptr<char[]> buffer(new char[kBodyPieceSize]);
    uint64_t remaining = bodyLength;
    while (remaining > 0) {
      const size_t capacity = static_cast<size_t>(std::min<uint64_t>(remaining, kBodyPieceSize));
      size_t produced = 0;
      try {
        if (!request.bodyReader(buffer.get(), capacity, produced) || produced == 0 ||
            produced > capacity) {
          bodyFailed = true;
        }
      } catch (...) {
        bodyError = std::current_exception();
      }
      if (bodyFailed || bodyError) break;
      DWORD written = 0;
      if (!::WinHttpWriteData(handle, buffer.get(), static_cast<DWORD>(produced), &written)) {
        error = ::GetLastError();
        break;
      }
      armed.moved(written);
      remaining -= produced;
    }
  }
  if (bodyError) std::rethrow_exception(bodyError);
  if (bodyFailed)
    return fail(response, platform::FailureCode::FileSystem, "Upload-Daten nicht lesbar");

  bool received = error == ERROR_SUCCESS && ::WinHttpReceiveResponse(handle, nullptr);
  if (error == ERROR_SUCCESS && !received) error = ::GetLastError();

  DWORD status = 0;
  bool bodyTooLarge = false;
  Body body;
  body.response = &response;
  body.sink = sink ? &sink : nullptr;
  body.armed = &armed;
  if (body.sink) {
    if (!state.pieceBuffer) state.pieceBuffer.reset(new char[kBodyPieceSize]);
    body.pending = state.pieceBuffer.get();
  }
  bool redirecting = false;
  bool bodyShort = false;         // the connection ended before the announced length
  bool redirectTooLarge = false;  // the page of a redirect to be followed is over its limit
  bool badEncoding = false;       // the answer came in a content encoding
  if (received) {
    DWORD size = sizeof(status);
    ::WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    response.status = static_cast<int32_t>(status);
    response.headers.emplace_back("raw", rawHeaders(handle));
    const std::string location = headerValue(handle, L"Location");
    redirecting = request.maxRedirects > 0 && !location.empty() && isRedirectStatus(status);
    if (redirecting) redirectTarget = resolveLocation(url, location);
    // This transport never asks for gzip (HttpRequest::acceptGzip); an encoded body would
    // reach the sink as it came.
    badEncoding = !redirecting && method != "HEAD" && status != 204 && status != 304 &&
                  bodyEncodingOf(response.headers.back().second, false) != BodyEncoding::Plain;
    // An announced length above the cap ends the call before the body.
    const std::string announced = headerValue(handle, L"Content-Length");
    if (!redirecting && request.maxBodyBytes != 0 && !announced.empty()) {
      try {
        if (std::stoull(announced) > request.maxBodyBytes) bodyTooLarge = true;
      } catch (const std::exception&) {
      }
    }
    uint64_t bodyBytes = 0;
    uint64_t dropped = 0;
    uint64_t announcedBytes = 0;
    bool lengthAnnounced = false;
    if (!announced.empty() && method != "HEAD" && status != 204 && status != 304) {
      try {
        announcedBytes = std::stoull(announced);
        lengthAnnounced = true;
      } catch (const std::exception&) {
      }
    }
    while (!bodyTooLarge && !badEncoding && method != "HEAD") {
      char* target = nullptr;
      DWORD room = 0;
      std::string collected;
      if (body.sink && !redirecting) {
        if (body.pendingSize == kBodyPieceSize && !flushPending(body)) break;
        target = body.pending + body.pendingSize;
        room = static_cast<DWORD>(kBodyPieceSize - body.pendingSize);
      } else {
        collected.resize(64 * 1024);
        target = collected.data();
        room = static_cast<DWORD>(collected.size());
      }
      // Only what has arrived: a read for more waits to fill its buffer under Wine, and the
      // receive time-out would then cover the whole wait of a slow body.
      DWORD available = 0;
      if (!::WinHttpQueryDataAvailable(handle, &available)) {
        error = ::GetLastError();
        break;
      }
      if (available == 0) break;
      DWORD got = 0;
      if (!::WinHttpReadData(handle, target, std::min(room, available), &got)) {
        error = ::GetLastError();
        break;
      }
      if (got == 0) break;
      armed.moved(got);
      if (redirecting) {
        dropped += got;
        if (dropped > kRedirectBodyLimit) redirectTooLarge = true;
        if (redirectTooLarge) break;
        continue;
      }
      bodyBytes += got;
      if (request.maxBodyBytes != 0 && bodyBytes > request.maxBodyBytes) {
        bodyTooLarge = true;
        break;
      }
      if (body.sink) {
        body.pendingSize += got;
        // A slow body still reaches the sink at once: whatever came in one read goes out.
        if (!flushPending(body)) break;
      } else {
        response.body.append(target, got);
      }
      if (request.control && request.control->cancelled()) {
        body.sinkStopped = true;
        break;
      }
    }
    bodyShort = error == ERROR_SUCCESS && lengthAnnounced && !redirecting && !bodyTooLarge &&
                !badEncoding && !body.sinkStopped && !body.sinkError && bodyBytes < announcedBytes;
  }
  if (check.rejected) armed.forget();
  const Watch::Reason reason = armed.reason();
  armed.close();
  // What arrived reaches the sink even when the transfer broke off, so a resume continues
  // after it; not so after the sink itself stopped.
  if (body.sink && !body.sinkStopped && !body.sinkError) flushPending(body);

  if (checkCertificate && check.rejected) {
    // Without a project CA only the system could have vouched: the failure WinHTTP's own
    // check reports.
    if (!projectCa) return failTransport(response, ERROR_WINHTTP_SECURE_INVALID_CA);
    return fail(response, platform::FailureCode::Certificate, kRejectedText,
                static_cast<int>(error));
  }
  if (body.sinkError) std::rethrow_exception(body.sinkError);
  if (body.sinkStopped || reason == Watch::Reason::Cancelled) {
    return fail(response, platform::FailureCode::Cancelled, "download cancelled");
  }
  if (checkCertificate && sent && !check.callbackRan) {
    return fail(response, platform::FailureCode::Certificate,
                "Zertifikat des Servers nicht geprüft", static_cast<int>(error));
  }
  if (redirectTooLarge) {
    return fail(response, platform::FailureCode::RedirectTooLarge, kRedirectTooLargeText);
  }
  if (badEncoding) return fail(response, platform::FailureCode::BadEncoding, kBadEncodingText);
  if (bodyTooLarge) return fail(response, platform::FailureCode::ReplyTooLarge, kReplyTooLargeText);
  if (reason == Watch::Reason::TooSlow) {
    return fail(response, platform::FailureCode::Transport,
                std::string(kTooSlowText) + " (unter " +
                    std::to_string(request.minimumBytesPerSecond) + " Bytes/s)",
                ERROR_WINHTTP_TIMEOUT);
  }
  if (reason == Watch::Reason::Deadline || reason == Watch::Reason::Idle) {
    return failTransport(response, ERROR_WINHTTP_TIMEOUT);
  }
  if (error != ERROR_SUCCESS) return failTransport(response, static_cast<int>(error));
  // WinHTTP (Wine's at least) ends a body cut short by the server as if it were whole.
  if (bodyShort) return failTransport(response, ERROR_WINHTTP_CONNECTION_ERROR);
  if (!received || status == 0)
    return fail(response, platform::FailureCode::Transport, "HTTP-Status nicht lesbar");
  return true;
}

bool sendWithRedirects(const HttpRequest& request, HttpResponse& response, const ChunkSink& sink) {
  // The deadline covers every hop together.
  const SteadyClock::time_point deadline = request.totalTimeout > std::chrono::milliseconds::zero()
                                               ? SteadyClock::now() + request.totalTimeout
                                               : SteadyClock::time_point::max();
  HttpRequest hop = request;
  std::string target;
  for (int32_t redirects = 0;; ++redirects) {
    if (!sendOneHop(hop, response, sink, target, deadline)) return false;
    if (target.empty()) return true;
    if (redirects == request.maxRedirects) {
      response = HttpResponse{};
      return fail(response, platform::FailureCode::TooManyRedirects,
                  std::string(kTooManyRedirectsText) + " (höchstens " +
                      std::to_string(request.maxRedirects) + ")");
    }
    if (!prepareNextHop(hop, response.status, target, response)) return false;
    if (SteadyClock::now() >= deadline) {
      response = HttpResponse{};
      return failTransport(response, ERROR_WINHTTP_TIMEOUT);
    }
  }
}

}  // namespace

bool sendHttpRequest(const HttpRequest& request, HttpResponse& response) {
  return sendHttpRequest(request, response, ChunkSink());
}

bool sendHttpRequest(const HttpRequest& request, HttpResponse& response, const ChunkSink& sink) {
  const bool received = sendWithRedirects(request, response, sink);
  noteValidator(response);
  return received;
}

bool installProjectCa(const std::string& pemText, std::string& error) {
  gProjectCa.store(nullptr);
  if (pemText.empty()) return true;

  // The first PEM block, whatever its label.
  DWORD derLength = 0;
  if (!::CryptStringToBinaryA(pemText.data(), static_cast<DWORD>(pemText.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &derLength, nullptr, nullptr) ||
      derLength == 0) {
    error = "ca.pem enthält kein Zertifikat";
    return false;
  }
  std::string der(derLength, '\0');
  if (!::CryptStringToBinaryA(pemText.data(), static_cast<DWORD>(pemText.size()),
                              CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()),
                              &derLength, nullptr, nullptr)) {
    error = "ca.pem enthält kein Zertifikat";
    return false;
  }
  auto ca = std::make_shared<ProjectCa>();
  ca->certificate =
      ::CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                     reinterpret_cast<const BYTE*>(der.data()), derLength);
  if (ca->certificate) ca->root = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (!ca->certificate || !ca->root ||
      !::CertAddCertificateContextToStore(ca->root, ca->certificate, CERT_STORE_ADD_ALWAYS,
                                          nullptr)) {
    error = "ca.pem nicht lesbar";
    return false;
  }
  // Restricted to an empty root store. The configuration without the exclusive-root fields,
  // which Wine refuses.
  ca->noRoots = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (ca->noRoots) {
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveRoot);
    config.hRestrictedRoot = ca->noRoots;
    if (!::CertCreateCertificateChainEngine(&config, &ca->engine)) ca->engine = nullptr;
  }
  gProjectCa.store(std::move(ca));
  return true;
}

std::string loadProjectCa() {
  return loadProjectCaFile(platform::executableDir() / "ca.pem", CaFileRule::MayBeMissing).error;
}

std::string describeWinHttpError(int code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "Zeitüberschreitung";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "Host nicht gefunden";
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_CONNECTION_ERROR: return "Verbindung fehlgeschlagen";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    case ERROR_WINHTTP_HEADER_NOT_FOUND: return "Ungültige Serverantwort";
    default:
      if (isTlsCode(code)) return "TLS/Zertifikatsprüfung fehlgeschlagen";
      return "Netzwerkfehler " + std::to_string(code);
  }
}

platform::FailureCode transportFailureCode(int code) {
  return isTlsCode(code) ? platform::FailureCode::Certificate : platform::FailureCode::Transport;
}

// WinHTTP's blocking calls take one request per thread; the run keeps its workers on that path.
std::unique_ptr<TransferPool> makeTransferPool(const TransferPoolSettings&) { return nullptr; }

}  // namespace mirel::net

// A scriptable HTTP/1.1 and HTTPS server on 127.0.0.1 for tests, and the certificates of a
// test run.
//
// The server calls a handler for every request it reads (method, target, headers, body) and
// sends back what the handler returns, optionally with a fault: an announced length that is
// never reached, a stall in the middle of the body, a dropped connection, a delay before the
// answer, a body that never ends (fast, or dripped a few bytes at a time), a header dripped a
// few bytes at a time, or a raw reply that is not HTTP. It keeps connections alive between
// requests, records every request (with the number of the connection it came on) and answers on its
// own threads, which it joins when it stops. It listens only on 127.0.0.1.
//
//   TestHttpServer server([](const TestRequest& r) { return serveContent(r, "hello"); });
//   std::string url = server.url("/file");
//   ... request the URL ...
//   EXPECT_EQ(server.requests().at(0).header("Range"), "bytes=2-");
//
// HTTPS: pass TestHttpServer::Options{.identity = &testCertificates().projectServer}.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_socket.h"

namespace mirel::test {

using TestHeaders = std::vector<std::pair<std::string, std::string>>;

struct TestRequest {
  std::string method;
  std::string target;   // as on the request line: path and query
  TestHeaders headers;  // in arrival order, names as sent
  std::string body;
  int connection = 0;  // 1 for the first connection the server accepted, and so on

  // Value of the first header of that name (ASCII case ignored); empty when absent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
};

struct TestResponse {
  int status = 200;
  TestHeaders headers;  // Content-Length / Transfer-Encoding are added by the server
  std::string body;

  // Faults. Body bytes are sent in pieces of `pieceSize`, each after `pieceDelay`.
  std::chrono::milliseconds delayBeforeAnswer{0};
  std::optional<uint64_t> announcedLength;  // Content-Length to send instead of body.size()
  bool chunked = false;                     // Transfer-Encoding: chunked instead of a length
  std::optional<size_t> stallAfter;         // send this many body bytes, then send nothing more
  std::chrono::milliseconds stallFor{0};    // 0: stall until the server stops
  std::optional<size_t> dropAfter;          // send this many body bytes, then close
  size_t pieceSize = 64 * 1024;
  std::chrono::milliseconds pieceDelay{0};
  bool dripHead = false;  // the status line and headers go out in pieces too, each after pieceDelay
  bool closeAfter = false;  // close the connection after this answer
  bool endless = false;     // send the body again and again until the client or server stops
                            // (with `chunked` or a large `announcedLength`; needs a body)
  std::string rawReply;     // when not empty: sent as is, then close
  bool closeWithoutAnswer = false;  // close the connection without a byte
};

using TestHandler = std::function<TestResponse(const TestRequest&)>;

// A plain answer: `status` with `body`.
TestResponse respond(int status, std::string body = {});

// An answer that never ends: 64 KiB of `filler` sent again and again (chunked), `pieceSize`
// bytes at a time, each after `pieceDelay`.
TestResponse respondEndlessly(char filler, size_t pieceSize,
                              std::chrono::milliseconds pieceDelay = std::chrono::milliseconds(0));

// A redirect: `status` with "Location: <location>" and a short page as body.
TestResponse redirectTo(int status, std::string location);

enum class RangeMode { Honour, Ignore };

// 200 with the whole content, or with RangeMode::Honour and a "Range: bytes=N-" header 206
// with content from N (416 when N is beyond the end); "bytes=A-B" gives 206 with that range,
// several such ranges a multipart/byteranges answer (416 when one reaches past the end).
TestResponse serveContent(const TestRequest& request, std::string content,
                          RangeMode mode = RangeMode::Honour);

struct TestRange {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive, as in the header
};

// The ranges of a "bytes=A-B,C-D" header (closed ranges only); empty for any other form.
std::vector<TestRange> closedRanges(const std::string& header);

// 206 with a multipart/byteranges body holding `ranges` of `content` in the given order,
// laid out as nginx lays it out, with `boundary`.
TestResponse multipartRanges(const std::string& content, const std::vector<TestRange>& ranges,
                             const std::string& boundary = "00000000000000000042");

// A certificate chain and its key, as PEM files.
struct TestIdentity {
  std::filesystem::path chainFile;  // leaf first, then any intermediates
  std::filesystem::path keyFile;
};

// Made once per process in a temporary folder (removed at exit).
struct TestCertificates {
  std::filesystem::path folder;
  std::filesystem::path projectCaFile;  // the project root, PEM
  std::filesystem::path systemCaFile;   // the root that stands in for the system store
  std::filesystem::path systemBundle;   // file for SSL_CERT_FILE: holds the system root only
  std::filesystem::path emptyCertDir;   // folder for SSL_CERT_DIR: no certificates

  // All for 127.0.0.1, ::1 and localhost unless said otherwise.
  TestIdentity projectServer;          // signed by the project root
  TestIdentity projectChainServer;     // signed by an intermediate of the project root, sent along
  TestIdentity systemServer;           // signed by the system root
  TestIdentity unknownServer;          // signed by a root nobody trusts
  TestIdentity otherHostServer;        // "other.invalid", signed by the project root
  TestIdentity otherHostSystemServer;  // "other.invalid", signed by the system root

  std::string projectCaPem() const;
  std::string systemCaPem() const;
};

const TestCertificates& testCertificates();

// Points SSL_CERT_FILE at the test bundle and SSL_CERT_DIR at an empty folder, so that the
// "system store" of this process trusts exactly the test system root. Call it before any
// thread starts (for example at the start of main or in SetUpTestSuite).
void useTestSystemStore();

class TestHttpServer {
 public:
  struct Options {
    const TestIdentity* identity = nullptr;  // HTTPS with this certificate; null: plain HTTP
    // When set: of a longer request body only this many bytes are read; the request is
    // recorded with them and the connection closed without an answer (an upload broken off
    // in the middle).
    std::optional<size_t> cutRequestBodyAfter = std::nullopt;
  };

  explicit TestHttpServer(TestHandler handler);
  TestHttpServer(TestHandler handler, Options options);
  ~TestHttpServer();  // stops and joins
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://…" followed by `path`.
  std::string url(std::string_view path) const;
  // The same with "localhost" as host name.
  std::string localhostUrl(std::string_view path) const;

  void setHandler(TestHandler handler);
  std::vector<TestRequest> requests() const;
  int connectionCount() const;       // TCP connections accepted so far
  int failedHandshakeCount() const;  // TLS handshakes that did not complete

  // Stops accepting, ends every stall and connection, joins all threads. Idempotent.
  void stop();

 private:
  class Connection;
  void acceptLoop();
  void serveConnection(SocketHandle socket, int number);
  bool waitOrStop(std::chrono::milliseconds duration);  // false when stopping

  Options options_;
  void* sslContext_ = nullptr;  // SSL_CTX*
  SocketHandle listener_ = kNoSocket;
  uint16_t port_ = 0;
  std::thread acceptThread_;

  mutable std::mutex mutex_;
  std::condition_variable stopSignal_;
  bool stopping_ = false;                  // guarded by mutex_
  TestHandler handler_;                    // guarded by mutex_
  std::vector<TestRequest> requests_;      // guarded by mutex_
  std::vector<std::thread> workers_;       // guarded by mutex_
  std::vector<SocketHandle> openSockets_;  // guarded by mutex_
  int connections_ = 0;                    // guarded by mutex_
  int failedHandshakes_ = 0;               // guarded by mutex_
};

}  // namespace mirel::test

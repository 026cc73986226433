/*
 * Runs a small HTTP/1.1 server on the loopback address, plain or over TLS, whose answers can be
 * delayed, cut, stalled or endless on request. One thread accepts connections and starts a worker
 * thread for each; a worker reads a request, records it, asks the current handler for a response
 * and sends it, until either side ends the connection. The mutex guards the handler, the request
 * list, the counters, the open sockets and the stop flag. stop wakes whatever may be blocked and
 * then joins the threads, so it has to come before the sockets and the TLS context are released.
 */
#include "support/test_http_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace mirel::test {
namespace {

// Folds ASCII letters alone, independent of the locale, which is enough for header names and the
// "close" token.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

// Returns the first match. An absent header and an empty one both give an empty string; hasHeader
// tells them apart.
std::string TestRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return {};
}

bool TestRequest::hasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& entry) { return equalsIgnoringCase(entry.first, name); });
}

TestResponse respond(int status, std::string body) {
  TestResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

// The 64 KiB body is one lap: serveConnection starts again at its beginning when it reaches the
// end, until the client leaves or the server stops.
TestResponse respondEndlessly(char filler, size_t pieceSize, std::chrono::milliseconds pieceDelay) {
  TestResponse response = respond(200, std::string(64 * 1024, filler));
  response.chunked = true;
  response.endless = true;
  response.pieceSize = pieceSize;
  response.pieceDelay = pieceDelay;
  return response;
}

TestResponse redirectTo(int status, std::string location) {
  TestResponse response = respond(status, "<html><body>moved</body></html>\n");
  response.headers.emplace_back("Location", std::move(location));
  return response;
}

// Reads ranges that have both ends: "bytes=0-3,8-9" gives {0,3} and {8,9}. One item of another
// form, such as "5-", "-5" or one with a space, makes the whole result empty, so callers can treat
// empty as "not a list of closed ranges".
std::vector<TestRange> closedRanges(const std::string& header) {
  const std::string prefix = "bytes=";
  if (header.rfind(prefix, 0) != 0) return {};
  std::vector<TestRange> ranges;
  std::string rest = header.substr(prefix.size());
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    // Without a comma the count is npos, which takes all that is left.
    const std::string item = rest.substr(0, comma);
    rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
    const size_t dash = item.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == item.size()) return {};
    if (item.find_first_not_of("0123456789-") != std::string::npos) return {};
    ranges.push_back(
        TestRange{std::stoull(item.substr(0, dash)), std::stoull(item.substr(dash + 1))});
  }
  return ranges;
}

// The ranges must lie within `content`, as serveContent checks before it calls this: substr throws
// for a start past the end, while a range that ends too late would give fewer bytes than its
// Content-Range says.
TestResponse multipartRanges(const std::string& content, const std::vector<TestRange>& ranges,
                             const std::string& boundary) {
  TestResponse response;
  response.status = 206;
  response.headers.emplace_back("Content-Type", "multipart/byteranges; boundary=" + boundary);
  for (const TestRange& range : ranges) {
    response.body += "\r\n--" + boundary +
                     "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " +
                     std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                     std::to_string(content.size()) + "\r\n\r\n";
    // Both ends are inclusive, hence the + 1: range 2-5 is 4 bytes.
    response.body += content.substr(range.first, range.last - range.first + 1);
  }
  response.body += "\r\n--" + boundary + "--\r\n";
  return response;
}

TestResponse serveContent(const TestRequest& request, std::string content, RangeMode mode) {
  TestResponse response;
  std::string range = request.header("Range");
  const std::string prefix = "bytes=";
  const std::vector<TestRange> closed = closedRanges(range);
  if (mode == RangeMode::Honour && !closed.empty()) {
    for (const TestRange& item : closed) {
      // One bad range refuses the whole request. With 10 bytes of content, "0-3,8-10" gives 416,
      // as the last valid position is 9.
      if (item.first > item.last || item.last >= content.size()) {
        response.status = 416;
        response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(content.size()));
        return response;
      }
    }
    if (closed.size() > 1) return multipartRanges(content, closed);
    response.status = 206;
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(closed[0].first) +
                                                       "-" + std::to_string(closed[0].last) + "/" +
                                                       std::to_string(content.size()));
    response.body = content.substr(closed[0].first, closed[0].last - closed[0].first + 1);
    return response;
  }
  // The open-ended form, as a resumed download sends it. stoull stops at the dash, so "bytes=4-"
  // gives 4. The prefix test comes first and ensures that back() is not called on an empty string.
  if (mode == RangeMode::Honour && range.rfind(prefix, 0) == 0 && range.back() == '-') {
    uint64_t start = std::stoull(range.substr(prefix.size()));
    if (start >= content.size() && !(start == 0 && content.empty())) {
      response.status = 416;
      response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(content.size()));
      return response;
    }
    response.status = 206;
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                       std::to_string(content.size() - 1) + "/" +
                                                       std::to_string(content.size()));
    response.body = content.substr(start);
    return response;
  }
  // Reached without a usable Range, in another mode, or for a form not handled above, such as the
  // suffix range "bytes=-5": the range is ignored and the whole content goes out.
  response.body = std::move(content);
  return response;
}

// One accepted socket, plain or TLS.
class TestHttpServer::Connection {
 public:
  // Takes over `ssl`, null for plain HTTP, but not the socket, which serveConnection closes after
  // this object is gone.
  Connection(SocketHandle socket, SSL* ssl) : socket_(socket), ssl_(ssl) {}
  ~Connection() {
    if (ssl_) SSL_free(ssl_);
  }

  // > 0 bytes read, 0 at the end of the stream or on an error.
  size_t readSome(char* buffer, size_t size) {
    if (ssl_) {
      int got = SSL_read(ssl_, buffer, static_cast<int>(size));
      if (got <= 0) {
        // OpenSSL's error queue belongs to the thread; it is emptied so that an old entry is not
        // taken for the cause of a later failure.
        ERR_clear_error();
        return 0;
      }
      return static_cast<size_t>(got);
    }
    return receiveSome(socket_, buffer, size);
  }

  bool writeAll(std::string_view data) {
    if (!ssl_) return sendAll(socket_, data);
    while (!data.empty()) {
      int sent = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
      if (sent <= 0) {
        ERR_clear_error();
        return false;
      }
      data.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

  // Reads one request; false when the peer closed or sent something unreadable.
  // `cutAfter`: stop reading the body after that many bytes and report `cut`.
  bool readRequest(TestRequest& request, std::optional<size_t> cutAfter, bool& cut) {
    // pending_ may already hold this request, read together with the one before it, so it is
    // searched before anything is received.
    size_t headerEnd;
    while ((headerEnd = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return false;
    }
    // The views below point into pending_ and are finished with before the erase that follows the
    // header loop.
    std::string_view head(pending_.data(), headerEnd);
    size_t lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    // The target lies between the first and the last space: in "GET /a HTTP/1.1" these are at 3
    // and 6, so it is the 2 characters from position 4.
    size_t firstSpace = requestLine.find(' ');
    size_t secondSpace = requestLine.rfind(' ');
    if (firstSpace == std::string_view::npos || secondSpace == firstSpace) return false;
    request.method = std::string(requestLine.substr(0, firstSpace));
    request.target = std::string(requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1));
    // lineEnd is the break before the next header line. The last line has no break of its own
    // within `head`, so the search gives npos, the line runs to the end and the loop stops; a
    // request without headers skips the loop.
    while (lineEnd != std::string_view::npos && lineEnd < head.size()) {
      size_t start = lineEnd + 2;
      lineEnd = head.find("\r\n", start);
      std::string_view line = head.substr(
          start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      request.headers.emplace_back(std::string(line.substr(0, colon)),
                                   std::string(trim(line.substr(colon + 1))));
    }
    pending_.erase(0, headerEnd + 4);
    std::string length = request.header("Content-Length");
    // A length that is not a number makes stoull throw, which ends the connection in
    // serveConnection.
    size_t bodySize = length.empty() ? 0 : std::stoull(length);
    // With cutAfter 10, a request that announces 25 bytes is cut and gets a body of 10; one that
    // announces 10 is read as usual.
    cut = cutAfter && bodySize > *cutAfter;
    if (cut) bodySize = *cutAfter;
    while (pending_.size() < bodySize) {
      if (!fill()) return false;
    }
    request.body = pending_.substr(0, bodySize);
    pending_.erase(0, bodySize);
    return true;
  }

 private:
  bool fill() {
    char buffer[16 * 1024];
    size_t got = readSome(buffer, sizeof buffer);
    if (got == 0) return false;
    pending_.append(buffer, got);
    return true;
  }

  SocketHandle socket_;
  SSL* ssl_;
  // Bytes received but not yet used; after a request it can hold the start of the next one.
  std::string pending_;
};

TestHttpServer::TestHttpServer(TestHandler handler) : TestHttpServer(std::move(handler), {}) {}

TestHttpServer::TestHttpServer(TestHandler handler, Options options)
    : options_(options), handler_(std::move(handler)) {
  if (options_.identity) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context ||
        SSL_CTX_use_certificate_chain_file(context,
                                           options_.identity->chainFile.string().c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, options_.identity->keyFile.string().c_str(),
                                    SSL_FILETYPE_PEM) != 1) {
      // SSL_CTX_free accepts null, so this covers a failed SSL_CTX_new as well as files that do
      // not load.
      SSL_CTX_free(context);
      throw std::runtime_error("test server: cannot load the certificate");
    }
    sslContext_ = context;
  }
  try {
    listener_ = listenOnLoopback(port_);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the context is freed
    // by hand.
    SSL_CTX_free(static_cast<SSL_CTX*>(sslContext_));
    throw;
  }
  // Started last, when the listener, the handler and the TLS context it works with are in place.
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
  // The threads use the listener and the TLS context until stop has joined them, so both are
  // released afterwards.
  stop();
  closeSocket(listener_);
  SSL_CTX_free(static_cast<SSL_CTX*>(sslContext_));
}

std::string TestHttpServer::url(std::string_view path) const {
  // Wine's certificate check matches a server name only against DNS names, so HTTPS to an
  // address never passes there (docs/windows.md, where Wine differs).
  const char* host = sslContext_ && runsUnderWine() ? "localhost" : "127.0.0.1";
  return std::string(sslContext_ ? "https" : "http") + "://" + host + ":" + std::to_string(port_) +
         std::string(path);
}

std::string TestHttpServer::localhostUrl(std::string_view path) const {
  return std::string(sslContext_ ? "https" : "http") + "://localhost:" + std::to_string(port_) +
         std::string(path);
}

// Takes effect with the next request read, also on connections already open, as workers fetch the
// handler anew for each request.
void TestHttpServer::setHandler(TestHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<TestRequest> TestHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int TestHttpServer::connectionCount() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

int TestHttpServer::failedHandshakeCount() const {
  std::lock_guard lock(mutex_);
  return failedHandshakes_;
}

// Three kinds of waiting must be ended before the joins: reads and writes by shutting the sockets
// down, timed waits by the signal, and the accept by a connection of its own. A later call returns
// at once. A handler must not call it, since it would wait for its own thread.
void TestHttpServer::stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    for (SocketHandle socket : openSockets_) shutdownSocket(socket);
  }
  stopSignal_.notify_all();
  // The accept loop sees stopping_ with the next connection: this one.
  knockOnLoopback(port_);
  if (acceptThread_.joinable()) acceptThread_.join();
  {
    std::lock_guard lock(mutex_);
    // No worker can be added once the accept thread has ended, so this takes them all. They are
    // joined without the lock, because each one needs it to finish.
    workers.swap(workers_);
  }
  for (std::thread& worker : workers) worker.join();
}

// Returns true when the time has passed and false when the server is stopping. A duration of zero
// or less waits for the stop, so callers for whom zero means "no delay" test for that first.
bool TestHttpServer::waitOrStop(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  if (duration.count() <= 0) {
    stopSignal_.wait(lock, [this] { return stopping_; });
    return false;
  }
  return !stopSignal_.wait_for(lock, duration, [this] { return stopping_; });
}

void TestHttpServer::acceptLoop() {
  for (;;) {
    SocketHandle peer = acceptOn(listener_);
    // The check and the registration happen under one lock: either stop finds this socket in
    // openSockets_ and shuts it down, or this loop sees stopping_.
    std::lock_guard lock(mutex_);
    if (stopping_) {
      closeSocket(peer);
      return;
    }
    if (peer == kNoSocket) continue;
    int number = ++connections_;
    openSockets_.push_back(peer);
    workers_.emplace_back([this, peer, number] { serveConnection(peer, number); });
  }
}

void TestHttpServer::serveConnection(SocketHandle socket, int number) {
  try {
    SSL* ssl = nullptr;
    if (sslContext_) {
      ssl = SSL_new(static_cast<SSL_CTX*>(sslContext_));
      // OpenSSL takes a Windows SOCKET as an int too.
      SSL_set_fd(ssl, static_cast<int>(socket));
      if (SSL_accept(ssl) != 1) {
        ERR_clear_error();
        // No Connection owns the TLS object yet, so it is freed here. The exception then leads to
        // the common cleanup at the end, and releases the lock that the cleanup takes again.
        SSL_free(ssl);
        ssl = nullptr;
        std::lock_guard lock(mutex_);
        ++failedHandshakes_;
        throw std::runtime_error("handshake");
      }
    }
    Connection connection(socket, ssl);
    for (;;) {
      TestRequest request;
      bool cut = false;
      if (!connection.readRequest(request, options_.cutRequestBodyAfter, cut)) break;
      request.connection = number;
      // A cut request is recorded with the part of its body that was read, then the connection
      // ends without an answer.
      if (cut) {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        break;
      }
      TestHandler handler;
      {
        std::lock_guard lock(mutex_);
        // Recorded before the handler runs, so the request is already listed when the client sees
        // the answer. The handler is called on a copy outside the lock and may therefore use the
        // server's own methods, such as setHandler or requests.
        requests_.push_back(request);
        handler = handler_;
      }
      TestResponse response;
      if (handler) {
        response = handler(request);
      } else {
        response.status = 404;
      }
      if (response.closeWithoutAnswer) break;
      if (!response.rawReply.empty()) {
        connection.writeAll(response.rawReply);
        break;
      }
      if (response.delayBeforeAnswer.count() > 0 && !waitOrStop(response.delayBeforeAnswer)) {
        break;
      }
      bool sendBody = request.method != "HEAD";
      // A HEAD answer keeps the length of the body that it leaves out.
      uint64_t announced = response.announcedLength.value_or(response.body.size());
      // A connection is reused only after a body whose end is certain. If 10 bytes are announced
      // and 5 sent, the client would take the start of the next answer for the missing 5.
      bool keepOpen = !response.closeAfter && !response.endless &&
                      announced == response.body.size() && !response.dropAfter &&
                      !equalsIgnoringCase(request.header("Connection"), "close");
      std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                         reasonPhrase(response.status) + "\r\n";
      for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
      if (response.chunked) {
        head += "Transfer-Encoding: chunked\r\n";
      } else {
        head += "Content-Length: " + std::to_string(announced) + "\r\n";
      }
      if (!keepOpen) head += "Connection: close\r\n";
      head += "\r\n";
      if (response.dripHead) {
        bool whole = true;
        // Sends the head in pieces with the delay before each: 100 bytes with a pieceSize of 40 go
        // out as 40, 40 and 20.
        for (size_t at = 0; whole && at < head.size(); at += response.pieceSize) {
          whole = (response.pieceDelay.count() == 0 || waitOrStop(response.pieceDelay)) &&
                  connection.writeAll(std::string_view(head).substr(at, response.pieceSize));
        }
        if (!whole) break;
      } else if (!connection.writeAll(head)) {
        break;
      }

      bool open = true;
      size_t sent = 0;
      const std::string& body = sendBody ? response.body : std::string();
      while (open && sent < body.size()) {
        if (response.dropAfter && sent >= *response.dropAfter) {
          open = false;
          break;
        }
        if (response.stallAfter && sent >= *response.stallAfter) {
          bool resumed = waitOrStop(response.stallFor);  // 0: until the server stops
          // A stall happens once: without the reset the same position would stall again on the
          // next round.
          response.stallAfter.reset();
          if (!resumed) {
            open = false;
            break;
          }
        }
        if (response.pieceDelay.count() > 0 && !waitOrStop(response.pieceDelay)) {
          open = false;
          break;
        }
        // Pieces are shortened to end exactly at the next fault. A body of 100 with pieceSize 40
        // and dropAfter 50 is sent as 40 and 10, and the next round drops the connection.
        size_t limit = body.size();
        if (response.dropAfter) limit = std::min(limit, *response.dropAfter);
        if (response.stallAfter) limit = std::min(limit, *response.stallAfter);
        size_t piece = std::min(response.pieceSize, limit - sent);
        if (piece == 0) continue;
        std::string_view data(body.data() + sent, piece);
        if (response.chunked) {
          char size[32];
          // Chunk sizes are hexadecimal: 16384 bytes are announced as "4000".
          std::snprintf(size, sizeof size, "%zx\r\n", piece);
          open =
              connection.writeAll(size) && connection.writeAll(data) && connection.writeAll("\r\n");
        } else {
          open = connection.writeAll(data);
        }
        sent += piece;
        if (response.endless && sent == body.size()) sent = 0;
      }
      // The empty chunk marks a complete body. A dropped one goes without it, so the client can
      // tell that the end is missing.
      if (open && response.chunked && sendBody) open = connection.writeAll("0\r\n\r\n");
      if (!open || !keepOpen) break;
    }
  } catch (...) {
    // A broken connection only ends this connection; the test sees it on the client side.
  }
  {
    // Taken off the list before it is closed: the system may give the same handle to a new socket,
    // and stop would then shut down the wrong one.
    std::lock_guard lock(mutex_);
    openSockets_.erase(std::remove(openSockets_.begin(), openSockets_.end(), socket),
                       openSockets_.end());
  }
  shutdownSocket(socket);
  closeSocket(socket);
}

}  // namespace mirel::test

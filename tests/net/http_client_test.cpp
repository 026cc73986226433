/*
 * Runs the HTTP client against servers started inside the tests and checks what goes out on the
 * wire, what comes back, and which text and failure code each kind of trouble yields. Most cases
 * are tables: a row sets up a server, sends a request through sendHttpRequest and compares the
 * response. The parameterized cases run on two transfer paths, chosen by whether the request
 * carries a control that knows a pool. The installed project CA is state shared by the whole
 * process, so tests that need one install it first and the fixture removes it afterwards.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "net/content_encoding.h"
#include "net/run_control.h"
#include "net/transfer_pool.h"
#include "net/transport_codes.h"
#include "net/validator.h"
#include "platform/version.h"
#include "support/child_process.h"
#include "support/file_text.h"
#ifndef _WIN32
#include "support/gzipped.h"
#include "support/nginx_server.h"
#include "support/random_bytes.h"
#endif
#include "support/scratch_folder.h"
#include "support/test_http_server.h"

namespace mirel::net {
namespace {

using platform::FailureCode;
using test::TestHttpServer;

using test::TestRequest;
using test::TestResponse;
using test_codes::kCutShort;
using test_codes::kCutShortText;
using test_codes::kTimeout;
using test_codes::kWineWaitsForTheServer;

// Base fixture: it puts the test certificate store in place once per suite and leaves no project
// CA behind, so a test's trust does not depend on which test ran before it.
class HttpClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::useTestSystemStore(); }
  void TearDown() override {
    std::string error;
    // An empty PEM removes the project CA. It runs after a failed test too, because a fatal
    // assertion leaves the test body but not the teardown.
    installProjectCa("", error);
  }
};

// The cases below run once on the calling thread's own transfer and once through a transfer
// pool, whose thread drives the transfer while the caller runs the sink: the same outcomes.
enum class Path { OwnTransfer, Pooled };

// Runs a test once per Path value. A test takes part in this by building its requests with
// newRequest(); a plain HttpRequest would use the calling thread's own transfer under both
// parameters.
class HttpClientPaths : public HttpClient, public ::testing::WithParamInterface<Path> {
 protected:
  void SetUp() override {
    if (GetParam() == Path::Pooled) {
      pool_ = makeTransferPool({.connections = 2});
      // A transport without a pool (WinHTTP) takes every request on its own path.
      if (!pool_) GTEST_SKIP() << "this transport has no transfer pool";
    }
    // On the own-transfer path the pool is null here. A skipped setup returns before this line,
    // and the test body does not run then.
    control_.setTransferPool(pool_.get());
  }
  // A request that takes this case's path.
  HttpRequest newRequest() {
    HttpRequest request;
    // The control is what leads a request to the pool. Without it the request keeps its default
    // and takes the calling thread's own transfer.
    if (GetParam() == Path::Pooled) request.control = &control_;
    return request;
  }

  // Declared before the control, so it is destroyed after it: the control holds a plain pointer to
  // this pool and must not outlive it.
  std::unique_ptr<TransferPool> pool_;
  RunControl control_;
};

// An HTTP error status is still a successful exchange: the call returns true, and judging the
// number is left to the caller.
TEST_P(HttpClientPaths, StatusIsNeverJudged) {
  const struct {
    const char* why;
    int status;
    std::string body;
  } rows[] = {
      {"ordinary answer", 200, "hello"},
      {"not found with a body", 404, "no such file"},
      {"server error with a body", 500, "{\"error\":\"boom\"}"},
      {"headers and an empty body", 200, ""},
      {"no content", 204, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    TestHttpServer server([&](const TestRequest&) {
      TestResponse response;
      response.status = row.status;
      response.body = row.body;
      response.headers.emplace_back("X-Test", "1");
      return response;
    });
    HttpRequest request = newRequest();
    request.url = server.url("/x");
    HttpResponse response;
    // Left-overs as from an earlier request. The checks below pass only if the call clears or
    // overwrites them, so that a caller can reuse a response object.
    response.error = "stale";
    response.body = "stale";
    response.failure = FailureCode::Transport;
    ASSERT_TRUE(sendHttpRequest(request, response)) << response.error;
    EXPECT_EQ(response.status, row.status);
    EXPECT_EQ(response.body, row.body);
    EXPECT_EQ(response.error, "");
    EXPECT_EQ(response.failure, FailureCode::None);
    // The headers arrive as a single entry named "raw" that holds the whole block as text, status
    // line first, rather than as one entry per header.
    ASSERT_EQ(response.headers.size(), 1u);
    EXPECT_EQ(response.headers[0].first, "raw");
    // rfind with position 0 can match at the very start alone, which makes this a prefix test: for
    // 404 the block must begin with "HTTP/1.1 404".
    EXPECT_EQ(response.headers[0].second.rfind("HTTP/1.1 " + std::to_string(row.status), 0), 0u);
    EXPECT_NE(response.headers[0].second.find("X-Test: 1\r\n"), std::string::npos);
  }
}

TEST_P(HttpClientPaths, RequestGoesOutAsDescribed) {
  TestHttpServer server([](const TestRequest&) { return TestResponse{}; });
  HttpRequest request = newRequest();
  // Left empty on purpose, to see which method the client falls back to.
  request.method = "";
  request.url = server.url("/api/v1/thing?x=1&y=%20");
  request.headers = {{"X-First", "a"}, {"X-Second", "b"}, {"Authorization", "Bearer t"}};
  // The range has a start and no end. With 1000 it goes out as "bytes=1000-", which asks for
  // everything from byte 1000 on.
  request.hasRange = true;
  request.rangeStart = 1000;
  HttpResponse response;
  ASSERT_TRUE(sendHttpRequest(request, response)) << response.error;

  std::vector<TestRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET") << "an empty method is sent as GET";
  EXPECT_EQ(seen[0].target, "/api/v1/thing?x=1&y=%20");
  EXPECT_EQ(seen[0].header("User-Agent"), std::string("mirel-launcher/") + platform::kMirelVersion);
  EXPECT_EQ(seen[0].header("Range"), "bytes=1000-");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer t");
  // The request has neither a body nor a content type, so the header must be absent and not just
  // empty.
  EXPECT_FALSE(seen[0].hasHeader("Content-Type"));
  std::vector<std::string> order;
  for (const auto& [name, value] : seen[0].headers) {
    // The client adds headers of its own, User-Agent and Range among them, so the order is
    // compared for the caller's X- names alone.
    if (name.rfind("X-", 0) == 0) order.push_back(name);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"X-First", "X-Second"}));
}

// What a server sends to identify a version is kept only when it can go back out as it came:
// bounded, visible ASCII, from the final answer.
TEST(Validators, OnlyUsableValuesAreKeptAndSentBack) {
  // The two quotes count towards the bound: bound minus 2 letters plus 2 quotes is exactly the
  // bound, and one letter more is the smallest value that must be dropped.
  const std::string atBound = "\"" + std::string(kMaxValidatorBytes - 2, 'e') + "\"";
  const std::string overBound = "\"" + std::string(kMaxValidatorBytes - 1, 'e') + "\"";
  const std::string date = "Sun, 03 Jan 2027 10:00:00 GMT";
  const struct {
    const char* why;
    std::string block;
    std::string etag;
    std::string lastModified;
    // An ETag wins over a date when both are present. Without a usable one the date makes an
    // If-Modified-Since line, and with neither the line is empty.
    std::string sentBack;  // the request line the answer's validator makes
  } rows[] = {
      {"both, names in any case (HTTP/2 sends them in lower case)",
       "HTTP/2 200\r\netag: \"a1\"\r\nLast-Modified: " + date + "\r\n\r\n", "\"a1\"", date,
       "If-None-Match: \"a1\""},
      {"blanks around the value go", "HTTP/1.1 200 OK\r\nETag:   W/\"x\"  \r\n\r\n", "W/\"x\"", "",
       "If-None-Match: W/\"x\""},
      {"only a date: asked by date", "HTTP/1.1 200 OK\r\nLast-Modified: " + date + "\r\n\r\n", "",
       date, "If-Modified-Since: " + date},
      {"an ETag at the bound", "HTTP/1.1 200 OK\r\nETag: " + atBound + "\r\n\r\n", atBound, "",
       "If-None-Match: " + atBound},
      {"an ETag over the bound is dropped; the date still serves",
       "HTTP/1.1 200 OK\r\nETag: " + overBound + "\r\nLast-Modified: " + date + "\r\n\r\n", "",
       date, "If-Modified-Since: " + date},
      {"a control byte could forge a header", "HTTP/1.1 200 OK\r\nETag: \"a\x01b\"\r\n\r\n", "", "",
       ""},
      {"an interim answer's values do not count",
       "HTTP/1.1 100 Continue\r\nETag: \"old\"\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", "", "", ""},
      {"a header that only starts like one", "HTTP/1.1 200 OK\r\nETagged: \"x\"\r\n\r\n", "", "",
       ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // Parsing and building are checked on the same row: what the parser keeps is what the line
    // builder gets, so a value dropped by the first cannot turn up in the second.
    const Validator found = validatorOfHeaders(row.block);
    EXPECT_EQ(found.etag, row.etag);
    EXPECT_EQ(found.lastModified, row.lastModified);
    EXPECT_EQ(conditionalHeaderLine(found), row.sentBack);
  }
  // This value bypasses the parser, as one stored by a caller would. The line break in it would
  // end the header and start another, so the builder must return nothing.
  EXPECT_EQ(conditionalHeaderLine({.etag = "\"a\"\r\nX-Forged: 1", .lastModified = ""}), "")
      << "a caller's value is checked as well";
}

// Covers requests with and without a body. The server echoes the method and the body size, and its
// own record of the request gives the exact bytes and headers.
TEST_F(HttpClient, BodyAndContentTypeGoOut) {
  const struct {
    const char* why;
    const char* method;
    std::string body;
    const char* contentType;
  } rows[] = {
      {"JSON post", "POST", "{\"user\":\"a\"}", "application/json"},
      {"put with body", "PUT", std::string(300000, 'x'), "application/octet-stream"},
      {"post without body", "POST", "", ""},
      {"delete", "DELETE", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    TestHttpServer server([](const TestRequest& r) {
      TestResponse response;
      // The answer for the large PUT is "PUT:300000", which shows that the server had read the
      // whole body before it replied.
      response.body = r.method + ":" + std::to_string(r.body.size());
      return response;
    });
    HttpRequest request;
    request.method = row.method;
    request.url = server.url("/upload");
    request.body = row.body;
    request.contentType = row.contentType;
    HttpResponse response;
    ASSERT_TRUE(sendHttpRequest(request, response)) << response.error;
    EXPECT_EQ(response.body, std::string(row.method) + ":" + std::to_string(row.body.size()));
    std::vector<TestRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, row.method);
    EXPECT_EQ(seen[0].body, row.body);
    // For the rows without a content type both sides are empty strings, so an absent header passes
    // as well.
    EXPECT_EQ(seen[0].header("Content-Type"), row.contentType);
    // With an Expect header a client holds its body back until an interim answer arrives or a wait
    // runs out; uploads here must go out without that detour.
    EXPECT_FALSE(seen[0].hasHeader("Expect"));
  }
}

TEST_P(HttpClientPaths, SinkGetsTheBodyInPieces) {
  std::string content(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats after 251 bytes, a prime, so a lost, doubled or swapped block of a
  // power-of-two size shifts the content and cannot compare equal.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
  TestHttpServer server([&](const TestRequest&) {
    TestResponse response;
    response.body = content;
    response.pieceSize = 1024 * 1024;
    return response;
  });
  HttpRequest request = newRequest();
  request.url = server.url("/big");
  HttpResponse response;
  std::string received;
  size_t pieces = 0;
  size_t largestPiece = 0;
  ASSERT_TRUE(sendHttpRequest(request, response, [&](const char* data, size_t length) {
    received.append(data, length);
    ++pieces;
    // Remembered to check the buffer size in use: many tiny pieces would deliver the same bytes
    // and pass the other checks.
    largestPiece = std::max(largestPiece, length);
    return true;
  })) << response.error;
  // With a sink the body goes there and nowhere else; a large download must not pile up in memory
  // a second time.
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(received == content);
  // More than one call shows that the body is streamed and not collected first and handed over
  // whole.
  EXPECT_GT(pieces, 1u);
  // Wine's WinHTTP has at most 8 KiB ready at a time (docs/windows.md, where Wine differs).
  if (!test::runsUnderWine()) {
    EXPECT_GT(largestPiece, 16u * 1024) << "pieces larger than the transport's default buffer";
  }
}

// A sink can end a transfer in two ways, by returning false or by throwing. The first becomes an
// ordinary failed response, the second must reach the caller as the same exception.
TEST_P(HttpClientPaths, SinkStopsTheTransfer) {
  TestHttpServer server([](const TestRequest&) {
    TestResponse response;
    response.body = std::string(1 << 20, 'a');
    return response;
  });
  HttpRequest request = newRequest();
  request.url = server.url("/x");
  HttpResponse response;
  // The sink refuses the first piece it gets, while most of the 1 MiB body is still to come.
  EXPECT_FALSE(sendHttpRequest(request, response, [](const char*, size_t) { return false; }));
  EXPECT_EQ(response.error, "download cancelled");
  EXPECT_EQ(response.failure, FailureCode::Cancelled);
  // The headers had arrived before the sink was called, so the status stays known even though the
  // transfer failed.
  EXPECT_EQ(response.status, 200);

  // A type local to this test, unrelated to any exception class: the client has to pass on what it
  // does not know instead of turning it into an error text.
  struct SinkFailure {};
  EXPECT_THROW(
      sendHttpRequest(request, response, [](const char*, size_t) -> bool { throw SinkFailure{}; }),
      SinkFailure);
  // The thread's connection state survives the exception.
  ASSERT_TRUE(sendHttpRequest(request, response)) << response.error;
  // Sent without a sink, so the body is collected in the response again. The full 1 MiB shows that
  // nothing of the two aborted transfers leaks into this one.
  EXPECT_EQ(response.body.size(), 1u << 20);
}

// Crosses the server's certificate with the installed trust and the host name used. A chain to
// either root is enough, but the name must match whichever root vouches for it.
TEST_P(HttpClientPaths, TrustOutcomes) {
  const test::TestCertificates& certs = test::testCertificates();
  const char* rejected =
      "Zertifikat des Servers weder vom System noch von der Projekt-CA bestätigt";
  // The wording depends on the trust in place: with a project CA installed a refusal names both
  // sources, without one it is the general TLS text.
  const char* tlsFailed = "TLS/Zertifikatsprüfung fehlgeschlagen";
  const struct {
    const char* why;
    const test::TestIdentity* identity;
    bool projectCa;
    // Selects whether the URL names localhost or the numeric address, so the certificate's name
    // check is exercised for both forms.
    bool viaLocalhost;
    const char* error;  // empty: accepted
  } rows[] = {
      {"system root, no project CA", &certs.systemServer, false, false, ""},
      {"system root wins with a project CA too", &certs.systemServer, true, false, ""},
      {"project root accepted", &certs.projectServer, true, false, ""},
      {"project root by host name", &certs.projectServer, true, true, ""},
      {"project root through an intermediate", &certs.projectChainServer, true, false, ""},
      {"project root unknown without the project CA", &certs.projectServer, false, false,
       tlsFailed},
      {"unknown root with a project CA", &certs.unknownServer, true, false, rejected},
      {"unknown root without a project CA", &certs.unknownServer, false, false, tlsFailed},
      {"project root, wrong host", &certs.otherHostServer, true, false, rejected},
      {"system root, wrong host, with a project CA", &certs.otherHostSystemServer, true, true,
       rejected},
      {"system root, wrong host", &certs.otherHostSystemServer, false, false, tlsFailed},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    std::string error;
    // Installed anew for each row. The empty PEM takes out the CA of the row before, which would
    // otherwise turn a refusal into a success.
    ASSERT_TRUE(installProjectCa(row.projectCa ? certs.projectCaPem() : "", error)) << error;
    TestHttpServer server([](const TestRequest&) { return test::respond(200, "secret"); },
                          {.identity = row.identity});
    HttpRequest request = newRequest();
    request.url = row.viaLocalhost ? server.localhostUrl("/x") : server.url("/x");
    HttpResponse response;
    bool ok = sendHttpRequest(request, response);
    EXPECT_EQ(response.error, row.error);
    EXPECT_EQ(ok, std::string(row.error).empty());
    // A refused certificate has a failure code of its own, apart from Transport, so that a caller
    // can tell a refusal from trouble that may pass.
    EXPECT_EQ(response.failure, ok ? FailureCode::None : FailureCode::Certificate)
        << "no attempt more passes a certificate check";
    if (ok) {
      EXPECT_EQ(response.body, "secret");
    } else {
      // Under Wine closing the request in the sending callback does not stop it going out
      // (docs/windows.md, where Wine differs); the answer is dropped all the same.
      if (!test::runsUnderWine()) {
        EXPECT_TRUE(server.requests().empty()) << "nothing may be sent to a refused server";
      }
      // No answer was accepted from the refused server, so there is no status to report.
      EXPECT_EQ(response.status, 0);
    }
  }
}

// Checks both the returned verdict and its effect: a server signed by the project root serves as a
// probe for whether the CA is really in force.
TEST_F(HttpClient, InstallProjectCa) {
  const test::TestCertificates& certs = test::testCertificates();
  const std::string caPem = certs.projectCaPem();
  std::string keyPem;
  {
    std::ifstream in(certs.projectServer.keyFile);
    std::ostringstream text;
    text << in.rdbuf();
    // A private key is well-formed PEM but not a certificate, so it gets past the plain check for
    // a PEM block and has to be told apart by its kind.
    keyPem = text.str();
  }
  const struct {
    const char* why;
    std::string pem;
    const char* error;  // empty: installed
  } rows[] = {
      {"a certificate", caPem, ""},
      {"text before the block", "# our CA\r\n" + caPem, ""},
      {"no PEM block", "just some text\n", "ca.pem enthält kein Zertifikat"},
      {"block that is not a certificate", keyPem, "ca.pem nicht lesbar"},
      {"certificate block with junk inside",
       "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", "ca.pem nicht lesbar"},
      {"unterminated block", "-----BEGIN CERTIFICATE-----\nAAAA\n",
       "ca.pem enthält kein Zertifikat"},
  };
  // Its certificate leads to the project root alone. Requests to it therefore succeed exactly when
  // that root is installed.
  TestHttpServer server([](const TestRequest&) { return test::respond(200); },
                        {.identity = &certs.projectServer});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    std::string error;
    // A CA installed before must not survive a failed installation.
    ASSERT_TRUE(installProjectCa(caPem, error));
    // The outcome replaces what was there: on success the new CA counts, on failure none does, as
    // the request further down confirms.
    bool installed = installProjectCa(row.pem, error);
    EXPECT_EQ(installed, std::string(row.error).empty());
    if (!installed) {
      EXPECT_EQ(error, row.error);
    }
    HttpRequest request;
    request.url = server.url("/");
    HttpResponse response;
    // One comparison covers both directions: a successful installation must make the server
    // reachable, and a failed one must leave it refused.
    EXPECT_EQ(sendHttpRequest(request, response), installed) << response.error;
  }
  // Removing the CA is a success and writes no message, so the caller's text must come through
  // unchanged.
  std::string error = "untouched";
  EXPECT_TRUE(installProjectCa("", error));
  EXPECT_EQ(error, "untouched");
}

// Runs a separate program, because the file is looked up beside the running executable and the
// test's own folder must stay as it is.
TEST_F(HttpClient, LoadProjectCaBesideTheExecutable) {
  const test::TestCertificates& certs = test::testCertificates();
  TestHttpServer server([](const TestRequest&) { return test::respond(200); },
                        {.identity = &certs.projectServer});
  enum class Kind { File, Link, Fifo };
  const struct {
    const char* why;
    // Also the name the file gets, which lets a row try a spelling that must not be picked up.
    const char* file;  // null: no ca.pem
    std::string content;
    // The probe prints two lines: "load:" followed by the loader's message, if there is one, and
    // then the outcome of a request to the server. The second line shows whether the CA took
    // effect.
    const char* output;
    Kind kind = Kind::File;
  } rows[] = {
      {"no file: no CA, no message", nullptr, "", "load:\nTLS/Zertifikatsprüfung fehlgeschlagen\n"},
      {"empty file: no CA, no message", "ca.pem", "",
       "load:\nTLS/Zertifikatsprüfung fehlgeschlagen\n"},
      {"the project root", "ca.pem", certs.projectCaPem(), "load:\nstatus 200\n"},
      {"no certificate in it", "ca.pem", "hello\n",
       "load:ca.pem enthält kein Zertifikat\nTLS/Zertifikatsprüfung fehlgeschlagen\n"},
#ifndef _WIN32  // Windows' file names ignore case: CA.PEM is ca.pem there
      {"another name is not read", "CA.PEM", certs.projectCaPem(),
       "load:\nTLS/Zertifikatsprüfung fehlgeschlagen\n"},
#endif
      {"a link to the project root is not followed", "ca.pem", certs.projectCaPem(),
       "load:ca.pem ist keine reguläre Datei (Verknüpfungen werden nicht verfolgt)\n"
       "TLS/Zertifikatsprüfung fehlgeschlagen\n",
       Kind::Link},
      {"a FIFO does not block the start", "ca.pem", "",
       "load:ca.pem ist keine reguläre Datei (Verknüpfungen werden nicht verfolgt)\n"
       "TLS/Zertifikatsprüfung fehlgeschlagen\n",
       Kind::Fifo},
      {"larger than any root certificate", "ca.pem",
       certs.projectCaPem() + std::string(300000, '\n'),
       "load:ca.pem zu groß (höchstens 262144 Bytes)\nTLS/Zertifikatsprüfung fehlgeschlagen\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // A new folder per row, so a file left by one row cannot be found by the next.
    test::ScratchFolder folder("ca-probe");
    const std::filesystem::path probe = folder.path() / ("probe" MIREL_EXE_SUFFIX);
    // Copying the probe makes the scratch folder the place beside the executable. Run from the
    // build folder it would look for the file there.
    std::filesystem::copy_file(MIREL_BINARY_DIR "/tests/net/mirel_ca_probe" MIREL_EXE_SUFFIX,
                               probe);
    // Checked before anything is created, since some systems or accounts do not permit links. Such
    // a row is reported and passed over, and the remaining rows still run.
    if (row.kind == Kind::Link && !test::canMakeSymlinks(folder.path())) {
      std::cout << "row skipped: " << test::kNoSymlinksReason << "\n";
      continue;
    }
    if (row.kind == Kind::Link) {
      // The link's target holds the valid project root, so following the link would make the
      // request succeed and the row fail.
      std::ofstream(folder.path() / "elsewhere.pem", std::ios::binary) << row.content;
      std::filesystem::create_symlink(folder.path() / "elsewhere.pem", folder.path() / row.file);
    } else if (row.kind == Kind::Fifo) {
      if (!test::makeFifo(folder.path() / row.file)) {
        std::cout << "row skipped: no FIFOs in this system's folders\n";
        continue;
      }
    } else if (row.file) {
      // Binary mode keeps the bytes as given; text mode on Windows would turn each newline into
      // two bytes. A row without a file name writes nothing.
      std::ofstream(folder.path() / row.file, std::ios::binary) << row.content;
    }
    test::ProgramResult result = test::runProgram({probe.string(), server.url("/")});
    // The probe ends with 0 even when its request is refused. Another code means that it did not
    // run properly, and its error output then explains the failed check.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, row.output);
  }
}

// Covers silence, stalls and malformed replies. The receive timeout limits the time without data,
// not the length of the transfer, and values below one second count as one second.
TEST_P(HttpClientPaths, TimeoutsAndBrokenReplies) {
  using std::chrono::milliseconds;
  const struct {
    const char* why;
    std::function<TestResponse()> answer;
    int32_t receiveTimeout;
    const char* error;
    // Set at 900 ms for a timeout of one second, which leaves room for clock and timer tolerance
    // and still catches a timeout that fires at once.
    milliseconds atLeast;
    // The default of 0 belongs to the row that succeeds: a completed request must not carry a
    // transport code.
    int32_t transportCode = 0;     // the transport's code beside the text; -1: any
    bool waitsForHeaders = false;  // the time-out must end a wait for the headers
  } rows[] = {
      {"answer later than the receive timeout",
       [] {
         TestResponse response = test::respond(200, "late");
         // Longer than the 6 seconds allowed at the end of the loop, so a client without a working
         // timeout fails there instead of passing on the late answer.
         response.delayBeforeAnswer = milliseconds(8000);
         return response;
       },
       1, "Zeitüberschreitung", milliseconds(900), kTimeout, true},
      {"body stalls: an idle timeout, zero raised to one second",
       [] {
         TestResponse response = test::respond(200, std::string(100000, 'x'));
         // The server goes quiet after 5000 of 100000 bytes. Headers and data have arrived by
         // then, so the timeout has to work in the middle of a body too.
         response.stallAfter = 5000;
         return response;
       },
       0, "Zeitüberschreitung", milliseconds(900), kTimeout},
      {"negative timeout raised to one second",
       [] {
         TestResponse response = test::respond(200, "x");
         response.delayBeforeAnswer = milliseconds(8000);
         return response;
       },
       -5, "Zeitüberschreitung", milliseconds(900), kTimeout, true},
      // Two seconds, not one: on a loaded machine the server's thread can miss a second.
      {"a slow body is not idle",
       [] {
         // Twenty single bytes, 100 ms apart, take about two seconds in all, while no gap comes
         // near the idle timeout of two seconds.
         TestResponse response = test::respond(200, std::string(20, 'x'));
         response.pieceSize = 1;
         response.pieceDelay = milliseconds(100);
         return response;
       },
       2, "", milliseconds(1500)},
      {"nothing at all",
       [] {
         TestResponse response;
         response.closeWithoutAnswer = true;
         return response;
       },
       5, "Ungültige Serverantwort", milliseconds(0), -1},
      {"not HTTP",
       [] {
         TestResponse response;
         // The connection works and bytes arrive, but they are no HTTP status line. The expected
         // text is the same as for a connection closed without a word.
         response.rawReply = "SSH-2.0-OpenSSH\r\n\r\n";
         return response;
       },
       5, "Ungültige Serverantwort", milliseconds(0), -1},
      {"announced length never reached",
       [] {
         TestResponse response = test::respond(200, "short");
         // Five bytes come where 100 were announced. The short body must count as a failure,
         // because a caller could otherwise take it for the complete content.
         response.announcedLength = 100;
         return response;
       },
       5, kCutShortText, milliseconds(0), kCutShort},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    if (row.waitsForHeaders && test::runsUnderWine()) {
      std::cout << "row \"" << row.why << "\" skipped: " << kWineWaitsForTheServer << "\n";
      continue;
    }
    TestHttpServer server([&](const TestRequest&) { return row.answer(); });
    HttpRequest request = newRequest();
    request.url = server.url("/x");
    // Handed over as the row has it, zero and negative values included; raising them is the
    // client's task.
    request.receiveTimeoutSeconds = row.receiveTimeout;
    HttpResponse response;
    // Started after the server is up, so the measured time covers the request alone.
    auto start = std::chrono::steady_clock::now();
    bool ok = sendHttpRequest(request, response);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(ok, std::string(row.error).empty());
    EXPECT_EQ(response.error, row.error);
    EXPECT_EQ(response.failure, ok ? FailureCode::None : FailureCode::Transport);
    if (row.transportCode >= 0) {
      EXPECT_EQ(response.transportCode, row.transportCode);
    } else {
      // For replies that are no HTTP the number may differ between transports, so it is enough
      // that there is one.
      EXPECT_NE(response.transportCode, 0);
    }
    EXPECT_GE(took, row.atLeast);
    // Servers that stall give up only after 8 s or when stopped; the timeout must come first.
    EXPECT_LT(took, milliseconds(6000)) << "the timeout, not the server, ended the request";
  }
}

// Replies from servers that must not be trusted with memory or time: a body that never ends,
// one dripped at 4 bytes a second. The limits are short here; callers choose their own.
TEST_P(HttpClientPaths, ReplyLimits) {
  using std::chrono::milliseconds;
  // Has to be declared before the table: its entries capture it by reference and call it while the
  // loop runs.
  const auto endless = [](size_t pieceSize, milliseconds pieceDelay) {
    return test::respondEndlessly('x', pieceSize, pieceDelay);
  };
  const struct {
    const char* why;
    std::function<TestResponse()> answer;
    // Zero switches a limit off, here and for the deadline and the rate. Rows mostly set one
    // limit, so it is clear which of them ended the request.
    uint64_t maxBodyBytes;
    milliseconds totalTimeout;
    uint64_t minimumBytesPerSecond;
    milliseconds rateWindow;
    const char* error;
    bool useSink;
    bool waitsForHeaders = false;  // a limit must end a wait for the headers
  } rows[] = {
      {"an endless body ends at the size cap", [&] { return endless(16 * 1024, milliseconds(0)); },
       1024 * 1024, milliseconds(0), 0, milliseconds(0), kReplyTooLargeText, false},
      {"the cap counts what a sink received too",
       [&] { return endless(16 * 1024, milliseconds(0)); }, 1024 * 1024, milliseconds(0), 0,
       milliseconds(0), kReplyTooLargeText, true},
      {"an announced length above the cap is refused before the body",
       [] {
         // The server has just 4096 bytes to send but announces 100 MiB. Waiting for the body
         // would end in a different error, so the size error shows that the announcement was
         // judged.
         TestResponse response = test::respond(200, std::string(4096, 'x'));
         response.announcedLength = 100ull * 1024 * 1024;
         return response;
       },
       1024 * 1024, milliseconds(0), 0, milliseconds(0), kReplyTooLargeText, false},
      {"a body of exactly the cap is fine",
       [] { return test::respond(200, std::string(100000, 'x')); }, 100000, milliseconds(0), 0,
       milliseconds(0), "", false},
      {"a drip of 4 bytes a second ends at the deadline",
       [&] { return endless(4, milliseconds(1000)); }, 0, milliseconds(700), 0, milliseconds(0),
       "Zeitüberschreitung", false},
      {"a drip of 4 bytes a second falls below the minimum rate",
       [&] { return endless(4, milliseconds(1000)); }, 0, milliseconds(0), 64, milliseconds(500),
       "Server sendet zu langsam (unter 64 Bytes/s)", false},
      {"a header dripped at 4 bytes a second falls below the minimum rate",
       [] {
         // The head itself is dripped, so no body byte ever arrives in time. The limits must
         // already apply while the client waits for the headers.
         TestResponse response = test::respond(200, "late");
         response.dripHead = true;
         response.pieceSize = 4;
         response.pieceDelay = milliseconds(1000);
         return response;
       },
       0, milliseconds(0), 64, milliseconds(500), "Server sendet zu langsam (unter 64 Bytes/s)",
       false, true},
      {"a header dripped at 4 bytes a second ends at the deadline",
       [] {
         TestResponse response = test::respond(200, "late");
         response.dripHead = true;
         response.pieceSize = 4;
         response.pieceDelay = milliseconds(1000);
         return response;
       },
       0, milliseconds(700), 0, milliseconds(0), "Zeitüberschreitung", false, true},
      {"a quick reply after a short pause keeps every limit",
       [] {
         TestResponse response = test::respond(200, std::string(200000, 'x'));
         // The pause of 200 ms lies well inside the rate window of 1000 ms, and 200000 bytes fit
         // under the cap: limits that are set but not reached must not disturb a request.
         response.delayBeforeAnswer = milliseconds(200);
         return response;
       },
       1024 * 1024, milliseconds(5000), 64, milliseconds(1000), "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    if (row.waitsForHeaders && test::runsUnderWine()) {
      std::cout << "row \"" << row.why << "\" skipped: " << kWineWaitsForTheServer << "\n";
      continue;
    }
    TestHttpServer server([&](const TestRequest&) { return row.answer(); });
    HttpRequest request = newRequest();
    request.url = server.url("/x");
    request.maxBodyBytes = row.maxBodyBytes;
    request.totalTimeout = row.totalTimeout;
    request.minimumBytesPerSecond = row.minimumBytesPerSecond;
    // Rate and window work together: 64 bytes a second over 500 ms asks for 32 bytes per window,
    // and a server that sends 4 bytes a second delivers at most a few.
    request.minimumRateWindow = row.rateWindow;
    HttpResponse response;
    // Counts what the sink received. In the rows without a sink it stays 0 and the collected body
    // is what the cap is checked against.
    uint64_t sunk = 0;
    auto start = std::chrono::steady_clock::now();
    bool ok = row.useSink ? sendHttpRequest(request, response,
                                            [&](const char*, size_t length) {
                                              sunk += length;
                                              return true;
                                            })
                          : sendHttpRequest(request, response);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(ok, std::string(row.error).empty());
    EXPECT_EQ(response.error, row.error);
    const std::string_view error = row.error;
    // The expected code follows from the text: the size cap has its own code, while the deadline
    // and the minimum rate both count as Transport.
    EXPECT_EQ(response.failure, error.empty()                 ? FailureCode::None
                                : error == kReplyTooLargeText ? FailureCode::ReplyTooLarge
                                                              : FailureCode::Transport);
    if (row.maxBodyBytes != 0) {
      EXPECT_LE(response.body.size(), row.maxBodyBytes);
      // The cap holds for what was handed on as well: the piece that would pass it must not reach
      // the sink before the request fails.
      EXPECT_LE(sunk, row.maxBodyBytes);
    }
    // The server would send for ever; a limit, not the server, must end the request.
    EXPECT_LT(took, milliseconds(6000));
    server.stop();
  }
}

// The minimum rate judges the server: time the sink spends waiting (a pause, the bandwidth
// limit) does not count, so a fast server behind a slow receiver is not cut off.
TEST_P(HttpClientPaths, SinkWaitingIsNotTheServersSlowness) {
  using std::chrono::milliseconds;
  // Sixteen pieces of 16 KiB with 20 ms between them, four times the minimum rate set below, so
  // the server by itself gives no cause to cut it off.
  TestHttpServer server([](const TestRequest&) {
    TestResponse response = test::respond(200, std::string(256 * 1024, 'x'));
    response.pieceSize = 16 * 1024;
    response.pieceDelay = milliseconds(20);  // about 800 KiB/s
    return response;
  });
  HttpRequest request = newRequest();
  request.url = server.url("/x");
  // Over the 500 ms window this asks for 100 KiB. If the sink's sleep of 1200 ms counted, whole
  // windows would pass without new data and the request would fail.
  request.minimumBytesPerSecond = 200 * 1024;
  request.minimumRateWindow = milliseconds(500);
  HttpResponse response;
  size_t received = 0;
  ASSERT_TRUE(sendHttpRequest(request, response, [&](const char*, size_t length) {
    // The receiver's own waiting, as in a pause: more than two windows at the first piece.
    if (received == 0) std::this_thread::sleep_for(milliseconds(1200));
    received += length;
    return true;
  })) << response.error;
  // The complete body has to arrive; a request cut off during or after the wait would fall short
  // of 256 KiB.
  EXPECT_EQ(received, 256u * 1024);
}

TEST_P(HttpClientPaths, ConnectionRefused) {
  int port;
  {
    TestHttpServer server([](const TestRequest&) { return test::respond(200); });
    // The port is remembered while the server holds it. The end of the block destroys the server,
    // which leaves an address that was valid a moment ago and has no listener now.
    port = server.port();
  }
  HttpRequest request = newRequest();
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  HttpResponse response;
  EXPECT_FALSE(sendHttpRequest(request, response));
  EXPECT_EQ(response.error, "Verbindung fehlgeschlagen");
  EXPECT_EQ(response.failure, FailureCode::Transport);
  // The number differs between transports, so it comes from the test's constants, while the text
  // above is the same for all of them.
  EXPECT_EQ(response.transportCode, test_codes::kCannotConnect);
  EXPECT_EQ(response.status, 0);
}

TEST_F(HttpClient, UnresolvableHost) {
  // The name must not reach a real resolver: the probe runs without a network. Under Wine
  // the whole job already runs in a namespace with loopback only (Wine's server, which owns
  // the sockets, must live beside the tests' servers).
#ifdef _WIN32
  test::ProgramResult result =
      test::runProgram({MIREL_BINARY_DIR "/tests/net/mirel_ca_probe.exe", "https://host.invalid/"});
#else
  // A new network namespace has no usable interfaces, so the lookup fails locally. The name itself
  // ends in .invalid, a domain reserved for names that must not exist.
  test::ProgramResult result = test::runProgram(
      {"unshare", "-n", MIREL_BINARY_DIR "/tests/net/mirel_ca_probe", "https://host.invalid/"});
#endif
  // A nonzero exit with no output means that the probe did not get to run. If it printed
  // something, the comparison below decides, whatever the exit code.
  if (result.exitCode != 0 && result.out.empty()) {
    GTEST_SKIP() << "unshare -n is not permitted here: " << result.err;
  }
  EXPECT_EQ(result.out, "load:\nHost nicht gefunden\n");
}

TEST_P(HttpClientPaths, UrlRulesComeFirst) {
  const struct {
    const char* url;
    const char* error;
  } rows[] = {
      {"example.org", "Ungültige URL"},
      {"ftp://127.0.0.1/", "Nicht unterstütztes URL-Schema"},
      {"http://example.org/x",
       "Klartext-HTTP ist nur für localhost/127.0.0.1 erlaubt (HTTPS erforderlich): example.org"},
      {"http://127.0.0.2/x",
       "Klartext-HTTP ist nur für localhost/127.0.0.1 erlaubt (HTTPS erforderlich): 127.0.0.2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    HttpRequest request = newRequest();
    request.url = row.url;
    HttpResponse response;
    // A stale value again: a refusal that happens before any sending must reset the response just
    // as a real exchange does.
    response.status = 7;
    EXPECT_FALSE(sendHttpRequest(request, response));
    EXPECT_EQ(response.error, row.error);
    // A code apart from Transport: sending the same URL again cannot change the outcome.
    EXPECT_EQ(response.failure, FailureCode::PolicyRefused);
    EXPECT_EQ(response.status, 0);
  }
}

// Reuse is counted on the server's side. It is checked for each kind of trust, because the extra
// certificate check of the project root must not cost a new connection per request.
TEST_F(HttpClient, RequestsInARowShareAConnection) {
  const test::TestCertificates& certs = test::testCertificates();
  const struct {
    const char* why;
    const test::TestIdentity* identity;
    bool projectCa;
  } rows[] = {
      {"plain HTTP", nullptr, false},
      {"HTTPS trusted by the system", &certs.systemServer, false},
      {"HTTPS through the project root", &certs.projectServer, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    std::string error;
    ASSERT_TRUE(installProjectCa(row.projectCa ? certs.projectCaPem() : "", error));
    TestHttpServer server([](const TestRequest& r) { return test::respond(200, r.target); },
                          {.identity = row.identity});
    for (int i = 0; i < 5; ++i) {
      HttpRequest request;
      // Each request has its own target and the server echoes it, so an answer left on the shared
      // connection by the request before would be noticed.
      request.url = server.url("/n" + std::to_string(i));
      HttpResponse response;
      ASSERT_TRUE(sendHttpRequest(request, response)) << response.error;
      EXPECT_EQ(response.body, "/n" + std::to_string(i));
    }
    // Five requests, one connection. Each row starts its own server, so the count begins anew.
    EXPECT_EQ(server.connectionCount(), 1);
  }
}

// Four threads send ten requests each at the same time. Forty right answers over four connections
// show that connections are kept per thread and are not mixed up.
TEST_F(HttpClient, EachThreadKeepsItsOwnConnection) {
  const test::TestCertificates& certs = test::testCertificates();
  std::string error;
  // Installed once on the main thread and used by all the workers, so the setting must reach
  // threads that start later.
  ASSERT_TRUE(installProjectCa(certs.projectCaPem(), error));
  TestHttpServer server([](const TestRequest& r) { return test::respond(200, r.target); },
                        {.identity = &certs.projectServer});
  // Atomic because the workers count at the same time; it is compared once they have all been
  // joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value, since the loop changes its variable while earlier
    // threads are still running. The rest is shared by reference and outlives the threads because
    // of the join.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        HttpRequest request;
        request.url = server.url("/t" + std::to_string(t) + "/" + std::to_string(i));
        HttpResponse response;
        std::string body;
        bool ok = sendHttpRequest(request, response, [&](const char* data, size_t length) {
          body.append(data, length);
          return true;
        });
        // The body must name both the thread and the request, so an answer delivered to the wrong
        // thread counts as a failure.
        if (!ok || body != "/t" + std::to_string(t) + "/" + std::to_string(i)) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(server.connectionCount(), 4);
}

TEST_P(HttpClientPaths, NewConnectionsAreCheckedEachTime) {
  // The server closes after each answer: every request makes a new TLS connection, which
  // must be verified again (and not be refused as unchecked after a resumed session).
  const test::TestCertificates& certs = test::testCertificates();
  std::string error;
  ASSERT_TRUE(installProjectCa(certs.projectCaPem(), error));
  TestHttpServer server(
      [](const TestRequest&) {
        TestResponse response = test::respond(200, "ok");
        // Closes the connection after the answer, which rules out plain reuse and forces a new TLS
        // handshake for the next request.
        response.closeAfter = true;
        return response;
      },
      {.identity = &certs.projectServer});
  for (int i = 0; i < 3; ++i) {
    HttpRequest request = newRequest();
    request.url = server.url("/");
    HttpResponse response;
    EXPECT_TRUE(sendHttpRequest(request, response)) << response.error;
  }
  // Confirms that the premise held: with fewer connections the later requests would have skipped
  // the check this test is about.
  EXPECT_EQ(server.connectionCount(), 3);
}

// Changing the trust has to affect connections that are already open. Reusing one would let a
// request through on the strength of a root that is no longer installed.
TEST_F(HttpClient, ConnectionIsNotReusedUnderAnotherTrust) {
  const test::TestCertificates& certs = test::testCertificates();
  TestHttpServer server([](const TestRequest&) { return test::respond(200, "ok"); },
                        {.identity = &certs.projectServer});
  // The same request and thread serve for all four attempts, so the earlier connection would be
  // the natural one to take again.
  HttpRequest request;
  request.url = server.url("/");
  HttpResponse response;
  std::string error;
  ASSERT_TRUE(installProjectCa(certs.projectCaPem(), error));
  ASSERT_TRUE(sendHttpRequest(request, response)) << response.error;

  // Without the project root the server is no longer trusted, open connection or not.
  ASSERT_TRUE(installProjectCa("", error));
  EXPECT_FALSE(sendHttpRequest(request, response));
  EXPECT_EQ(response.error, "TLS/Zertifikatsprüfung fehlgeschlagen");

  // A different project root does not vouch for it either.
  ASSERT_TRUE(installProjectCa(certs.projectCaPem(), error));
  ASSERT_TRUE(sendHttpRequest(request, response)) << response.error;
  // The test system root is a valid certificate and installs without error, but it did not sign
  // this server. The refusal therefore comes from the chain and not from a bad file.
  ASSERT_TRUE(installProjectCa(certs.systemCaPem(), error));
  EXPECT_FALSE(sendHttpRequest(request, response));
  EXPECT_EQ(response.error,
            "Zertifikat des Servers weder vom System noch von der Projekt-CA bestätigt");
  // Under Wine the refused requests go out too (docs/windows.md, where Wine differs).
  if (!test::runsUnderWine()) {
    // Two of the four requests were allowed, and the server saw just those: the refused ones ended
    // before anything of them was sent.
    EXPECT_EQ(server.requests().size(), 2u);
  }
}

// nginx is a Linux program the Windows tests do not start.
#ifndef _WIN32
// nginx answers a request that sends back its ETag (or, without ETags, its Last-Modified)
// with 304 while the file stays, and with the new file once it changed; over HTTP/1.1 and,
// through the pool, HTTP/2.
TEST_P(HttpClientPaths, NginxAnswersWhatWasSentBackWith304UntilTheFileChanges) {
  const test::TestCertificates& certs = test::testCertificates();
  std::string error;
  // Needed for the HTTPS row alone; the plain rows are not affected by it.
  ASSERT_TRUE(installProjectCa(certs.projectCaPem(), error)) << error;
  const struct {
    const char* why;
    bool secure;
    bool withoutEtags;
  } rows[] = {
      {"HTTP/1.1 with an ETag", false, false},
      {"HTTPS (HTTP/2 through the pool) with an ETag", true, false},
      {"a server without ETags: Last-Modified", false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    test::ScratchFolder folder("conditional-nginx");
    const std::filesystem::path rules = folder.path() / "rules.conf";
    // The rules file is written in either case, because the server is pointed at it for every row.
    // A lone newline adds no directive.
    test::writeFile(rules, row.withoutEtags ? "etag off;\n" : "\n");
    std::filesystem::create_directories(folder.path() / "www");
    test::writeFile(folder.path() / "www" / "release.json", "first");
    test::NginxServer server(
        folder.path() / "www",
        {.identity = row.secure ? &certs.projectServer : nullptr, .serverRules = rules});
    HttpRequest request = newRequest();
    request.url = server.baseUrl() + "/release.json";
    HttpResponse first;
    ASSERT_TRUE(sendHttpRequest(request, first)) << first.error;
    ASSERT_EQ(first.status, 200);
    // Confirms that the directive works: without this check the Last-Modified row could quietly
    // run on an ETag.
    EXPECT_EQ(first.validator.etag.empty(), row.withoutEtags);
    ASSERT_FALSE(first.validator.lastModified.empty());

    // The validator goes back just as the client reported it, which is how a caller would store it
    // and use it again later.
    request.ifChanged = first.validator;
    HttpResponse unchanged;
    ASSERT_TRUE(sendHttpRequest(request, unchanged)) << unchanged.error;
    EXPECT_EQ(unchanged.status, 304);
    EXPECT_EQ(unchanged.body, "");
    if (!row.withoutEtags) {
      // A 304 carries the ETag again, and the client reports it from there too, so a caller can
      // store the newest validator after any answer.
      EXPECT_EQ(unchanged.validator.etag, first.validator.etag);
    }

    // Another length and a later time: both validators change.
    test::writeFile(folder.path() / "www" / "release.json", "second, longer");
    // HTTP dates have a resolution of one second. Without the shift the rewritten file could keep
    // its old date, and the row without ETags would get a 304 again.
    const auto later = std::filesystem::last_write_time(folder.path() / "www" / "release.json") +
                       std::chrono::seconds(5);
    std::filesystem::last_write_time(folder.path() / "www" / "release.json", later);
    HttpResponse changed;
    // The request still carries the validator of the first version, which no longer matches the
    // file.
    ASSERT_TRUE(sendHttpRequest(request, changed)) << changed.error;
    EXPECT_EQ(changed.status, 200);
    EXPECT_EQ(changed.body, "second, longer");
    EXPECT_NE(changed.validator, first.validator);
    // nginx writes a request's line once its answer is out, which may be after it arrived.
    std::vector<test::AccessLogEntry> log = server.accessLog();
    // Polls for up to two seconds, 200 times 10 ms, and stops as soon as the three lines are
    // there.
    for (int waited = 0; log.size() < 3 && waited < 200; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      log = server.accessLog();
    }
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].status, 304);
    // The protocol is negotiated during the TLS handshake, so the check is limited to the secure
    // row on the pooled path.
    if (row.secure && GetParam() == Path::Pooled) {
      EXPECT_EQ(log[1].protocol, "HTTP/2.0");
    }
  }
}
#endif  // _WIN32

// The transport reports no validator it could not send back, and sends none it was handed
// that could forge a header.
TEST_P(HttpClientPaths, UnusableValidatorsAreNeitherReportedNorSent) {
  TestHttpServer server([](const TestRequest&) {
    TestResponse response;
    // With its two quotes the value is two bytes over the bound, although it is otherwise well
    // formed.
    response.headers = {{"ETag", "\"" + std::string(kMaxValidatorBytes, 'e') + "\""}};
    response.body = "x";
    return response;
  });
  HttpRequest request = newRequest();
  request.url = server.url("/release.json");
  // Sent as it stands, the line break would end the If-None-Match header and make the rest a
  // header of its own.
  request.ifChanged.etag = "\"a\"\r\nX-Forged: 1";
  HttpResponse response;
  // An unusable validator is left out and the request goes on without a condition. It does not
  // fail, and the full answer with status 200 comes back.
  ASSERT_TRUE(sendHttpRequest(request, response)) << response.error;
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(response.validator.empty());
  const TestRequest sent = server.requests().at(0);
  EXPECT_FALSE(sent.hasHeader("If-None-Match"));
  EXPECT_FALSE(sent.hasHeader("X-Forged"));
}

// A request that did not ask for an encoding takes none: the encoded bytes would reach the
// file or the hash as they came. The answer fails before a byte of its body is handed on.
TEST_P(HttpClientPaths, AnEncodingNotAskedForIsRefusedBeforeTheBody) {
  const struct {
    const char* why;
    const char* encoding;
    bool accepted;
  } rows[] = {
      {"gzip unasked", "gzip", false},
      {"any other encoding", "br", false},
      {"identity is no encoding", "identity", true},
      {"an empty header is no encoding", "", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    TestHttpServer server([&](const TestRequest&) {
      TestResponse response = test::respond(200, std::string(100000, 'z'));
      response.headers = {{"Content-Encoding", row.encoding}};
      return response;
    });
    HttpRequest request = newRequest();
    request.url = server.url("/release.json");
    HttpResponse response;
    // Counts the bytes handed on. It must stay 0 for a refused answer, since a sink that writes to
    // a file could not take them back.
    size_t sunk = 0;
    const bool ok = sendHttpRequest(request, response, [&](const char*, size_t length) {
      sunk += length;
      return true;
    });
    // Decided by the header alone: the body is plain text in all the rows, whatever encoding the
    // answer claims.
    EXPECT_EQ(ok, row.accepted) << response.error;
    if (row.accepted) {
      EXPECT_EQ(sunk, 100000u);
    } else {
      EXPECT_EQ(response.failure, FailureCode::BadEncoding);
      EXPECT_EQ(response.error, kBadEncodingText);
      EXPECT_EQ(sunk, 0u);
    }
    // The request did not announce any encoding, so the server had no ground for choosing one.
    EXPECT_FALSE(server.requests().at(0).hasHeader("Accept-Encoding"));
    server.stop();
  }
}

#ifndef _WIN32
// A request that asks for gzip gets the body decoded, with the size cap on both the wire and
// the decoded bytes, and fails on anything but gzip or nothing.
TEST_P(HttpClientPaths, GzipBodiesAreDecodedWithinTheCap) {
  const std::string text = test::manifestLikeText(20000);
  const std::string wire = test::gzipped(text);
  std::string damaged = wire;
  // Flips four bits in the middle of the stream. The gzip header stays intact, so the fault shows
  // up during decoding and not at the start.
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
  // Random bytes do not shrink, and stored without compression they grow by the gzip framing. The
  // decoded size then equals the cap exactly while the size on the wire is over it.
  const std::string random = test::randomBytes(100000, 5);
  const struct {
    const char* why;
    std::string encoding;  // the answer's Content-Encoding; empty for none
    std::string body;      // as sent
    // A chunked answer announces no length, so a cap can take effect only while the body is being
    // read. The row about the announced length needs the opposite.
    bool chunked;
    uint64_t maxBodyBytes;
    bool useSink;
    FailureCode failure;
    // Two texts share one failure code: one is for an encoding that is not accepted, the other for
    // gzip that cannot be decoded to its end.
    const char* error;
    std::string decoded;  // the body handed on, when it succeeds
  } rows[] = {
      {"gzip is decoded", "gzip", wire, false, 0, false, FailureCode::None, "", text},
      {"into a sink as well", "gzip", wire, true, 0, true, FailureCode::None, "", text},
      {"a server that sends it plain", "", text, false, 0, true, FailureCode::None, "", text},
      {"exactly the cap, decoded", "gzip", wire, true, text.size(), true, FailureCode::None, "",
       text},
      {"another encoding", "br", wire, false, 0, true, FailureCode::BadEncoding, kBadEncodingText,
       ""},
      {"gzip twice", "gzip, gzip", wire, false, 0, true, FailureCode::BadEncoding, kBadEncodingText,
       ""},
      {"a damaged stream", "gzip", damaged, false, 0, true, FailureCode::BadEncoding,
       kUndecodableText, ""},
      {"a stream that ends early", "gzip", wire.substr(0, wire.size() / 2), false, 0, true,
       FailureCode::BadEncoding, kUndecodableText, ""},
      {"a bomb ends at the decoded cap", "gzip", test::gzipped(std::string(32 << 20, '\0'), 9),
       true, 1 << 20, true, FailureCode::ReplyTooLarge, kReplyTooLargeText, ""},
      {"the cap holds for the bytes on the wire too", "gzip", test::gzipped(random, 0), true,
       random.size(), true, FailureCode::ReplyTooLarge, kReplyTooLargeText, ""},
      {"an announced wire length over the cap", "gzip", wire, false, wire.size() - 1, true,
       FailureCode::ReplyTooLarge, kReplyTooLargeText, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    TestHttpServer server([&](const TestRequest&) {
      TestResponse response = test::respond(200, row.body);
      // An empty entry sends no header at all, as from a server that ignores the request for gzip;
      // the body must then pass through unchanged.
      if (!row.encoding.empty()) response.headers = {{"Content-Encoding", row.encoding}};
      response.chunked = row.chunked;
      return response;
    });
    HttpRequest request = newRequest();
    request.url = server.url("/release.json");
    request.acceptGzip = true;
    // One number bounds both sizes. In the bomb row 32 MiB of zeros travel as a small stream, so
    // the decoded side reaches 1 MiB first.
    request.maxBodyBytes = row.maxBodyBytes;
    HttpResponse response;
    std::string sunk;
    size_t largestPiece = 0;
    const bool ok = row.useSink ? sendHttpRequest(request, response,
                                                  [&](const char* data, size_t length) {
                                                    sunk.append(data, length);
                                                    largestPiece = std::max(largestPiece, length);
                                                    return true;
                                                  })
                                : sendHttpRequest(request, response);
    EXPECT_EQ(ok, row.failure == FailureCode::None) << response.error;
    EXPECT_EQ(response.failure, row.failure);
    EXPECT_EQ(response.error, row.error);
    // Decoded bytes go to the sink if there is one and into the response otherwise; the checks
    // below are the same for both.
    const std::string& decoded = row.useSink ? sunk : response.body;
    if (ok) {
      EXPECT_TRUE(decoded == row.decoded) << decoded.size() << " bytes";
    }
    // Holds for the failing rows as well: what was handed on before the cap struck must not exceed
    // it.
    if (row.maxBodyBytes != 0) {
      EXPECT_LE(decoded.size(), row.maxBodyBytes);
    }
    // A small compressed piece can unfold to a great deal, so the size of a single sink call is
    // bounded too. Without a sink the value stays 0.
    EXPECT_LE(largestPiece, size_t{256 * 1024});
    EXPECT_EQ(server.requests().at(0).header("Accept-Encoding"), "gzip");
    server.stop();
  }
}

// What `mirel-publish server-config` has nginx do: the manifest gzip-compressed for a client
// that asks, with a weak ETag, which still gets a 304 when sent back; a client that does not
// ask gets the file as it is.
TEST_P(HttpClientPaths, NginxGzipsForAClientThatAsksAndStillAnswers304) {
  const test::TestCertificates& certs = test::testCertificates();
  std::string error;
  ASSERT_TRUE(installProjectCa(certs.projectCaPem(), error)) << error;
  // Three thousand nearly identical lines, so that the compressed size falls far below the quarter
  // asked for further down.
  std::string manifest;
  for (int i = 0; i < 3000; ++i)
    manifest += "{\"path\": \"data/file" + std::to_string(i) + "\"},\n";
  for (const bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "HTTPS" : "HTTP/1.1");
    test::ScratchFolder folder("gzip-nginx");
    const std::filesystem::path rules = folder.path() / "rules.conf";
    // The rules apply to this one location. gzip_types with a star lifts the restriction to
    // certain content types, which would otherwise leave JSON uncompressed.
    test::writeFile(
        rules, "location = /release.json {\n  gzip on;\n  gzip_types *;\n  gzip_vary on;\n}\n");
    std::filesystem::create_directories(folder.path() / "www");
    test::writeFile(folder.path() / "www" / "release.json", manifest);
    test::NginxServer server(
        folder.path() / "www",
        {.identity = secure ? &certs.projectServer : nullptr, .serverRules = rules});
    HttpRequest request = newRequest();
    request.url = server.baseUrl() + "/release.json";
    request.acceptGzip = true;
    // The cap is exactly the decoded size, so the request succeeds only if neither the count of
    // decoded bytes nor the smaller one on the wire overshoots.
    request.maxBodyBytes = manifest.size();
    HttpResponse compressed;
    ASSERT_TRUE(sendHttpRequest(request, compressed)) << compressed.error;
    EXPECT_EQ(compressed.status, 200);
    EXPECT_TRUE(compressed.body == manifest);
    // nginx marks the ETag as weak when it compresses on the fly, because the bytes sent are no
    // longer those of the file.
    EXPECT_TRUE(compressed.validator.etag.starts_with("W/")) << compressed.validator.etag;

    // The weak form is sent back unchanged, W/ prefix included. If-None-Match compares weakly, so
    // it still matches the file.
    request.ifChanged = compressed.validator;
    HttpResponse unchanged;
    ASSERT_TRUE(sendHttpRequest(request, unchanged)) << unchanged.error;
    EXPECT_EQ(unchanged.status, 304);

    // Built anew instead of copied, so that it carries neither the wish for gzip nor the
    // validator, which would bring a 304.
    HttpRequest plain = newRequest();
    plain.url = request.url;
    HttpResponse whole;
    ASSERT_TRUE(sendHttpRequest(plain, whole)) << whole.error;
    EXPECT_TRUE(whole.body == manifest);
    EXPECT_FALSE(whole.validator.etag.starts_with("W/")) << whole.validator.etag;

    std::vector<test::AccessLogEntry> log = server.accessLog();
    for (int waited = 0; log.size() < 3 && waited < 200; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      log = server.accessLog();
    }
    ASSERT_EQ(log.size(), 3u);
    // The log is the proof of compression: the client hands on the decoded body, which looks the
    // same either way.
    EXPECT_LT(log[0].bytesSent, manifest.size() / 4) << "sent compressed";
    EXPECT_EQ(log[1].status, 304);
    // For the third request, the plain one, the logged size equals the file's size, so it went out
    // uncompressed.
    EXPECT_EQ(log[2].bytesSent, manifest.size());
  }
}
#endif  // _WIN32

// Creates both variants of each HttpClientPaths test. The lambda gives them readable names that
// end in /Pooled or /OwnTransfer in place of an index.
INSTANTIATE_TEST_SUITE_P(Paths, HttpClientPaths, ::testing::Values(Path::OwnTransfer, Path::Pooled),
                         [](const ::testing::TestParamInfo<Path>& path) {
                           return path.param == Path::Pooled ? "Pooled" : "OwnTransfer";
                         });

// The code numbers depend on the platform's transport, but the texts and failure codes they map to
// are shared. TLS codes become Certificate and the others Transport.
TEST(DescribeWinHttpError, TextsAndCodes) {
  const struct {
    int code;
    // A code without a text of its own falls back to "Netzwerkfehler" with the number behind it,
    // as 12030 does outside Windows although it is a known code there.
    const char* text;
    FailureCode failure;
  } rows[] = {
#ifdef _WIN32
      {12002, "Zeitüberschreitung", FailureCode::Transport},
      {12007, "Host nicht gefunden", FailureCode::Transport},
      {12029, "Verbindung fehlgeschlagen", FailureCode::Transport},
      {12030, "Verbindung fehlgeschlagen", FailureCode::Transport},
      {12152, "Ungültige Serverantwort", FailureCode::Transport},
      {12175, "TLS/Zertifikatsprüfung fehlgeschlagen", FailureCode::Certificate},
      {12045, "TLS/Zertifikatsprüfung fehlgeschlagen", FailureCode::Certificate},
      {12038, "TLS/Zertifikatsprüfung fehlgeschlagen", FailureCode::Certificate},
      {12017, "Netzwerkfehler 12017", FailureCode::Transport},
#else
      {28, "Zeitüberschreitung", FailureCode::Transport},
      {6, "Host nicht gefunden", FailureCode::Transport},
      {7, "Verbindung fehlgeschlagen", FailureCode::Transport},
      {8, "Ungültige Serverantwort", FailureCode::Transport},
      {52, "Ungültige Serverantwort", FailureCode::Transport},
      {35, "TLS/Zertifikatsprüfung fehlgeschlagen", FailureCode::Certificate},
      {60, "TLS/Zertifikatsprüfung fehlgeschlagen", FailureCode::Certificate},
      {58, "TLS/Zertifikatsprüfung fehlgeschlagen", FailureCode::Certificate},
      {56, "Netzwerkfehler 56", FailureCode::Transport},
      {12030, "Netzwerkfehler 12030", FailureCode::Transport},
#endif
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(describeWinHttpError(row.code), row.text);
    // Text and failure code are looked up by separate functions, so both are checked for each
    // number to keep them in step.
    EXPECT_EQ(transportFailureCode(row.code), row.failure);
  }
}

}  // namespace
}  // namespace mirel::net

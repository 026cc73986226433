// nginx serving a folder on 127.0.0.1, for tests that need a real web server (published
// release channels). Each server lives in its own temporary prefix (configuration, logs,
// temporary folders) and runs as a single foreground process, which the destructor stops.
//
// The access log holds one line per finished request: method, URI, status, body bytes sent
// and the Range header ("-" when absent), so tests can see which objects were requested and
// whether a download was resumed.
//
//   NginxServer server(channelFolder);                 // throws when nginx does not come up
//   std::string url = server.baseUrl() + "/live";      // "http://127.0.0.1:<port>/live"
//   NginxServer secure(folder, {.identity = &testCertificates().projectServer});  // HTTPS, HTTP/2
//   for (const AccessLogEntry& entry : server.accessLog()) ...
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/test_http_server.h"

namespace mirel::test {

struct AccessLogEntry {
  std::string method;
  std::string uri;
  int status = 0;
  uint64_t bytesSent = 0;
  std::string range;        // the request's Range header, empty when it had none
  std::string protocol;     // "HTTP/1.1", "HTTP/2.0"
  uint64_t connection = 0;  // nginx's serial number of the connection that carried it
};

// A port of 127.0.0.1 the kernel just handed out; another process may take it before the
// server binds it, which the servers here notice and retry.
uint16_t pickFreePort();
// True when something accepts connections on 127.0.0.1:`port`.
bool acceptsOnLoopback(uint16_t port);
// Waits up to `limit` until the server process `pid` accepts on 127.0.0.1:`port`. False when
// it ended first (pid becomes -1: most likely the port was taken meanwhile) or the time ran
// out (the process is stopped).
bool waitUntilAccepting(pid_t& pid, uint16_t port, std::chrono::milliseconds limit,
                        std::chrono::milliseconds step);
// Ends the server process `pid` with SIGTERM, SIGKILL after `grace`, and reaps it; pid
// becomes -1. Nothing when pid is not positive.
void stopServerProcess(pid_t& pid, std::chrono::milliseconds grace);
// A new temporary folder "mirel-`name`-XXXXXX" for one server's configuration and logs.
std::filesystem::path makeServerFolder(const std::string& name);
// Calls `startOnce` up to five times (a free port may be taken before the server binds it).
// When every attempt failed, removes `folder` and throws `what` with the text of `log`.
void startWithRetries(const std::function<bool()>& startOnce, const std::filesystem::path& folder,
                      const std::filesystem::path& log, const std::string& what);
// Starts `args` (args[0] the program, found at `debianPath` when that is executable, else
// on PATH) with no input, standard error appended to `log` and standard output too when
// `outputToLog`, else dropped. The process id, or -1 when it could not be started.
pid_t spawnServer(std::vector<std::string> args, const char* debianPath,
                  const std::filesystem::path& log, bool outputToLog);

class NginxServer {
 public:
  // Starts nginx with `documentRoot` as its root on a free port of 127.0.0.1 and waits until
  // it accepts connections. Throws std::runtime_error with nginx's error log when it fails.
  struct Options {
    // HTTPS with HTTP/2 (and HTTP/1.1 for clients that ask for it) with this certificate;
    // null: plain HTTP/1.1.
    const TestIdentity* identity = nullptr;
    // A file of nginx directives included in the server block; empty for none.
    std::filesystem::path serverRules = {};
  };
  // `serverRules`: a file of nginx directives included in the server block (the rules
  // `mirel-publish server-config` writes, say); empty for none.
  explicit NginxServer(std::filesystem::path documentRoot, std::filesystem::path serverRules = {});
  NginxServer(std::filesystem::path documentRoot, Options options);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  uint16_t port() const { return port_; }
  std::string baseUrl() const;  // "http://127.0.0.1:<port>" or "https://…"

  // Requests finished so far, oldest first.
  std::vector<AccessLogEntry> accessLog() const;
  std::string accessLogText() const;
  void clearAccessLog();

  // Number of logged requests whose URI contains `part`.
  size_t requestCount(const std::string& part) const;

 private:
  bool startOnce();
  void stop();

  std::filesystem::path documentRoot_;
  Options options_;
  std::filesystem::path prefix_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace mirel::test

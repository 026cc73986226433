// Varnish on 127.0.0.1 in front of an origin on 127.0.0.1, as a CDN's edge stands before a
// studio's server: for end-to-end tests and benchmarks of players behind a caching edge. Each
// instance has its own working folder and port and runs in the foreground (varnishd -F),
// stopped by the destructor; the package's system service is never used.
//
//   NginxServer origin(www, rules);
//   VarnishServer edge(origin.port(), "varnish.vcl");     // or no file: Varnish's own rules
//   std::string url = edge.baseUrl() + "/live";
//   VarnishStats stats = edge.stats();
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace mirel::test {

struct VarnishStats {
  uint64_t clientRequests = 0;   // requests the edge answered
  uint64_t backendRequests = 0;  // requests it sent to the origin
  uint64_t cacheHits = 0;
  uint64_t cacheMisses = 0;
  uint64_t bodyBytes = 0;  // body bytes it sent to clients
};

class VarnishServer {
 public:
  // Starts varnishd with the VCL file `vcl` (its backend must be the origin), or with
  // Varnish's built-in rules in front of 127.0.0.1:`originPort` when `vcl` is empty, and
  // waits until it accepts connections. Throws std::runtime_error with its log when it fails.
  explicit VarnishServer(uint16_t originPort, const std::filesystem::path& vcl = {});
  ~VarnishServer();
  VarnishServer(const VarnishServer&) = delete;
  VarnishServer& operator=(const VarnishServer&) = delete;

  uint16_t port() const { return port_; }
  std::string baseUrl() const;
  // The edge's counters (varnishstat) so far.
  VarnishStats stats() const;

 private:
  bool startOnce(uint16_t originPort, bool ownRules);
  void stop();

  std::filesystem::path prefix_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace mirel::test

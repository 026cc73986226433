/*
 * Runs a varnishd process on a loopback port for the lifetime of a VarnishServer object. The
 * constructor prepares a folder and starts the process, with retries, until it accepts
 * connections. stats() then runs varnishstat on the same work folder to read the counters. The
 * destructor stops the process before it deletes the folder that process works in.
 */
#include "support/varnish_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/child_process.h"
#include "support/file_text.h"
#include "support/nginx_server.h"

namespace mirel::test {
namespace {

// Falls back to the bare name when the full path is not executable.
const char* programPath(const char* name, const char* debianPath) {
  return access(debianPath, X_OK) == 0 ? debianPath : name;
}

}  // namespace

// An empty `vcl` makes varnishd forward to `originPort`. With a file, `originPort` goes unused, so
// the file has to name its own backend.
VarnishServer::VarnishServer(uint16_t originPort, const std::filesystem::path& vcl) {
  prefix_ = makeServerFolder("varnish");
  // Varnish reads its folder and the VCL as its own unprivileged users.
  ::chmod(prefix_.c_str(), 0755);
  if (!vcl.empty()) {
    std::filesystem::copy_file(vcl, prefix_ / "edge.vcl");
    ::chmod((prefix_ / "edge.vcl").c_str(), 0644);
  }
  startWithRetries([&] { return startOnce(originPort, !vcl.empty()); }, prefix_,
                   prefix_ / "varnish.log", "varnishd did not start (is varnish installed?)");
}

VarnishServer::~VarnishServer() {
  stop();
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(prefix_, ignored);
}

bool VarnishServer::startOnce(uint16_t originPort, bool ownRules) {
  // Picked anew for each attempt, as another process may take a free port before varnishd binds
  // it.
  port_ = pickFreePort();
  // -F keeps varnishd in the foreground, so pid_ stays the process that stop() has to end.
  std::vector<std::string> args = {
      "varnishd", "-F", "-n", (prefix_ / "work").string(), "-a",
      "127.0.0.1:" + std::to_string(port_), "-s", "malloc,512m",
      // Management on loopback only, and no thread pool larger than a test needs.
      "-T", "127.0.0.1:0", "-p", "thread_pool_min=20"};
  if (ownRules) {
    args.insert(args.end(), {"-f", (prefix_ / "edge.vcl").string()});
  } else {
    args.insert(args.end(), {"-b", "127.0.0.1:" + std::to_string(originPort)});
  }
  pid_ = spawnServer(std::move(args), "/usr/sbin/varnishd", prefix_ / "varnish.log", true);
  if (pid_ < 0) throw std::runtime_error("cannot start varnishd (is varnish installed?)");

  // The VCL is compiled first, which takes a second or two.
  return waitUntilAccepting(pid_, port_, std::chrono::seconds(30), std::chrono::milliseconds(20));
}

void VarnishServer::stop() { stopServerProcess(pid_, std::chrono::seconds(10)); }

std::string VarnishServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

VarnishStats VarnishServer::stats() const {
  ProgramResult result = runProgram({programPath("varnishstat", "/usr/bin/varnishstat"), "-1", "-n",
                                     (prefix_ / "work").string()});
  if (result.exitCode != 0) throw std::runtime_error("varnishstat failed: " + result.err);
  VarnishStats stats;
  std::istringstream lines(result.out);
  std::string name;
  uint64_t value = 0;
  std::string rest;
  // A line "MAIN.cache_hit 42 0.50 Cache hits" gives the name, 42 and a rest that is dropped.
  // Reading ends at the first line without a number in second place.
  while (lines >> name >> value && std::getline(lines, rest)) {
    if (name == "MAIN.client_req") stats.clientRequests = value;
    if (name == "MAIN.backend_req") stats.backendRequests = value;
    if (name == "MAIN.cache_hit") stats.cacheHits = value;
    if (name == "MAIN.cache_miss") stats.cacheMisses = value;
    if (name == "MAIN.s_resp_bodybytes") stats.bodyBytes = value;
  }
  return stats;
}

}  // namespace mirel::test

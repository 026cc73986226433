// mirel-update through a real caching edge: Varnish in front of nginx on 127.0.0.1, both
// with the rules `mirel-publish server-config` writes (and once with Varnish's own rules), as
// a CDN's edge stands before a studio's server.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "support/child_process.h"
#include "support/nginx_server.h"
#include "support/random_bytes.h"
#include "support/scratch_folder.h"
#include "support/varnish_server.h"
#include "updater/e2e_support.h"

namespace mirel::test {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBigSize = 2 << 20;

std::vector<ReleaseFile> release(const std::string& big, const std::string& tag) {
  return {
      {"data/big.pak", big}, {"data/small.txt", "small " + tag}, {"readme.txt", "readme " + tag}};
}

std::string edited(std::string content, uint64_t seed) {
  content.replace(content.size() / 3, 200, randomBytes(200, seed));
  return content;
}

class EdgeEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(www_);
    studio_ = std::make_unique<Studio>(work_.path() / "keys");
  }

  // Origin and edge with the written rules; with `edgeRules` false Varnish keeps its own.
  void start(bool edgeRules = true, bool originRules = true) {
    writeServerConfig(1);
    origin_ = std::make_unique<NginxServer>(
        www_, originRules ? config_ / "nginx-channel.conf" : fs::path());
    writeServerConfig(origin_->port());
    edge_ = std::make_unique<VarnishServer>(origin_->port(),
                                            edgeRules ? config_ / "varnish.vcl" : fs::path());
  }

  void writeServerConfig(uint16_t originPort) {
    ProgramResult result = runProgram({programPath("mirel-publish").string(), "server-config",
                                       "--out", config_.string(), "--channel-path", "/live",
                                       "--origin", "127.0.0.1:" + std::to_string(originPort)});
    ASSERT_EQ(result.exitCode, 0) << result.err;
  }

  // nginx's validators (Last-Modified, ETag) count whole seconds: a manifest of the same size
  // published within the second of the one before would look unchanged to the edge.
  void publish(const std::vector<ReleaseFile>& files, const std::string& version) {
    while (std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) <=
           lastPublish_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    studio_->publish(www_ / "live", files, version, work_.path() / "scratch");
    lastPublish_ = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  }

  std::vector<std::string> updater(const fs::path& install, uint64_t bandwidth = 0) const {
    std::vector<std::string> argv = {programPath("mirel-update").string(),
                                     "--channel",
                                     edge_->baseUrl() + "/live",
                                     "--dir",
                                     install.string(),
                                     "--key",
                                     studio_->publicKeyHex()};
    if (bandwidth) argv.insert(argv.end(), {"--bandwidth", std::to_string(bandwidth)});
    return argv;
  }

  uint64_t originObjectRequests() const {
    size_t count = 0;
    for (const AccessLogEntry& entry : origin_->accessLog())
      count += entry.uri.find("/objects/") != std::string::npos;
    return count;
  }

  std::string viaEdge(const std::string& path) const {
    return runProgram(
               {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", edge_->baseUrl() + path})
        .out;
  }

  ScratchFolder work_{"edge-e2e"};
  fs::path www_ = work_.path() / "www";
  fs::path config_ = work_.path() / "server-config";
  std::unique_ptr<Studio> studio_;
  std::chrono::sys_seconds lastPublish_{};
  std::unique_ptr<NginxServer> origin_;
  std::unique_ptr<VarnishServer> edge_;
};

TEST_F(EdgeEndToEnd, InstallsAndSmallUpdatesLeaveTheOriginOncePerObject) {
  const std::string first = randomBytes(kBigSize, 1);
  publish(release(first, "1"), "1.0");
  start();
  // A full installation, then a second player's: the edge answers the second alone.
  ASSERT_EQ(runProgram(updater(work_.path() / "p1")).exitCode, 0);
  ASSERT_TRUE(installationMatches(work_.path() / "p1", release(first, "1"), "live", "1.0"));
  const uint64_t objectsFromOrigin = originObjectRequests();
  EXPECT_GT(objectsFromOrigin, 0u);
  ASSERT_EQ(runProgram(updater(work_.path() / "p2")).exitCode, 0);
  EXPECT_EQ(originObjectRequests(), objectsFromOrigin) << origin_->accessLogText();
  // The manifest is asked again each time, and the origin answers that it is unchanged.
  size_t revalidated = 0;
  for (const AccessLogEntry& entry : origin_->accessLog())
    revalidated += entry.uri == "/live/release.json" && entry.status == 304;
  EXPECT_EQ(revalidated, 1u) << origin_->accessLogText();
  // What an interrupted publish left is not served.
  writeFile(www_ / "live" / "release.json.old", "old");
  EXPECT_EQ(viaEdge("/live/release.json.old"), "404");

  // A small change: the player gets little more than the changed chunks. Its byte ranges of
  // the new object make the edge fetch that object whole, once, and serve every later
  // player's ranges from it.
  const std::string second = edited(first, 7);
  publish(release(second, "2"), "2.0");
  origin_->clearAccessLog();
  const VarnishStats before = edge_->stats();
  ASSERT_EQ(runProgram(updater(work_.path() / "p1")).exitCode, 0);
  ASSERT_TRUE(installationMatches(work_.path() / "p1", release(second, "2"), "live", "2.0"));
  EXPECT_LE(origin_->requestCount(sha256Hex(second)), 1u) << origin_->accessLogText();
  EXPECT_LT(edge_->stats().bodyBytes - before.bodyBytes, kBigSize / 4);
  const size_t originRequests = origin_->accessLog().size();
  ASSERT_EQ(runProgram(updater(work_.path() / "p2")).exitCode, 0);
  ASSERT_TRUE(installationMatches(work_.path() / "p2", release(second, "2"), "live", "2.0"));
  size_t objectsAgain = 0;
  const std::vector<AccessLogEntry> log = origin_->accessLog();
  for (size_t i = originRequests; i < log.size(); ++i)
    objectsAgain += log[i].uri.find("/objects/") != std::string::npos;
  EXPECT_EQ(objectsAgain, 0u) << origin_->accessLogText();
}

TEST_F(EdgeEndToEnd, AnInterruptedDownloadContinuesWithARangeThroughTheEdge) {
  const std::string big = randomBytes(kBigSize, 2);
  publish(release(big, "1"), "1.0");
  start();
  const fs::path install = work_.path() / "p";
  ChildProcess slow(updater(install, 200000));
  const fs::path staged = install / "update-staging" / "data" / "big.pak";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline &&
         (!fs::exists(staged) || fs::file_size(staged) < 300000)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  slow.kill(SIGKILL);
  slow.wait();
  ASSERT_TRUE(fs::exists(staged));
  const uint64_t kept = fs::file_size(staged);
  ASSERT_LT(kept, kBigSize);
  const VarnishStats before = edge_->stats();
  ASSERT_EQ(runProgram(updater(install)).exitCode, 0);
  EXPECT_TRUE(installationMatches(install, release(big, "1"), "live", "1.0"));
  // Only the rest crossed the edge.
  EXPECT_LE(edge_->stats().bodyBytes - before.bodyBytes, kBigSize - kept + 4096);
}

// A publish while players are fetching: each ends with the release it began with (its
// objects stay), and the next run brings the new one.
TEST_F(EdgeEndToEnd, APublishWhilePlayersAreMidUpdateNeverMixesReleases) {
  const std::string first = randomBytes(kBigSize, 3);
  publish(release(first, "1"), "1.0");
  start();
  std::vector<std::unique_ptr<ChildProcess>> players;
  for (int i = 0; i < 3; ++i)
    players.push_back(
        std::make_unique<ChildProcess>(updater(work_.path() / ("p" + std::to_string(i)), 1500000)));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string second = edited(first, 9);
  publish(release(second, "2"), "2.0");
  for (size_t i = 0; i < players.size(); ++i) {
    SCOPED_TRACE(i);
    ProgramResult result = players[i]->wait();
    const fs::path install = work_.path() / ("p" + std::to_string(i));
    if (result.exitCode == 0) {
      const bool one = installationMatches(install, release(first, "1"), "live", "1.0");
      const bool two = installationMatches(install, release(second, "2"), "live", "2.0");
      EXPECT_TRUE(one || two) << result.out;
    } else {
      EXPECT_FALSE(fs::exists(install / "installed.json")) << "a failed first run records nothing";
    }
    ASSERT_EQ(runProgram(updater(install)).exitCode, 0);
    EXPECT_TRUE(installationMatches(install, release(second, "2"), "live", "2.0"));
  }
}

// An edge with Varnish's own rules keeps the manifest it saw for two minutes. After a
// publish it serves the old manifest beside the new signature; the run asks once more past
// the cache and installs the new release.
TEST_F(EdgeEndToEnd, AStaleManifestAtAnEdgeWithItsOwnRulesIsFetchedAgainPastIt) {
  for (bool edgeRules : {false, true}) {
    SCOPED_TRACE(edgeRules ? "the written rules" : "Varnish's own rules");
    fs::remove_all(www_);
    fs::create_directories(www_);
    publish(release(randomBytes(300000, 4), "1"), "1.0");
    start(edgeRules, edgeRules);
    ASSERT_EQ(viaEdge("/live/release.json"), "200");  // now held by the edge
    const std::vector<ReleaseFile> second = release(randomBytes(300000, 5), "2");
    publish(second, "2.0");
    const fs::path install = work_.path() / (edgeRules ? "with-rules" : "own-rules");
    ProgramResult result = runProgram(updater(install));
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_TRUE(installationMatches(install, second, "live", "2.0"));
    edge_.reset();
    origin_.reset();
  }
}

}  // namespace
}  // namespace mirel::test

// mirel-publish and mirel-update with chunk indexes, end to end on nginx: a small change to a
// large file fetches little, and a kill in the middle of a rebuild is followed by a correct
// run that continues it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "support/child_process.h"
#include "support/nginx_server.h"
#include "support/scratch_folder.h"
#include "updater/e2e_support.h"

namespace mirel::test {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBigSize = 3 << 20;

// The readme carries the first eight hex digits of the big file's hash, so it changes along with
// it and an update has a small file to fetch too.
std::vector<ReleaseFile> release(const std::string& big) {
  return {{"data/big.pak", big}, {"readme.txt", "readme " + sha256Hex(big).substr(0, 8)}};
}

// `base` with `count` regions of 300 bytes replaced, spread over the file.
std::string edited(const std::string& base, size_t count, uint64_t seed) {
  std::string result = base;
  for (size_t i = 0; i < count; ++i) {
    // Divides the file into `count` equal parts and edits 1000 bytes into each: three edits in 3
    // MiB begin at 1000, 1049576 and 2098152. Parts of at least 1300 bytes keep the last edit
    // inside the file, so the length stays the same.
    const size_t at = (base.size() / count) * i + 1000;
    result.replace(at, 300, randomBytes(300, seed + i));
  }
  return result;
}

// Requests for all of the object of `content` (ranges of it are how chunks come).
size_t wholeRequests(const NginxServer& server, const std::string& content) {
  size_t count = 0;
  // An object is recognised by the SHA-256 of its content in the URI; an entry with a range adds
  // nothing.
  for (const AccessLogEntry& entry : server.accessLog())
    count += entry.uri.find(sha256Hex(content)) != std::string::npos && entry.range.empty();
  return count;
}

class ChunkedUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work_.path() / "www");
    studio_ = std::make_unique<Studio>(work_.path() / "keys");
  }

  void publish(const std::vector<ReleaseFile>& files, const std::string& version) {
    studio_->publish(work_.path() / "www" / "live", files, version, work_.path() / "scratch");
  }

  // The runs of a test share one install folder, so the second updates what the first installed.
  // `slow` limits the rate to 300000 bytes per second, which leaves time to kill the run.
  std::vector<std::string> updaterArgs(const std::string& url, bool slow) const {
    std::vector<std::string> argv = updaterCommand(
        {"--channel", url + "/live", "--dir", install_.string(), "--key", studio_->publicKeyHex()});
    if (slow) {
      argv.push_back("--bandwidth");
      argv.push_back("300000");
    }
    return argv;
  }

  ScratchFolder work_{"chunked-e2e"};
  fs::path install_ = work_.path() / "install";
  std::unique_ptr<Studio> studio_;
};

TEST_F(ChunkedUpdateTest, SmallChangeToALargeFileFetchesOnlyItsChunks) {
  const std::string first = randomBytes(kBigSize, 1);
  publish(release(first), "1.0.0");
  NginxServer server(work_.path() / "www");
  const ProgramResult installed = runProgram(updaterArgs(server.baseUrl(), false));
  ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;

  const std::string second = edited(first, 3, 100);
  publish(release(second), "2.0.0");
  server.clearAccessLog();
  ProgramResult result = runProgram(updaterArgs(server.baseUrl(), false));
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  ASSERT_TRUE(installationMatches(install_, release(second), "live", "2.0.0"));
  EXPECT_EQ(wholeRequests(server, second), 0u) << server.accessLogText();
  uint64_t sent = 0;
  for (const AccessLogEntry& entry : server.accessLog()) sent += entry.bytesSent;
  // The sum has no filter on the URI, so whatever else the run fetched counts too: together it
  // must stay below 629145 of 3145728 bytes.
  EXPECT_LT(sent, kBigSize / 5) << server.accessLogText();
}

TEST_F(ChunkedUpdateTest, KillDuringARebuildIsFollowedByACorrectRunThatContinuesIt) {
  const std::string first = randomBytes(kBigSize, 2);
  publish(release(first), "1.0.0");
  NginxServer server(work_.path() / "www");
  const ProgramResult installed = runProgram(updaterArgs(server.baseUrl(), false));
  ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;

  // Twelve changed places: some 1.5 MB of chunks, several seconds at the limited rate.
  const std::string second = edited(first, 12, 200);
  publish(release(second), "2.0.0");
  ChildProcess child(updaterArgs(server.baseUrl(), true));
  // Stops waiting once the staged path has appeared four times in the output, which puts the kill
  // inside the rebuild. A done line ends the wait as well, so a run that finished too early fails
  // at the next check instead of using up the 30 seconds.
  child.waitForOutput(
      [](std::string_view out) {
        size_t seen = 0;
        for (size_t at = out.find("update-staging/data/big.pak"); at != std::string_view::npos;
             at = out.find("update-staging/data/big.pak", at + 1)) {
          ++seen;
        }
        return seen >= 4 || out.find("\ndone\t") != std::string_view::npos;
      },
      std::chrono::seconds(30));
  ASSERT_TRUE(child.running()) << "the run ended before the kill";
  // SIGKILL cannot be caught, so the updater gets no chance to tidy up. wait() comes before the
  // files are read, so that the process is gone and the staged file no longer grows.
  child.kill(SIGKILL);
  child.wait();
  const fs::path staged = install_ / "update-staging/data/big.pak";
  ASSERT_TRUE(fs::exists(staged));
  const uint64_t kept = fs::file_size(staged);
  // Compares the staged bytes with the same number of leading bytes of the new release, so old
  // content or a gap in the staged file would show.
  EXPECT_EQ(second.compare(0, kept, readFile(staged)), 0) << "only new content is staged";

  server.clearAccessLog();
  ProgramResult next = runProgram(updaterArgs(server.baseUrl(), false));
  ASSERT_EQ(next.exitCode, 0) << next.out << next.err;
  ASSERT_TRUE(installationMatches(install_, release(second), "live", "2.0.0"));
  EXPECT_FALSE(fs::exists(install_ / "update-staging"));
  EXPECT_EQ(wholeRequests(server, second), 0u) << "continued by chunks, not by the whole object";
}

}  // namespace
}  // namespace mirel::test

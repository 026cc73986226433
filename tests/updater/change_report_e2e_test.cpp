// The change report of mirel-publish against what mirel-update really fetches from nginx: a
// player on the previous release downloads the bytes and requests the report promised.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/nginx_server.h"
#include "support/random_bytes.h"
#include "support/scratch_folder.h"
#include "updater/e2e_support.h"

namespace mirel::test {
namespace {

namespace fs = std::filesystem;

// Publisher, web root and player installation share one scratch folder. Releases go to www/live,
// which nginx serves from www; the keys, the source trees and the installation lie outside www, so
// the server does not offer them.
class ChangeReportEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { studio_ = std::make_unique<Studio>(work_.path() / "keys"); }

  // Runs the real mirel-publish and returns the JSON it prints on standard output. A nonzero exit
  // code is recorded without stopping; if the output is then no JSON, the parse throws and ends
  // the test.
  nlohmann::json publish(const std::vector<ReleaseFile>& files, const std::string& version,
                         std::vector<std::string> extra = {}) {
    const fs::path source = work_.path() / ("source-" + version);
    // Version 2.0 is published twice from the same folder, as a dry run and then for real;
    // emptying it first keeps leftovers of an earlier call out of the release.
    fs::remove_all(source);
    writeTree(source, files);
    std::vector<std::string> argv = {programPath("mirel-publish").string(),
                                     "release",
                                     "--key",
                                     studio_->secretKeyPath().string(),
                                     "--source",
                                     source.string(),
                                     "--out",
                                     channel_.string(),
                                     "--channel",
                                     "live",
                                     "--version",
                                     version,
                                     "--json"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ProgramResult result = runProgram(argv);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return nlohmann::json::parse(result.out);
  }

  ProgramResult update(const NginxServer& server) {
    return runProgram({programPath("mirel-update").string(), "--channel",
                       server.baseUrl() + "/live", "--dir", install_.string(), "--key",
                       studio_->publicKeyHex()});
  }

  // Must stay the first member: the two paths below are built from it, and it is destroyed last,
  // after the studio whose keys lie in it.
  ScratchFolder work_{"change-report-e2e"};
  fs::path channel_ = work_.path() / "www" / "live";
  fs::path install_ = work_.path() / "install";
  std::unique_ptr<Studio> studio_;
};

// Replaces three stretches of 300 bytes and keeps the length, so the rest stays at its offset. For
// 3 MiB (3145728 bytes) they begin at 4000, 1572864 and 3136728. The text must be at least 9000
// bytes long, or the subtraction wraps around and replace() throws.
std::string editedInPlace(std::string text, uint64_t seed) {
  for (size_t at : {size_t{4000}, text.size() / 2, text.size() - 9000})
    text.replace(at, 300, randomBytes(300, seed++));
  return text;
}

TEST_F(ChangeReportEndToEnd, APlayerOnThePreviousReleaseFetchesWhatTheReportSays) {
  const std::string inPlace = randomBytes(3 << 20, 1);
  const std::string inserted = randomBytes(2 << 20, 2);
  const std::string grown = randomBytes(100 << 10, 3);
  const std::vector<ReleaseFile> first = {
      {"data/inplace.pak", inPlace}, {"data/inserted.pak", inserted},
      {"data/grown.bin", grown},     {"data/replaced.pak", randomBytes(1 << 20, 4)},
      {"readme.txt", "first"},       {"old.txt", "going"},
      {"same.txt", "staying"},
  };
  // Five files change, each in its own way, one arrives, one goes and one stays. The insertion
  // moves the second mebibyte by 5000 bytes, so its old data can be found again by content but not
  // by offset.
  const std::vector<ReleaseFile> second = {
      {"data/inplace.pak", editedInPlace(inPlace, 10)},
      {"data/inserted.pak",
       inserted.substr(0, 1 << 20) + randomBytes(5000, 20) + inserted.substr(1 << 20)},
      {"data/grown.bin", grown + randomBytes(500 << 10, 30)},
      {"data/replaced.pak", randomBytes(1 << 20, 40)},
      {"readme.txt", "second"},
      {"new.txt", "arriving"},
      {"same.txt", "staying"},
  };
  nlohmann::json firstReport = publish(first, "1.0");
  EXPECT_TRUE(firstReport["previousVersion"].is_null());
  EXPECT_EQ(firstReport["files"]["added"]["files"], 7);
  NginxServer server(work_.path() / "www");
  server.clearAccessLog();
  ASSERT_EQ(update(server).exitCode, 0);
  uint64_t firstBytes = 0;
  for (const AccessLogEntry& entry : server.accessLog()) {
    // Requests outside /objects/ are left out, since the report's byte figure counts objects
    // alone.
    if (entry.uri.find("/objects/") != std::string::npos) firstBytes += entry.bytesSent;
  }
  EXPECT_EQ(firstReport["newPlayer"]["bytes"], firstBytes);

  // A dry run promises what the real publish then reports.
  nlohmann::json dry = publish(second, "2.0", {"--dry-run"});
  // Has to follow the dry run: with 2.0 already in the channel, a dry run would no longer have 1.0
  // as its previous release.
  nlohmann::json report = publish(second, "2.0");
  EXPECT_TRUE(dry["dryRun"].get<bool>());
  for (const char* part :
       {"files", "newObjects", "newChunks", "previousPlayer", "newPlayer", "changes"}) {
    EXPECT_EQ(dry[part], report[part]) << part;
  }
  EXPECT_EQ(report["previousVersion"], "1.0");
  EXPECT_EQ(report["files"]["added"]["files"], 1);
  EXPECT_EQ(report["files"]["changed"]["files"], 5);
  EXPECT_EQ(report["files"]["removed"]["files"], 1);
  EXPECT_EQ(report["files"]["unchanged"]["files"], 1);
  std::map<std::string, nlohmann::json> changes;
  for (const nlohmann::json& change : report["changes"]) changes[change["path"]] = change;
  EXPECT_TRUE(changes["data/inplace.pak"]["byChunks"].get<bool>());
  EXPECT_TRUE(changes["data/inserted.pak"]["byChunks"].get<bool>());
  EXPECT_TRUE(changes["data/grown.bin"]["byChunks"].get<bool>())
      << "the old copy, too small for an index, is cut";
  EXPECT_FALSE(changes["data/replaced.pak"]["byChunks"].get<bool>())
      << "no chunk in common: fetched whole";
  EXPECT_EQ(changes["data/replaced.pak"]["download"]["requests"], 2)
      << "the index, then the object";
  EXPECT_EQ(changes["old.txt"]["change"], "removed");

  // Drops the requests of the first installation, so the log holds just the update from 1.0 to
  // 2.0.
  server.clearAccessLog();
  ProgramResult updated = update(server);
  ASSERT_EQ(updated.exitCode, 0) << updated.out << updated.err;
  ASSERT_TRUE(installationMatches(install_, second, "live", "2.0"));
  uint64_t bytes = 0;
  uint64_t requests = 0;
  for (const AccessLogEntry& entry : server.accessLog()) {
    if (entry.uri.find("/objects/") == std::string::npos) continue;
    bytes += entry.bytesSent;
    ++requests;
  }
  // The figures must match exactly, so even one repeated or additional object request would fail
  // here.
  EXPECT_EQ(report["previousPlayer"]["bytes"], bytes) << server.accessLogText();
  EXPECT_EQ(report["previousPlayer"]["requests"], requests) << server.accessLogText();
}

}  // namespace
}  // namespace mirel::test

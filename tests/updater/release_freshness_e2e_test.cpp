// The real mirel-update against nginx: a replayed older manifest and a manifest of another
// channel, both signed with the studio's key, are refused until the user asks for them.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "engine/release/manifest.h"
#include "support/nginx_server.h"
#include "support/scratch_folder.h"
#include "updater/e2e_support.h"

namespace mirel::test {
namespace {

namespace fs = std::filesystem;

const std::vector<ReleaseFile> kOld = {{"readme.txt", "Velmora 1.0\n"},
                                       {"data/a.pak", randomBytes(20000, 1)}};
const std::vector<ReleaseFile> kNew = {{"readme.txt", "Velmora 2.0\n"},
                                       {"data/a.pak", randomBytes(20000, 2)}};

class ReleaseFreshnessEndToEnd : public ::testing::Test {
 protected:
  ScratchFolder work{"freshness-e2e"};
  fs::path www = [this] {
    fs::create_directories(work.path() / "www");
    return work.path() / "www";
  }();
  fs::path install = work.path() / "install";
  Studio studio{work.path() / "keys"};
  NginxServer server{www};

  void publish(const std::string& folder, const std::vector<ReleaseFile>& files,
               const std::string& version, const std::string& channelName) {
    studio.publish(www / folder, files, version, work.path() / "scratch", channelName);
  }

  // The status word and the last error of one run.
  struct Run {
    int exitCode;
    std::string status;
    std::string error;
  };
  Run update(const std::string& folder, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--channel", server.baseUrl() + "/" + folder,
                                     "--dir",     install.string(),
                                     "--key",     studio.publicKeyHex()};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProgramResult result = runUpdater(args);
    const UpdaterOutput output = parseUpdaterOutput(result.out);
    return {result.exitCode, output.status, output.lastMessage("error")};
  }
};

// An old manifest replayed by a server (or a mirror left behind) does not roll the installation
// back; the user may ask for it explicitly.
TEST_F(ReleaseFreshnessEndToEnd, OlderManifestIsRefusedUntilAllowed) {
  publish("live", kOld, "1.0.0", "live");
  const std::string oldManifest = readFile(www / "live" / "release.json");
  const std::string oldSignature = readFile(www / "live" / "release.json.sig");
  // "generatedUtc" counts whole seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  publish("live", kNew, "2.0.0", "live");
  ASSERT_LT(engine::parseReleaseManifest(oldManifest).generatedUtc,
            engine::parseReleaseManifest(readFile(www / "live" / "release.json")).generatedUtc);
  ASSERT_EQ(update("live").exitCode, 0);
  ASSERT_TRUE(installationMatches(install, kNew, "live", "2.0.0"));

  writeFile(www / "live" / "release.json", oldManifest);
  writeFile(www / "live" / "release.json.sig", oldSignature);
  // "installed.json" knows the installed release too, so neither record alone opens the door.
  const std::string accepted = readFile(install / "accepted-release.json");
  const struct {
    const char* why;
    std::function<void()> damage;
  } rows[] = {
      {"both records as written", [] {}},
      {"accepted-release.json deleted", [&] { fs::remove(install / "accepted-release.json"); }},
      {"accepted-release.json damaged",
       [&] { writeFile(install / "accepted-release.json", "{\"chan"); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    writeFile(install / "accepted-release.json", accepted);
    row.damage();
    const Run refused = update("live");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.status, "failed");
    EXPECT_NE(refused.error.find("älteres Release"), std::string::npos) << refused.error;
    EXPECT_TRUE(installationMatches(install, kNew, "live", "2.0.0"));
  }

  const Run allowed = update("live", {"--allow-downgrade"});
  EXPECT_EQ(allowed.exitCode, 0) << allowed.error;
  EXPECT_TRUE(installationMatches(install, kOld, "live", "1.0.0"));
}

// A manifest of another channel signed with the same key is no update of this installation,
// unless the user switches channels; after the switch, the old channel is the other one.
TEST_F(ReleaseFreshnessEndToEnd, OtherChannelIsRefusedUntilSwitched) {
  publish("live", kOld, "1.0.0", "live");
  publish("test", kNew, "2.0.0-test", "test");
  ASSERT_EQ(update("live").exitCode, 0);

  const Run refused = update("test");
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.error,
            "Der Server liefert den Kanal \"test\", installiert ist \"live\". Ein Kanalwechsel "
            "muss ausdrücklich erlaubt werden.");
  EXPECT_TRUE(installationMatches(install, kOld, "live", "1.0.0"));

  const Run switched = update("test", {"--switch-channel"});
  EXPECT_EQ(switched.exitCode, 0) << switched.error;
  EXPECT_TRUE(installationMatches(install, kNew, "test", "2.0.0-test"));
  EXPECT_EQ(update("live").exitCode, 1);
}

}  // namespace
}  // namespace mirel::test

// The feature slots as the launcher calls them: theme, crash reports and Steam through
// LauncherFeatures, with the data folders taken from the environment.
#include "launcher/app/feature_slots.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>

#include "platform/program_names.h"
#include "publisher/cli.h"
#include "publisher/keys.h"
#include "support/file_text.h"
#include "support/scratch_folder.h"
#include "support/test_environment.h"
#include "support/test_http_server.h"

namespace mirel::test {
namespace {

namespace fs = std::filesystem;
using launcher::FeatureContext;
using launcher::LauncherFeatures;

// Drives the launcher's theme, crash report and Steam slots through the function table, against
// real files and a local HTTP server. Each test gets a scratch folder that holds the UI assets,
// the data root and the published channel. The server reads that channel folder on every request,
// so whatever a test publishes can be fetched at once. The tests steer the slots through the
// shared context, whose settings start without the addresses they need, and check the event texts,
// the files left on disk and the requests the server saw.
class FeatureSlotsTest : public ::testing::Test {
 protected:
  // Before any server thread exists: the data folders lie below the test's folder.
  FeatureSlotsTest() { test::useDataRoot(folder_ / "config"); }

  void SetUp() override {
    launcher::fillLauncherFeatures(features_);
    // Each asset file holds its own name as text instead of image data.
    for (const char* name :
         {"vmq-logo.png", "bg-heroes-online.png", "bg-stadt.png", "bg-burg.png", "bg-cta.png"}) {
      writeFile(folder_ / "ui" / "assets" / name, name);
    }
    context_.uiRoot = folder_ / "ui";
  }

  ScratchFolder folder_{"launcher"};
  LauncherFeatures features_;
  FeatureContext context_;
  std::vector<std::string> events_;
  net::RunControl control_;
  // Declared last, so it is destroyed before the folder its handler reads. The leading slash must
  // be cut from the target: appending an absolute path to a std::filesystem path replaces the left
  // side, so "/a/b" would point outside the scratch folder, while "a/b" lands in channel/a/b.
  TestHttpServer server_{[this](const TestRequest& request) {
    if (request.target == "/upload") return respond(201, R"({"id":"r-1"})");
    fs::path file = folder_ / "channel" / request.target.substr(1);
    return fs::is_regular_file(file) ? serveContent(request, readFile(file)) : respond(404);
  }};
};

TEST_F(FeatureSlotsTest, EverySlotIsFilled) {
  // An empty slot converts to false; one expectation per feature shows which group has the gap.
  EXPECT_TRUE(features_.themeEventText && features_.reloadCachedTheme &&
              features_.refreshThemeOnWorker);
  EXPECT_TRUE(features_.crashPendingEventText && features_.crashConsent && features_.crashUpload &&
              features_.crashDismiss && features_.uploadCrashReportsAfterReady);
  EXPECT_TRUE(features_.steamAvailable && features_.steamPersonaName && features_.steamSignIn &&
              features_.steamLink && features_.steamShutdown);
}

TEST_F(FeatureSlotsTest, ThemeSlotsShowTheCachedThemeAndInstallARefresh) {
  features_.reloadCachedTheme(context_);
  EXPECT_NE(features_.themeEventText(context_).find(R"("themeVersion":"bundled")"),
            std::string::npos);
  EXPECT_FALSE(features_.refreshThemeOnWorker(context_, control_))
      << "no channel address: nothing to install";

  // The tool signs with the secret key from the file, while the context gets only the public half.
  publisher::SecretKey key = publisher::SecretKey::generate();
  writeFile(folder_ / "key", key.fileText());
  writeFile(folder_ / "logo.png", "LOGO");
  std::ostringstream out, err;
  // The output folder is the one the server handler reads, so the theme is online as soon as the
  // tool returns 0.
  ASSERT_EQ(publisher::runPublishTool({"theme", "--out", (folder_ / "channel").string(), "--key",
                                       (folder_ / "key").string(), "--theme-version", "9", "--logo",
                                       (folder_ / "logo.png").string()},
                                      out, err),
            0)
      << err.str();
  context_.settings.liveChannelUrl = server_.url("");
  context_.settings.publicKeyHex = key.publicKeyHex();
  std::function<void()> install = features_.refreshThemeOnWorker(context_, control_);
  // Must stop the test here, since calling an empty std::function below would throw.
  ASSERT_TRUE(install);
  EXPECT_NE(features_.themeEventText(context_).find(R"("themeVersion":"bundled")"),
            std::string::npos)
      << "the shown theme changes only when the task runs";
  install();
  std::string event = features_.themeEventText(context_);
  EXPECT_NE(event.find(R"("themeVersion":"9")"), std::string::npos) << event;
  // The installed theme is also kept below the data root, not just in memory.
  EXPECT_TRUE(fs::exists(folder_ / "config" / "mirel-launcher" / "theme" / "theme.json"));

  context_.demoMode = true;
  EXPECT_FALSE(features_.refreshThemeOnWorker(context_, control_)) << "demo mode: no network";
}

TEST_F(FeatureSlotsTest, CrashSlotsWorkInTheClientDataFolder) {
  fs::path report = folder_ / "config" / "mirel-client" / "crashes" / "r1";
  writeFile(report / "meta.json", R"({"buildId":"b"})");
  writeFile(report / "coreinfo.txt", "core");
  // The report already exists, so the fixed text comes from the unset address and not from an
  // empty folder.
  EXPECT_EQ(features_.crashPendingEventText(context_), launcher::kCrashPendingFixedText)
      << "no upload address";

  context_.settings.crashUploadUrl = server_.url("/upload");
  context_.username = "anna";
  EXPECT_NE(features_.crashPendingEventText(context_).find(R"("buildId":"b")"), std::string::npos);
  EXPECT_FALSE(features_.uploadCrashReportsAfterReady(context_, control_)) << "consent is ask";
  // The callback has run by the time the slot returns, which is why the events are counted right
  // after it without waiting.
  features_.crashUpload(
      context_, "", true, "always", [this](std::string event) { events_.push_back(event); },
      control_);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_NE(events_[0].find(R"("id":"r-1","ok":true)"), std::string::npos) << events_[0];
  // The account name in the upload comes from the context's username, set above.
  EXPECT_NE(server_.requests().at(0).body.find(R"("accountName":"anna")"), std::string::npos);
  EXPECT_TRUE(fs::exists(report / "uploaded.flag"));
  // The choice passed along with the upload is stored as the lasting consent.
  EXPECT_EQ(readFile(folder_ / "config" / "mirel-client" / "crash-consent.txt"), "always");

  // This report carries a minidump where the first had a coreinfo text. The first is already
  // flagged as uploaded, so the dismissal is checked on a fresh one.
  fs::path second = folder_ / "config" / "mirel-client" / "crashes" / "r2";
  writeFile(second / "meta.json", "{}");
  writeFile(second / "minidump.dmp", "MDMP");
  features_.crashDismiss(context_, "");
  EXPECT_TRUE(fs::exists(second / "discarded.flag"));
  features_.crashConsent(context_, "never");
  // Compared as a whole text, so key order counts too. By now both reports carry a flag, and the
  // list is empty.
  EXPECT_EQ(features_.crashPendingEventText(context_),
            R"({"consent":"never","reports":[],"type":"crash.pending"})");
}

TEST_F(FeatureSlotsTest, SteamSlotsWithoutTheLibrary) {
  EXPECT_FALSE(features_.steamAvailable());
  EXPECT_EQ(features_.steamPersonaName(), "");
  // The sign-in gets a working server address, so its failure can't be blamed on the network.
  launcher::AuthResult signIn = features_.steamSignIn(server_.url(""));
  EXPECT_FALSE(signIn.ok());
  EXPECT_EQ(signIn.code, "steam_login_failed");
  EXPECT_EQ(signIn.message, std::string(platform::kSteamLibrary) + " fehlt");
  launcher::AuthResult link = features_.steamLink(server_.url(""), "anna", "pw", "");
  EXPECT_FALSE(link.ok());
  EXPECT_EQ(link.code, "steam_link_failed");
  EXPECT_EQ(link.message, std::string(platform::kSteamLibrary) + " fehlt");
  // Shutdown has to be harmless even though no sign-in or link succeeded before it.
  features_.steamShutdown();
  // Both calls failed before sending anything, so the name and password given to the link never
  // left the launcher.
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace mirel::test

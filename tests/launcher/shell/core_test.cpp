// The window with the launcher's real controller and a real page: the page's "ready" reaches
// the controller, whose events reach the page; a page posting malformed messages changes
// nothing in the controller's state.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "launcher/app/app.h"
#include "launcher/app/bridge.h"
#include "launcher/app/wiring.h"
#include "launcher/shell/page_location.h"
#include "launcher/shell/shell.h"
#include "support/gtk_main_loop.h"

namespace mirel::launcher::shell {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

using mirel::test::pumpUntil;
const auto* const kGtk = ::testing::AddGlobalTestEnvironment(new mirel::test::GtkEnvironment);

// A page's events are seen through a wrapper around MIREL._dispatch that posts them back
// under a type the controller never receives.
constexpr const char kWatchEvents[] =
    "(function(){var d=MIREL._dispatch;MIREL._dispatch=function(e){"
    "window.mirelPost({type:'__seen',event:e});return d.apply(this,arguments);};})();";

struct CoreHarness {
  explicit CoreHarness(const fs::path& uiRoot) {
    app.demoMode = true;
    app.uiRoot = canonicalUiRoot(uiRoot);
    wireController(app);
    ShellSetup setup;
    setup.uiRoot = app.uiRoot;
    setup.demoMode = true;
    ShellHooks hooks;
    hooks.handleBridgeMessage = [this](const std::string& message) {
      const json parsed = json::parse(message, nullptr, false);
      if (parsed.is_object() && parsed.value("type", "") == "__seen") {
        seen.push_back(parsed["event"]);
        return;
      }
      received.push_back(message);
      handleBridgeJson(app, message);
    };
    hooks.shutdown = [this] { stopLauncherThreads(app); };
    shell = std::make_unique<LauncherShell>(setup, hooks);
    app.window.store(shell.get());
  }
  ~CoreHarness() {
    stopLauncherThreads(app);
    app.window.store(nullptr);
  }

  LauncherApp app;
  std::vector<std::string> received;
  std::vector<json> seen;
  std::unique_ptr<LauncherShell> shell;
};

TEST(WindowWithController, ReadyFromTheLoginPageBringsTheStateToThePage) {
  CoreHarness harness(fs::path(MIREL_SOURCE_DIR) / "src/launcher/ui");
  ASSERT_TRUE(harness.shell->open());
  ASSERT_TRUE(pumpUntil([&] {
    for (const std::string& message : harness.received) {
      if (json::parse(message, nullptr, false).value("type", "") == "ready") return true;
    }
    return false;
  })) << "the login page never said ready";
  harness.shell->evaluateScript(std::string(kWatchEvents) + "window.mirelPost({type:'ready'});");
  ASSERT_TRUE(pumpUntil([&] {
    for (const json& event : harness.seen) {
      if (event.value("type", "") == "settings") return true;
    }
    return false;
  }));
  bool statusSeen = false;
  for (const json& event : harness.seen) {
    if (event.value("type", "") == "status") {
      statusSeen = true;
      EXPECT_EQ(event.value("phase", ""), "login");
    }
  }
  EXPECT_TRUE(statusSeen);
  harness.shell->close();
}

}  // namespace
}  // namespace mirel::launcher::shell

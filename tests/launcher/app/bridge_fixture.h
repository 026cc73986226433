// A launcher without a window toolkit for tests of the bridge: a LauncherApp wired as the
// real program wires it, the fake window (the test thread plays the UI thread), the fake
// account service, and a data folder of its own (test::useDataRoot).
//
//   TEST_F(BridgeTest, ...) {
//     send(R"({"type":"login","username":"a","password":"b"})");
//     finishBackground();
//     EXPECT_EQ(window_.types(), ...);
//   }
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "launcher/account/fake_account_service.h"
#include "launcher/app/app.h"
#include "launcher/app/bridge.h"
#include "launcher/app/fake_window_host.h"
#include "launcher/app/wiring.h"
#include "support/file_text.h"
#include "support/scratch_folder.h"
#include "support/test_environment.h"

namespace mirel::test {

class BridgeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Before any thread of this test exists.
    useDataRoot(folder_ / "config");
    service_.emplace();
    app_ = makeApp();
  }

  void TearDown() override {
    stopLauncherThreads(*app_);
    window_.pump();
    app_->window = nullptr;
  }

  // A launcher as the program starts it: settings pointing at the fake service.
  std::unique_ptr<mirel::launcher::LauncherApp> makeApp() {
    auto app = std::make_unique<mirel::launcher::LauncherApp>();
    app->uiRoot = folder_ / "ui";
    app->executableFolder = folder_ / "exe";
    app->selfUpdateDisabled = true;
    mirel::launcher::LauncherSettings settings;
    settings.accountServiceUrl = service_->baseUrl();
    settings.installDir = (folder_ / "game").string();
    app->controller.setSettings(settings);
    configure(*app);
    mirel::launcher::wireController(*app);
    app->window = &window_;
    return app;
  }

  // Hook for fixtures that install features before wiring.
  virtual void configure(mirel::launcher::LauncherApp&) {}

  // A restart of the launcher process: the old one shuts down, a new one starts with the same
  // data folder.
  void restart() {
    stopLauncherThreads(*app_);
    window_.pump();
    app_->window = nullptr;
    app_.reset();
    window_.clear();
    app_ = makeApp();
  }

  // One message from the page; then the UI thread runs what was handed to it.
  void send(const std::string& text) {
    mirel::launcher::handleBridgeJson(*app_, text);
    window_.pump();
  }

  void finishBackground() {
    app_->backgroundThread.join();
    window_.pump();
  }
  void finishAgreement() {
    app_->agreementThread.join();
    window_.pump();
  }
  void finishProbe() {
    app_->probeThread.join();
    window_.pump();
  }
  void finishUpdate() {
    app_->updateThread.join();
    window_.pump();
  }

  // Signs in through the page with the service's default session (two worlds, no agreement).
  void signIn(bool remember = false) {
    send(std::string(R"({"type":"login","username":"spieler1","password":"geheim","remember":)") +
         (remember ? "true" : "false") + "}");
    finishBackground();
    ASSERT_TRUE(app_->controller.snapshot().session.has_value());
    window_.clear();
  }

  mirel::launcher::Phase phase() const { return app_->controller.snapshot().phase; }

  mirel::test::ScratchFolder folder_{"launcher-bridge"};
  std::optional<FakeAccountService> service_;
  FakeWindowHost window_;
  std::unique_ptr<mirel::launcher::LauncherApp> app_;
};

}  // namespace mirel::test

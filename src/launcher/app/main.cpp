// mirel-launcher: the players' window. Prepares the launcher before the window exists, wires
// the controller to the window shell, runs the window and shuts down; the exit code is the
// window's (0 after a close or a screenshot, 1 when no web view could be made).
#include <gtk/gtk.h>
#include <sodium.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/installed_state.h"
#include "launcher/account/session_store.h"
#include "launcher/app/account_probe.h"
#include "launcher/app/app.h"
#include "launcher/app/bridge.h"
#include "launcher/app/feature_slots.h"
#include "launcher/app/update_check.h"
#include "launcher/app/wiring.h"
#include "launcher/play/game_launch.h"
#include "launcher/settings/data_folder.h"
#include "launcher/settings/settings.h"
#include "launcher/shell/command_line.h"
#include "launcher/shell/demo_start_state.h"
#include "launcher/shell/page_location.h"
#include "launcher/shell/shell.h"
#include "launcher/steam/steam.h"
#include "net/http_client.h"
#include "platform/paths.h"
#include "platform/version.h"

namespace {

using namespace mirel::launcher;

// Everything before the window exists, in the launcher's order. Never fails: a missing
// "ca.pem" problem, installed state or pages folder only shows later.
shell::LaunchOptions prepareLauncher(LauncherApp& app, int argc, char** argv) {
  const std::string caProblem = mirel::net::loadProjectCa();
  LauncherSettings settings = loadSettings();
  applyLauncherDefaults(settings);
  app.selfUpdateDisabled = distributorDefaults().selfUpdateDisabled;
  resolveInstallDir(settings);
  app.controller.setSettings(settings);
  // Session files of launchers that ended before they could delete them.
  if (std::optional<std::filesystem::path> dataDir = existingLauncherDataDir()) {
    removeOrphanedSessionFiles(*dataDir);
  }
  // Steam reads its ids from the environment, so they are set before any thread exists.
  mirel::launcher::steam::applySteamAppId(distributorDefaults().steamAppId);
  mirel::launcher::steam::steamInit();  // without Steam the pages learn it from "features"
  app.controller.setServerStatus(caProblem.empty() ? "" : "Projekt-CA: " + caProblem);
  try {
    const mirel::engine::InstalledState installed =
        mirel::engine::readInstalledState(mirel::platform::pathFromUtf8(settings.installDir));
    if (!installed.version.empty()) app.controller.setVersion(installed.version);
  } catch (const std::exception&) {
    // An unreadable record leaves the em dash; the update run reports the problem.
  }

  shell::LaunchOptions options;
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (shell::readCommandLine(arguments, options, settings)) app.controller.setSettings(settings);
  options.uiRoot = options.uiRoot.empty() ? shell::chooseUiRoot(mirel::platform::executableDir())
                                          : shell::canonicalUiRoot(options.uiRoot);
  app.uiRoot = options.uiRoot;
  app.executableFolder = mirel::platform::executableDir();
  app.startPage = options.startPage;
  if (!options.demoMode) {
    try {
      app.supportLog =
          std::make_unique<mirel::engine::SupportLog>(launcherDataDir() / "logs" / "launcher.log");
    } catch (const std::exception&) {
      // No home folder: no log.
    }
    logForSupport(app, std::string("mirel-launcher ") + mirel::platform::kMirelVersion +
                           " start channel=" + settings.channel +
                           " url=" + activeChannelUrl(settings) + " dir=" + settings.installDir);
  }
  if (!options.demoMode) {
    if (const std::optional<RememberedLogin> remembered = loadRememberedLogin()) {
      app.rememberedUsername = remembered->username;
    }
  }
  app.demoMode = options.demoMode;
  fillLauncherFeatures(app.features);
  if (app.features.reloadCachedTheme) app.features.reloadCachedTheme(featureContext(app));
  return options;
}

// The window is going away (the placement is already saved): no game client starts from now
// on (a play still waiting for its refresh ends without one), cancel the update, join every
// worker, delete the session files once their clients have had their time, end Steam. The
// shell then destroys the web view and ends the main loop.
void shutdownLauncher(LauncherApp& app) {
  refuseClientStarts();
  stopLauncherThreads(app);
  stopClientHousekeeping();
  if (app.features.steamShutdown) app.features.steamShutdown();
}

shell::ShellHooks shellHooks(LauncherApp& app) {
  shell::ShellHooks hooks;
  hooks.handleBridgeMessage = [&app](const std::string& message) {
    handleBridgeJson(app, message);
  };
  hooks.installDemoStartState = [&app](const std::string& startPage) {
    app.controller.setSession(shell::demoStartSession(startPage));
    app.controller.setPhase(shell::demoStartPhase(startPage));
  };
  hooks.startAccountProbe = [&app] { startAccountProbe(app); };
  hooks.startUpdateCheck = [&app](bool timer) {
    startUpdateCheck(app, timer ? CheckReason::Timer : CheckReason::Returned);
  };
  hooks.saveWindowPlacement = [&app](const shell::ScreenRect& window, int32_t dpi) {
    LauncherSettings settings = app.controller.snapshot().settings;
    shell::storePlacement(window, dpi, settings);
    app.controller.setSettings(settings);
    // The window is closing: the support log is the only place left to say it.
    keepSettings(app, settings, "window");
  };
  hooks.shutdown = [&app] { shutdownLauncher(app); };
  hooks.joinWorkers = [&app] { stopLauncherThreads(app); };
  return hooks;
}

}  // namespace

int main(int argc, char** argv) {
  // Before the settings, Steam or the toolkit, so it answers on a machine without a display.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--version") {
      std::printf("mirel-launcher %s\n", mirel::platform::kMirelVersion);
      return 0;
    }
    if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
      std::fputs(shell::launcherHelpText().c_str(), stdout);
      return 0;
    }
  }
  LauncherApp app;
  const shell::LaunchOptions options = prepareLauncher(app, argc, argv);
  wireController(app);
  // A failure here shows later: every sodium user checks the initialisation for itself.
  if (sodium_init() < 0) app.controller.setServerStatus("libsodium nicht verfügbar");
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs(shell::noDisplayText().c_str(), stderr);
    return shell::kExitNoWebView;
  }

  shell::ShellSetup setup;
  setup.uiRoot = options.uiRoot;
  setup.startPage = options.startPage;
  setup.screenshotPath = options.screenshotPath;
  setup.demoMode = options.demoMode;
  setup.shotScale = options.shotScale;
  setup.settings = app.controller.snapshot().settings;
  shell::LauncherShell window(std::move(setup), shellHooks(app));
  app.window.store(&window);
  const int exitCode = window.run();
  stopLauncherThreads(app);  // after a screenshot too; harmless when already done
  stopClientHousekeeping();
  app.window.store(nullptr);
  return exitCode;
}

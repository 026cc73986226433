// mirel-launcher: the players' window. Prepares the launcher before the window exists, wires
// the controller to the window shell, runs the window and shuts down.
#include <gtk/gtk.h>
#include <sodium.h>

#include <atomic>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher/settings.h"
#include "launcher/shell/command_line.h"
#include "launcher/shell/launcher_shell.h"
#include "launcher/shell/page_location.h"
#include "platform/paths.h"

namespace {

using namespace mirel::launcher;

// Stand-in for the launcher's controller until it is wired: answers "ready" with the phase
// of the start page and carries out the window commands.
struct StandInCore {
  std::atomic<WindowHost*> host{nullptr};
  std::string phase = "login";

  void post(const nlohmann::json& event) {
    WindowHost* window = host.load();
    if (window == nullptr) return;
    const std::string script = "window.MIREL&&MIREL._dispatch&&MIREL._dispatch(" + event.dump() + ");";
    window->dispatchToUi([window, script] { window->evaluateScript(script); });
  }

  void handle(const std::string& message) {
    const nlohmann::json command = nlohmann::json::parse(message, nullptr, false);
    if (!command.is_object() || !command.contains("type") || !command["type"].is_string()) return;
    const std::string type = command["type"].get<std::string>();
    WindowHost* window = host.load();
    if (type == "ready") {
      if (window) window->makeBackgroundTransparent();
      post({{"type", "status"}, {"phase", phase}});
    } else if (type == "window.close" && window) {
      window->close();
    } else if (type == "window.minimize" && window) {
      window->minimize();
    } else if (type == "window.drag" && window) {
      window->beginDrag();
    }
  }
};

StandInCore core;

struct Prepared {
  shell::LaunchOptions options;
  LauncherSettings settings;
};

Prepared prepareLauncher(int argc, char** argv) {
  Prepared prepared;
  prepared.settings = loadSettings();
  applyLauncherDefaults(prepared.settings);
  resolveInstallDir(prepared.settings);
  // MARK(features): steamInit and applySteamAppId belong here once Steam is on main.
  std::vector<std::string> arguments;
  for (int index = 1; index < argc; ++index) arguments.emplace_back(argv[index]);
  shell::readCommandLine(arguments, prepared.options, prepared.settings);
  prepared.options.uiRoot = prepared.options.uiRoot.empty()
                                ? shell::chooseUiRoot(mirel::platform::executableDir())
                                : shell::canonicalUiRoot(prepared.options.uiRoot);
  return prepared;
}

}  // namespace

int main(int argc, char** argv) {
  Prepared prepared = prepareLauncher(argc, argv);
  // Its result does not matter here: every later sodium call checks for itself.
  if (sodium_init() < 0) {
  }
  if (!gtk_init_check(&argc, &argv)) return 1;

  shell::ShellSetup setup;
  setup.uiRoot = prepared.options.uiRoot;
  setup.startPage = prepared.options.startPage;
  setup.screenshotPath = prepared.options.screenshotPath;
  setup.demoMode = prepared.options.demoMode;
  setup.shotScale = prepared.options.shotScale;
  setup.settings = prepared.settings;
  if (!setup.startPage.empty()) core.phase = setup.startPage;

  shell::ShellHooks hooks;
  hooks.handleBridgeMessage = [](const std::string& message) { core.handle(message); };
  hooks.saveWindowPlacement = [&prepared](const shell::ScreenRect& rect, int32_t dpi) {
    shell::storePlacement(rect, dpi, prepared.settings);
    saveSettings(prepared.settings);
  };
  shell::LauncherShell window(std::move(setup), std::move(hooks));
  core.host.store(&window);
  const int exitCode = window.run();
  core.host.store(nullptr);
  return exitCode;
}

// The launcher's window shell: the main window with its web view, implementing the
// WindowHost the controller talks to, plus the start-up of the web view, its timers, the
// screenshot run and the end of the main loop.
//
// Created and run on the main thread, which is the UI thread; its hooks run there too. The
// launcher's core is reached only through the hooks; the core reaches the window only through
// WindowHost (dispatchToUi from any thread).
//
//   ShellSetup setup;
//   setup.uiRoot = "/opt/mirel/ui";
//   ShellHooks hooks;
//   hooks.handleBridgeMessage = [](const std::string& message) { /* handleBridgeJson */ };
//   LauncherShell shell(std::move(setup), std::move(hooks));
//   int exitCode = shell.run();  // returns when the window closed or the screenshot is done
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "launcher/controller/window_host.h"
#include "launcher/settings/settings.h"
#include "launcher/shell/main_window.h"
#include "launcher/shell/screenshot_capture.h"
#include "launcher/shell/ui_task_queue.h"
#include "launcher/shell/web_view.h"

namespace mirel::launcher::shell {

struct ShellSetup {
  std::filesystem::path uiRoot;          // canonical folder of the pages
  std::string startPage;                 // empty: "login"
  std::filesystem::path screenshotPath;  // empty: no screenshot
  bool demoMode = false;
  int32_t shotScale = 0;
  LauncherSettings settings;  // for the stored window geometry
};

struct ShellHooks {
  std::function<void(const std::string& message)> handleBridgeMessage;  // each page message
  std::function<void(const std::string& startPage)> installDemoStartState;
  std::function<void()> startAccountProbe;  // every 30 s
  // Every 30 minutes (timer true) and whenever the window gets the focus back (false).
  std::function<void(bool timer)> startUpdateCheck;
  // A move or resize has ended, or the window is going away; never in demo mode.
  std::function<void(const ScreenRect& window, int32_t dpi)> saveWindowPlacement;
  // The window is going away (after the placement was saved): cancel the update, join every
  // thread, end Steam.
  std::function<void()> shutdown;
  // A screenshot was taken: join every running worker (nothing is saved).
  std::function<void()> joinWorkers;
};

// Exit codes of the launcher.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitNoWebView = 1;
inline constexpr int kExitNoPages = 2;  // the folder of the pages lacks the page to show

class LauncherShell : public WindowHost {
 public:
  // Needs gtk_init. Does not create the window yet.
  LauncherShell(ShellSetup setup, ShellHooks hooks);
  ~LauncherShell() override;

  // Creates the window and the web view, shows the window and runs the main loop. Returns
  // the exit code: 0 after a close or a screenshot, 1 when the web view could not be made.
  int run();

  // The first half of run(): window and web view made and shown, no main loop. False (exit
  // code 1) when the web view could not be made, or (exit code 2, after a German dialog; in
  // screenshot mode a German line on standard error instead) when the folder of the pages
  // holds no page to show. For callers that run the loop themselves.
  bool open();
  // True once the launcher has asked to end (close, screenshot done); the exit code then.
  bool finished() const { return quitting_; }
  int exitCode() const { return exitCode_; }

  // WindowHost.
  void dispatchToUi(std::function<void()> task) override;
  void evaluateScript(const std::string& script) override;
  void navigateToPage(const std::string& page) override;
  void minimize() override;
  void beginDrag() override;
  void close() override;
  void makeBackgroundTransparent() override;
  bool restartLauncher() override;
  bool openFolder(const std::string& folder) override;

  // UI thread; for tests and diagnostics.
  MainWindow* window() const { return window_.get(); }
  WebView* webView() const { return webView_.get(); }

 private:
  bool initWebView();
  void layoutMainWindow();
  void onWindowDestroyed();
  void finishScreenshot();
  void stopTimers();
  void quit(int exitCode);
  std::string onBridgeCall(const std::string& argumentsJson);

  static int onTransparencyTimer(void* self);
  static int onProbeTimer(void* self);
  static int onCheckTimer(void* self);
  static int onScreenshotTimer(void* self);

  ShellSetup setup_;
  ShellHooks hooks_;
  UiTaskQueue queue_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<WebView> webView_;
  std::unique_ptr<ScreenshotCapture> capture_;
  unsigned transparencyTimer_ = 0;
  unsigned probeTimer_ = 0;
  unsigned checkTimer_ = 0;
  unsigned screenshotTimer_ = 0;
  int exitCode_ = kExitNormal;
  bool quitting_ = false;
};

}  // namespace mirel::launcher::shell

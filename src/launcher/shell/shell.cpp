/*
 * Opens the launcher's window with its web view, feeds page messages and timer ticks to the hooks,
 * and ends the main loop with an exit code. open() checks the page file, places the window and
 * lets initWebView() set up the bridge, timers and first page before anything is shown. The run
 * ends in one of two ways: the destroyed window goes through saving and the shutdown hook, while a
 * finished screenshot only joins the workers. Both meet in quit(), where the first exit code
 * stands. Timer ids are zero while no source is pending, so stopTimers() can be called repeatedly.
 */
#include "launcher/shell/shell.h"

#include <gtk/gtk.h>

#include <cstdio>

#include "launcher/shell/page_location.h"
#include "launcher/shell/page_scripts.h"
#include "launcher/shell/torn_outline.h"
#include "launcher/shell/window_geometry.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/process_spawn.h"
#include "platform/program_names.h"
#include "platform/thread_guard.h"

namespace mirel::launcher::shell {
namespace {

constexpr unsigned kTransparencyMilliseconds = 200;
constexpr unsigned kProbeMilliseconds = 30000;
constexpr unsigned kCheckSeconds = 30 * 60;
// Counted from the set-up of the web view, not from the end of the page's load; ScreenshotCapture
// adds its own wait for a slow page.
constexpr unsigned kScreenshotMilliseconds = 5500;
constexpr const char kRuntimePage[] = "https://webkitgtk.org/";

// GTK reports whole scale factors, so the result is a multiple of 96: a factor of 2 gives 192.
// Without a display or monitor it is 96.
int32_t systemDpi() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (monitor == nullptr && display != nullptr) monitor = gdk_display_get_monitor(display, 0);
  const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
  return 96 * (scale > 0 ? scale : 1);
}

// GTK's work area is in scaled units; multiplying gives device pixels, so 1280 x 720 at factor 2
// becomes 2560 x 1440. Without a monitor the rectangle is empty.
ScreenRect primaryWorkArea() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (monitor == nullptr && display != nullptr) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 0, 0};
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  const int scale = monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
  return {area.x * scale, area.y * scale, area.width * scale, area.height * scale};
}

void showWebViewMissing() {
  GtkWidget* dialog = gtk_message_dialog_new(
      nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
      "Die WebKitGTK-Laufzeit fehlt.\n\nBitte die WebKitGTK-Laufzeit (libwebkit2gtk-4.1) "
      "installieren:\n%s\n\nDanach den Launcher erneut starten.",
      kRuntimePage);
  gtk_window_set_title(GTK_WINDOW(dialog), "mirel-launcher – WebKitGTK fehlt");
  // Runs its own nested loop, so the dialog works although gtk_main has not started; the download
  // page opens once it is dismissed.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  g_app_info_launch_default_for_uri(kRuntimePage, nullptr, nullptr);
}

// The pages are part of the installation: without them the window would stay blank.
void reportPagesMissing(const std::filesystem::path& page, bool screenshot) {
  const std::string where = platform::pathToUtf8(page);
  // A dialog would hold up a screenshot run until somebody clicked it.
  if (screenshot) {
    std::fprintf(stderr,
                 "mirel-launcher: Die Seiten des Launchers fehlen (%s). Bitte den Launcher neu "
                 "installieren.\n",
                 where.c_str());
    return;
  }
  GtkWidget* dialog = gtk_message_dialog_new(
      nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
      "Die Seiten des Launchers fehlen.\n\nErwartet: %s\n\nBitte den Launcher neu installieren.",
      where.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "mirel-launcher – Seiten fehlen");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace

LauncherShell::LauncherShell(ShellSetup setup, ShellHooks hooks)
    : setup_(std::move(setup)), hooks_(std::move(hooks)) {}

LauncherShell::~LauncherShell() {
  stopTimers();
  // The capture goes first, because its destructor still disconnects from the web view's widget
  // and it refers to the window.
  capture_.reset();
  queue_.close();
  webView_.reset();
  window_.reset();  // a window left by a screenshot run goes without the shutdown sequence
}

int LauncherShell::run() {
  if (!open()) return exitCode_;
  // A quit before the loop starts finds no loop to stop and only sets the flag; entering gtk_main
  // then would wait for an end that has already been asked for.
  if (!quitting_) gtk_main();
  return exitCode_;
}

bool LauncherShell::open() {
  const std::string firstPage = firstPageName(setup_.startPage);
  const std::filesystem::path pageFile = setup_.uiRoot / firstPageFile(firstPage);
  std::error_code missing;
  // With the error_code overload a path that cannot be examined counts as missing instead of
  // throwing.
  if (!std::filesystem::is_regular_file(pageFile, missing)) {
    reportPagesMissing(pageFile, !setup_.screenshotPath.empty());
    exitCode_ = kExitNoPages;
    quitting_ = true;
    return false;
  }
  const int32_t dpi = systemDpi();
  WindowPlacement placement =
      chooseWindowPlacement(dpi, setup_.shotScale, setup_.demoMode, setup_.settings);
  const ScreenRect workArea = primaryWorkArea();
  // A forced screenshot scale keeps its size even if the work area is smaller.
  if (setup_.shotScale == 0) {
    const WindowSize minimum = minimumWindowSize(dpi);
    fitIntoWorkArea(placement, workArea, minimum.width, minimum.height);
  }
  // Comes after the fitting, since centring depends on the final size.
  if (!placement.positionChosen) centreInWorkArea(placement, workArea);

  MainWindowEvents events;
  events.sizeChanged = [this] { layoutMainWindow(); };
  events.placementSettled = [this] {
    if (!setup_.demoMode && hooks_.saveWindowPlacement && window_) {
      hooks_.saveWindowPlacement(window_->rectangle(), window_->dpi());
    }
  };
  events.destroyed = [this] { onWindowDestroyed(); };
  events.focusReturned = [this] {
    if (hooks_.startUpdateCheck && setup_.screenshotPath.empty()) hooks_.startUpdateCheck(false);
  };
  window_ = std::make_unique<MainWindow>(placement, std::move(events));
  if (!initWebView()) {
    window_.reset();
    exitCode_ = kExitNoWebView;
    quitting_ = true;
    return false;
  }
  // Shown only now, so a failed web view never leaves an empty window on the screen.
  window_->show();
  return true;
}

bool LauncherShell::initWebView() {
  webView_ = WebView::create(window_->window(), setup_.uiRoot, queue_);
  if (!webView_) {
    showWebViewMissing();
    return false;
  }
  webView_->setTitle(kWindowTitle);
  window_->watchPointer(webView_->widget());
  layoutMainWindow();
  // Tried once straight away; the timer below repeats it until the web view reports success.
  makeBackgroundTransparent();
  transparencyTimer_ =
      g_timeout_add(kTransparencyMilliseconds, &LauncherShell::onTransparencyTimer, this);
  probeTimer_ = g_timeout_add(kProbeMilliseconds, &LauncherShell::onProbeTimer, this);
  checkTimer_ = g_timeout_add_seconds(kCheckSeconds, &LauncherShell::onCheckTimer, this);
  // The binding and the init script must be in place before navigateToPage, or the first page
  // would load without its bridge.
  webView_->bind(kBridgeFunctionName,
                 [this](const std::string& arguments) { return onBridgeCall(arguments); });
  webView_->addInitScript(tornClipScript() + bridgeShimScript());

  const std::string page = firstPageName(setup_.startPage);
  // Only a start page other than the login page needs a prepared state, and it is installed before
  // that page loads and can send messages. An empty start page resolves to the login page and
  // skips this.
  if (page != pageShowing(Phase::login).name && hooks_.installDemoStartState) {
    hooks_.installDemoStartState(setup_.startPage);
  }
  navigateToPage(page);
  if (!setup_.screenshotPath.empty()) {
    screenshotTimer_ =
        g_timeout_add(kScreenshotMilliseconds, &LauncherShell::onScreenshotTimer, this);
  }
  return true;
}

std::string LauncherShell::onBridgeCall(const std::string& argumentsJson) {
  if (hooks_.handleBridgeMessage)
    hooks_.handleBridgeMessage(bridgeMessageFromArguments(argumentsJson));
  // The call's result as JSON text; the page learns nothing from it, whatever the hook did.
  return "null";
}

void LauncherShell::layoutMainWindow() {
  // GTK already sizes the web view to the whole client area and the window keeps its shape;
  // what is left is the page's own fit.
  if (webView_) webView_->evaluate(kFitScript);
}

void LauncherShell::dispatchToUi(std::function<void()> task) { queue_.post(std::move(task)); }

void LauncherShell::evaluateScript(const std::string& script) {
  if (webView_) webView_->evaluate(script);
}

void LauncherShell::navigateToPage(const std::string& page) {
  if (webView_) webView_->navigate(pageUrl(setup_.uiRoot, page));
}

void LauncherShell::minimize() {
  if (window_) window_->minimize();
}

void LauncherShell::beginDrag() {
  if (window_) window_->beginDrag();
}

void LauncherShell::close() {
  // window_ stays set after its GTK window is destroyed, hence the second test.
  if (window_ && window_->exists()) window_->close();
}

void LauncherShell::makeBackgroundTransparent() {
  if (webView_) webView_->makeBackgroundTransparent();
}

bool LauncherShell::restartLauncher() {
  const std::filesystem::path folder = platform::executableDir();
  platform::ProcessLaunch launch;
  launch.program = folder / platform::kLauncherProgramName;
  launch.arguments = {platform::pathToUtf8(launch.program)};
  launch.workingDirectory = folder;
  launch.environment = platform::environmentSnapshot();
  // The new launcher outlives this one, which closes at once; nothing waits for it.
  platform::ChildProcess child;
  std::string error;
  // The launcher closes only after the new process has started; on failure it stays open and the
  // caller gets false.
  if (folder.empty() || !platform::spawnProcess(launch, child, error)) return false;
  close();
  return true;
}

// The order matters. Timers and capture stop first so that nothing fires during the shutdown, and
// the placement is saved before the shutdown hook runs. The queue closes only after that hook,
// since threads may post tasks until they are joined. Both hooks are guarded, so a failure in one
// does not keep the loop from ending. window_ is kept, because this runs from its own event.
void LauncherShell::onWindowDestroyed() {
  stopTimers();
  capture_.reset();
  if (!setup_.demoMode && hooks_.saveWindowPlacement && window_) {
    platform::runGuarded([&] { hooks_.saveWindowPlacement(window_->rectangle(), window_->dpi()); });
  }
  if (hooks_.shutdown) {
    platform::GuardOutcome outcome = platform::runGuarded([&] { hooks_.shutdown(); });
    if (outcome.failed)
      std::fprintf(stderr, "mirel-launcher: shutdown: %s\n", outcome.text.c_str());
  }
  queue_.close();
  webView_.reset();
  quit(kExitNormal);
}

int LauncherShell::onTransparencyTimer(void* self) {
  auto* shell = static_cast<LauncherShell*>(self);
  if (shell->webView_ && shell->webView_->makeBackgroundTransparent()) {
    // The source ends through the return value; a stale id would make stopTimers() remove it a
    // second time.
    shell->transparencyTimer_ = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

int LauncherShell::onProbeTimer(void* self) {
  auto* shell = static_cast<LauncherShell*>(self);
  if (shell->hooks_.startAccountProbe) {
    platform::runGuarded([&] { shell->hooks_.startAccountProbe(); });
  }
  return G_SOURCE_CONTINUE;
}

bool LauncherShell::openFolder(const std::string& folder) {
  GError* error = nullptr;
  // GLib accepts only absolute paths here, so a relative folder returns false.
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
  if (uri == nullptr) {
    if (error != nullptr) g_error_free(error);
    return false;
  }
  const gboolean opened = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (error != nullptr) g_error_free(error);
  return opened == TRUE;
}

int LauncherShell::onCheckTimer(void* self) {
  auto* shell = static_cast<LauncherShell*>(self);
  if (shell->hooks_.startUpdateCheck) {
    platform::runGuarded([&] { shell->hooks_.startUpdateCheck(true); });
  }
  return G_SOURCE_CONTINUE;
}

int LauncherShell::onScreenshotTimer(void* self) {
  auto* shell = static_cast<LauncherShell*>(self);
  shell->screenshotTimer_ = 0;
  // The capture reports from a later timer, never from its constructor, so capture_ is already set
  // when the callback runs. finishScreenshot() leaves capture_ alone because it is called from
  // inside that capture; the destructor frees it.
  shell->capture_ = std::make_unique<ScreenshotCapture>(
      *shell->window_, shell->webView_ ? shell->webView_->widget() : nullptr,
      shell->setup_.screenshotPath, [shell](bool written) {
        if (!written) std::fprintf(stderr, "mirel-launcher: the screenshot was not written\n");
        shell->finishScreenshot();
      });
  return G_SOURCE_REMOVE;
}

// The window is not closed here, so neither the placement nor the shutdown hook is involved. The
// web view is stopped before the workers are joined.
void LauncherShell::finishScreenshot() {
  stopTimers();
  if (webView_) webView_->terminate();
  if (hooks_.joinWorkers) platform::runGuarded([&] { hooks_.joinWorkers(); });
  quit(kExitNormal);
}

void LauncherShell::stopTimers() {
  // Iterates over addresses so that each id is also reset in the member itself.
  for (unsigned* timer : {&transparencyTimer_, &probeTimer_, &checkTimer_, &screenshotTimer_}) {
    if (*timer != 0) g_source_remove(*timer);
    *timer = 0;
  }
}

void LauncherShell::quit(int exitCode) {
  // Later calls change nothing, so a window destroyed after a finished screenshot keeps the first
  // exit code.
  if (quitting_) return;
  quitting_ = true;
  exitCode_ = exitCode;
  // Without a running loop there is nothing to stop; run() sees quitting_ and does not start one.
  if (gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace mirel::launcher::shell

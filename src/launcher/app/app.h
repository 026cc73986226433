// The launcher's process record: the controller, the feature seams, the worker threads with
// their flags, the running update, the replay memory of events, and the window the pages
// live in. One instance lives for the whole process (tests make their own).
//
// Who uses it: the window shell creates it, fills the start-up fields, calls wireController
// (app/wiring.h), sets `window` once the web view exists and routes the pages' messages
// to handleBridgeJson (app/bridge.h); at shutdown it calls stopLauncherThreads and then
// clears `window` before the window goes away.
//
// Threads and locks:
// - The UI thread owns the OwnedThread slots: only it starts and joins them.
// - updateMutex guards currentUpdate, currentCheck, lastCheckEvent and lastVerifiedManifest;
//  it is taken to read or replace a pointer and to call cancel, pause or resume on a runner,
//  never while the controller's mutex is held and never around a callback.
// - backgroundBusy, probeRunning, themeRunning, updateRunning, checkRunning, crashRunning,
//  agreementRunning and selfUpdated are atomic flags; crashControl and themeControl are
//  thread-safe.
// - EventReplay has its own mutex, held only to copy a string.
// - The start-up fields (paths, startPage, demoMode, selfUpdateDisabled, features) are
//  written before any worker starts and only read afterwards.
//
//   LauncherApp app;      // on the steady clock; tests pass a fake one
//   app.demoMode = true;  // the start-up fields, before any worker starts
//   // ... wireController(app) (app/wiring.h); app.window = &host: events now reach the pages
//   stopLauncherThreads(app);  // UI thread, when the window is destroyed
//   app.window = nullptr;
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "engine/support_log.h"
#include "engine/update_runner.h"
#include "launcher/app/owned_thread.h"
#include "launcher/app/update_progress_meter.h"
#include "launcher/controller/controller.h"
#include "launcher/controller/features.h"
#include "launcher/controller/window_host.h"
#include "net/run_control.h"
#include "platform/clock.h"
#include "platform/version.h"

namespace mirel::launcher {

// The most recent "progress" and "error" event texts, so that a page loaded in the middle of
// an update shows where it stands. Thread-safe.
class EventReplay {
 public:
  // Keeps `event` when it is a progress or an error event.
  void remember(const std::string& event);
  void clear();
  std::string lastProgressEvent() const;
  std::string lastErrorEvent() const;

 private:
  mutable std::mutex mutex_;
  std::string lastProgressEvent_;  // guarded by mutex_
  std::string lastErrorEvent_;     // guarded by mutex_
};

struct LauncherApp;

// The controller's event sink: every event goes to the pages through postToUi.
class PageEvents final : public EventSink {
 public:
  explicit PageEvents(LauncherApp& app) : app_(app) {}
  void post(const std::string& event) override;

 private:
  LauncherApp& app_;
};

struct LauncherApp {
  // The crash and theme controls run on `clock` (which outlives the app), so the theme
  // refresh's picture deadline does too; tests pass a fake one.
  explicit LauncherApp(platform::Clock& clock = platform::steadyClock())
      : crashControl(0, clock), themeControl(0, clock) {}
  // Stops and joins every worker (as stopLauncherThreads) if the owner has not.
  ~LauncherApp();
  LauncherApp(const LauncherApp&) = delete;
  LauncherApp& operator=(const LauncherApp&) = delete;

  // The window with the web view; null while there is none (before it is created, after a
  // failed creation, after shutdown): events are then dropped, the replay memory still kept.
  std::atomic<WindowHost*> window{nullptr};

  PageEvents pageEvents{*this};
  LauncherController controller{pageEvents};  // its events reach the window through pageEvents
  LauncherFeatures features;                  // filled at start-up, read-only afterwards

  // The runner of the update in progress or of the last one. Guarded by updateMutex.
  std::mutex updateMutex;
  std::shared_ptr<engine::UpdateRunner> currentUpdate;
  // Counts the runs started; a run whose number is no longer current has been superseded
  // (cancelled for a new one) and its events are not passed on.
  std::atomic<uint64_t> updateGeneration{0};

  std::atomic<bool> backgroundBusy{false};  // a background task runs
  std::atomic<bool> probeRunning{false};    // an account-service probe runs
  std::atomic<bool> themeRunning{false};    // a theme refresh runs
  std::atomic<bool> selfUpdated{false};     // the current run reported a self-update
  std::atomic<bool> updateRunning{false};   // an update or repair run is under way
  std::atomic<bool> checkRunning{false};    // a background update check runs

  // The background check's runner while it runs (guarded by updateMutex), so that an update
  // the player starts can cancel it; and the last check's event for pages loaded later.
  std::shared_ptr<engine::UpdateRunner> currentCheck;
  std::string lastCheckEvent;  // guarded by updateMutex
  // The manifest and signature the last check verified, so the next one asks the channel
  // whether they changed (a 304 costs neither body). Guarded by updateMutex.
  std::shared_ptr<const engine::VerifiedManifest> lastVerifiedManifest;
  // UI thread: when the last check started, so that coming back to the window checks at most
  // once a minute.
  std::chrono::steady_clock::time_point lastCheckStarted{};
  std::atomic<bool> crashRunning{false};      // a crash upload runs
  std::atomic<bool> agreementRunning{false};  // the agreement text is being fetched
  // Cancelled at shutdown so that an upload or a theme refresh in progress ends at once;
  // never reset.
  net::RunControl crashControl;
  net::RunControl themeControl;

  // Start-up fields.
  std::filesystem::path uiRoot;            // folder of the pages
  std::filesystem::path executableFolder;  // the launcher's own folder
  std::string startPage;                   // page asked for on the command line
  std::string rememberedUsername;          // the remembered sign-in's name at start-up
  // The support log (engine/support_log.h); null in demo mode and in tests that set none.
  std::unique_ptr<engine::SupportLog> supportLog;
  bool demoMode = false;
  bool selfUpdateDisabled = false;
  std::string launcherVersion =
      platform::kMirelVersion;  // what update runs are told this launcher is
  engine::RunEnvironment updateEnvironment =
      engine::defaultRunEnvironment();  // tests shorten its waits

  // UI thread only.
  bool restoreAttempted = false;     // the one session restore per process has started
  bool themeRefreshStarted = false;  // the first "ready" has asked for a theme refresh

  EventReplay replay;
  UpdateProgressMeter progressMeter;

  // Last, so that they are joined before anything they use goes away.
  OwnedThread updateThread;
  OwnedThread backgroundThread;
  OwnedThread probeThread;
  OwnedThread themeThread;
  OwnedThread checkThread;
  OwnedThread crashThread;
  OwnedThread agreementThread;
};

// Sends one event text to the pages. Any thread; never blocks on the UI thread. Keeps the
// text in the replay memory when it is a progress or error event (also without a window),
// then, when there is a window, hands it a task that evaluates
// "window.MIREL&&MIREL._dispatch&&MIREL._dispatch(<json>);" on the UI thread. Events from one
// thread reach the page in the order they were sent.
void postToUi(LauncherApp& app, const std::string& json);

// Any thread. One line into the support log, when there is one.
void logForSupport(LauncherApp& app, const std::string& line);

// Hands the UI thread a task; dropped when there is no window. Any thread.
void dispatchToUi(LauncherApp& app, std::function<void()> task);

// UI thread. Shows the page of `phase` (see pageOfPhase); nothing without a window.
void showPageOfPhase(LauncherApp& app, Phase phase);

// Any thread. Hands the UI thread a navigation to the page of the phase current now.
void requestPageOfCurrentPhase(LauncherApp& app);

// Any thread. Supersedes the running update (its further events are not passed on) and
// cancels it; the caller joins updateThread.
void cancelRunningUpdate(LauncherApp& app);

// UI thread, at shutdown (and in screenshot mode): cancels the running update, crash upload
// and theme refresh and joins the update, background, probe, theme and crash threads, each if it
// runs. Waits as long as the workers need to notice (a sign-in may wait up to its time-outs).
// Harmless when repeated.
void stopLauncherThreads(LauncherApp& app);

// The context the feature slots receive, from a snapshot taken now.
FeatureContext featureContext(const LauncherApp& app);

}  // namespace mirel::launcher

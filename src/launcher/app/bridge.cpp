#include "launcher/app/bridge.h"

#include <utility>

#include "launcher/account/account_client.h"
#include "launcher/account/sign_in.h"
#include "launcher/app/account_probe.h"
#include "launcher/app/commands.h"
#include "launcher/app/update_check.h"
#include "launcher/app/wiring.h"
#include "platform/thread_guard.h"

namespace mirel::launcher {
namespace {

// `step` on the background thread as the task `name`; the page follows the phase.
bool runControllerTask(LauncherApp& app, const std::string& name, std::function<void()> step) {
  return runExclusive(app, name, [&app, step = std::move(step)] {
    const Phase before = app.controller.snapshot().phase;
    step();
    const Phase after = app.controller.snapshot().phase;
    if (after != before) dispatchToUi(app, [&app, after] { showPageOfPhase(app, after); });
  });
}

// Runs `body` on `slot` unless a body started there still runs (`running`); false then.
bool startUnlessRunning(OwnedThread& slot, std::atomic<bool>& running, std::function<void()> body) {
  if (running.exchange(true)) return false;
  slot.start(
      [&running, body = std::move(body)] {
        body();
        running.store(false);
      },
      [&running](const std::string&) { running.store(false); });
  return true;
}

void replayDuringUpdate(LauncherApp& app) {
  const std::string progress = app.replay.lastProgressEvent();
  const std::string error = app.replay.lastErrorEvent();
  if (!progress.empty()) postToUi(app, progress);
  if (!error.empty()) postToUi(app, error);
}

void startSessionRestore(LauncherApp& app) {
  const LauncherState state = app.controller.snapshot();
  std::optional<std::string> token =
      beginSessionRestore(app.restoreAttempted, app.demoMode, state.session.has_value());
  if (!token) return;
  runExclusive(app, "restore", [&app, token = std::move(*token)] { restoreSession(app, token); });
}

// On the agreement thread: a page that loads again while the text is on its way gets that one.
void postAgreementText(LauncherApp& app) {
  if (app.demoMode) {
    postToUi(app, makeNdaTextEvent(
                      {"demo", "Vertraulichkeitsvereinbarung", "Demo-Text der Vereinbarung."}));
    return;
  }
  const std::string url = app.controller.snapshot().settings.accountServiceUrl;
  startUnlessRunning(app.agreementThread, app.agreementRunning, [&app, url] {
    const Result<NdaDocument> agreement = fetchNda(url);
    postToUi(app,
             agreement.ok() ? makeNdaTextEvent(agreement.value) : makeNdaErrorEvent(agreement));
  });
}

void postFeatures(LauncherApp& app) {
  const LauncherFeatures& features = app.features;
  const bool steam = features.steamAvailable ? features.steamAvailable() : false;
  const std::string name = features.steamPersonaName ? features.steamPersonaName() : "";
  const bool installed = steam || (features.steamInstalled && features.steamInstalled());
  postToUi(app, makeFeaturesEvent(steam, name, installed));
}

void uploadCrashReportsAfterReady(LauncherApp& app) {
  if (!app.features.uploadCrashReportsAfterReady) return;
  startCrashUpload(app, [&app, context = featureContext(app)] {
    return app.features.uploadCrashReportsAfterReady(context, app.crashControl);
  });
}

// The page follows the phase: it shows the page of the phase `run` leaves when that changed.
void followingThePhase(LauncherApp& app, const std::function<void()>& run) {
  const Phase before = app.controller.snapshot().phase;
  run();
  const Phase after = app.controller.snapshot().phase;
  if (after != before) showPageOfPhase(app, after);
}

void carryOut(LauncherApp& app, const BridgeCommand& command) {
  const CommandRow* row = findCommand(commandCode(command.type));
  if (row == nullptr) return;
  switch (row->runs) {
    case Runs::window: row->handle(app, command); return;
    case Runs::background:
      runControllerTask(app, std::string(row->task),
                        [&app, row, command] { row->handle(app, command); });
      return;
    case Runs::uiThread:
    case Runs::updateThread:
    case Runs::crashThread: followingThePhase(app, [&] { row->handle(app, command); }); return;
  }
}

}  // namespace

void handleBridgeJson(LauncherApp& app, const std::string& text) {
  BridgeCommand command;
  try {
    command = parseBridgeCommand(text);
  } catch (const BadBridgeMessage&) {
    postToUi(app, makeErrorEvent(kBadMessage));
    return;
  }
  const platform::GuardOutcome outcome = platform::runGuarded([&] { carryOut(app, command); });
  if (outcome.failed) {
    platform::runGuarded([&] { postToUi(app, makeErrorEvent(kTaskFailed.code, outcome.text)); });
  }
}

bool runExclusive(LauncherApp& app, const std::string& name, std::function<void()> task) {
  if (app.backgroundBusy.exchange(true)) return false;
  app.backgroundThread.join();  // finished: its flag was clear
  postToUi(app, makeBusyEvent(name, true));
  app.backgroundThread.start([&app, name, task = std::move(task)] {
    const platform::GuardOutcome outcome = platform::runGuarded(task);
    platform::runGuarded([&] {
      if (outcome.failed) postToUi(app, makeErrorEvent(kTaskFailed.code, outcome.text));
      postToUi(app, makeBusyEvent(name, false));
    });
    app.backgroundBusy.store(false);
  });
  return true;
}

void runPlayTask(LauncherApp& app) {
  if (!runControllerTask(app, "play", [&app] { app.controller.play(); }))
    app.controller.setPhase(Phase::main);
}

void runReadySequence(LauncherApp& app) {
  // 1. A page loaded during an update shows where it stands.
  if (app.controller.snapshot().phase == Phase::update) replayDuringUpdate(app);
  // 2. The one restore of a remembered sign-in.
  startSessionRestore(app);
  // 3. Whether the account service answers.
  startAccountProbe(app);
  // 4. The first page asks for a fresh theme.
  if (!app.themeRefreshStarted) {
    app.themeRefreshStarted = true;
    refreshThemeInBackground(app);
  }
  // 5. The agreement the page has to show.
  if (app.controller.snapshot().phase == Phase::nda) postAgreementText(app);
  // 6.-8.
  postFeatures(app);
  postThemeToUi(app);
  if (WindowHost* window = app.window.load()) window->makeBackgroundTransparent();
  // 9./10. Crash reports, and the automatic upload when the player agreed to it once for all.
  postCrashPending(app);
  uploadCrashReportsAfterReady(app);
  // 11. Who signed in here before, and whether keeping this sign-in failed.
  {
    const LauncherState state = app.controller.snapshot();
    postToUi(app, makeLoginMemoryEvent(app.rememberedUsername,
                                       state.session && state.session->rememberFailed));
  }
  // 12. What the channel offers: checked once at start, told again to every later page.
  if (app.lastCheckStarted == std::chrono::steady_clock::time_point{}) {
    startUpdateCheck(app, CheckReason::Start);
  } else {
    replayUpdateCheck(app);
  }
}

bool startCrashUpload(LauncherApp& app, std::function<bool()> upload) {
  if (app.crashControl.cancelled()) return false;
  return startUnlessRunning(app.crashThread, app.crashRunning, [&app, upload = std::move(upload)] {
    if (upload()) dispatchToUi(app, [&app] { postCrashPending(app); });
  });
}

void postThemeToUi(LauncherApp& app) {
  const std::string event = app.features.themeEventText
                                ? app.features.themeEventText(featureContext(app))
                                : makeBundledThemeEvent(app.uiRoot);
  postToUi(app, event);
}

void refreshThemeInBackground(LauncherApp& app) {
  if (app.demoMode || !app.features.refreshThemeOnWorker || app.themeControl.cancelled()) return;
  if (app.themeRunning.exchange(true)) return;
  FeatureContext context = featureContext(app);
  app.themeThread.start(
      [&app, context = std::move(context)] {
        std::function<void()> install =
            app.features.refreshThemeOnWorker(context, app.themeControl);
        if (install) {
          dispatchToUi(app, [&app, install = std::move(install)] {
            install();
            postThemeToUi(app);
          });
        }
        app.themeRunning.store(false);
      },
      [&app](const std::string&) { app.themeRunning.store(false); });
}

void postCrashPending(LauncherApp& app) {
  const std::string event = app.features.crashPendingEventText
                                ? app.features.crashPendingEventText(featureContext(app))
                                : std::string(kCrashPendingFixedText);
  postToUi(app, event);
}

}  // namespace mirel::launcher

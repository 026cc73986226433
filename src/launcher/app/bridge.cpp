#include "launcher/app/bridge.h"
#include "launcher/app/update_check.h"

#include <utility>

#include "launcher/account/account_client.h"
#include "launcher/account/sign_in.h"
#include "launcher/app/account_probe.h"
#include "launcher/app/wiring.h"
#include "launcher/settings/settings.h"
#include "platform/paths.h"
#include "platform/thread_guard.h"

namespace mirel::launcher {
namespace {

WindowHost* windowOf(LauncherApp& app) { return app.window.load(); }

void runWindowCommand(LauncherApp& app, CommandCode type) {
  WindowHost* window = windowOf(app);
  if (window == nullptr) return;
  switch (type) {
    case CommandCode::windowMinimize: window->minimize(); return;
    case CommandCode::windowDrag: window->beginDrag(); return;
    case CommandCode::windowClose: window->close(); return;
    default: return;
  }
}

void controlRunningUpdate(LauncherApp& app, CommandCode type) {
  std::lock_guard lock(app.updateMutex);
  if (!app.currentUpdate) return;
  switch (type) {
    case CommandCode::updatePause: app.currentUpdate->pause(); return;
    case CommandCode::updateResume: app.currentUpdate->resume(); return;
    case CommandCode::updateCancel: app.currentUpdate->cancel(); return;
    default: return;
  }
}

// `step` on the background thread as the task `name`; the page follows the phase.
bool runControllerTask(LauncherApp& app, const std::string& name, std::function<void()> step) {
  return runExclusive(app, name, [&app, step = std::move(step)] {
    const Phase before = app.controller.snapshot().phase;
    step();
    const Phase after = app.controller.snapshot().phase;
    if (after != before) dispatchToUi(app, [&app, after] { showPageOfPhase(app, after); });
  });
}

// "login", "steamLogin" and "nda.accept" talk to the account service: background tasks.
void runAccountTask(LauncherApp& app, const std::string& name, const BridgeCommand& command) {
  runControllerTask(app, name, [&app, command] { app.controller.handleCommand(command); });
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
    postToUi(app, agreement.ok() ? makeNdaTextEvent(agreement.value)
                                 : makeNdaErrorEvent(agreement.message));
  });
}

void postFeatures(LauncherApp& app) {
  const LauncherFeatures& features = app.features;
  const bool steam = features.steamAvailable ? features.steamAvailable() : false;
  const std::string name = features.steamPersonaName ? features.steamPersonaName() : "";
  const bool installed = steam || (features.steamInstalled && features.steamInstalled());
  postToUi(app, makeFeaturesEvent(steam, name, installed));
}

// Runs `upload` on the crash thread, then sends "crash.pending" from the UI thread when it
// returns true. False, and nothing runs, while an upload runs or once the launcher is closing.
bool startCrashUpload(LauncherApp& app, std::function<bool()> upload) {
  if (app.crashControl.cancelled()) return false;
  return startUnlessRunning(app.crashThread, app.crashRunning, [&app, upload = std::move(upload)] {
    if (upload()) dispatchToUi(app, [&app] { postCrashPending(app); });
  });
}

void uploadCrashReportsAfterReady(LauncherApp& app) {
  if (!app.features.uploadCrashReportsAfterReady) return;
  startCrashUpload(app, [&app, context = featureContext(app)] {
    return app.features.uploadCrashReportsAfterReady(context, app.crashControl);
  });
}

void uploadCrashReportsOnCommand(LauncherApp& app, const BridgeCommand& command) {
  startCrashUpload(app, [&app, command, context = featureContext(app)] {
    app.features.crashUpload(
        context, command.dir, command.includeAccount, command.consent,
        [&app](const std::string& event) { postToUi(app, event); }, app.crashControl);
    return true;
  });
}

void runCrashCommand(LauncherApp& app, const BridgeCommand& command) {
  const LauncherFeatures& features = app.features;
  switch (command.type) {
    case CommandCode::crashConsent:
      if (features.crashConsent) {
        features.crashConsent(featureContext(app),
                              command.consent.empty() ? "ask" : command.consent);
      }
      break;
    case CommandCode::crashUpload:
      // The list follows when the upload has ended; a request while one runs is dropped.
      if (!features.crashUpload) break;
      uploadCrashReportsOnCommand(app, command);
      return;
    case CommandCode::crashDismiss:
      if (features.crashDismiss) features.crashDismiss(featureContext(app), command.dir);
      break;
    default: return;
  }
  postCrashPending(app);
}

void saveChangedSettings(LauncherApp& app) {
  saveSettings(app.controller.snapshot().settings);
  if (app.features.reloadCachedTheme) app.features.reloadCachedTheme(featureContext(app));
  postThemeToUi(app);
  refreshThemeInBackground(app);
}

void carryOut(LauncherApp& app, const BridgeCommand& command) {
  switch (command.type) {
    case CommandCode::windowMinimize:
    case CommandCode::windowDrag:
    case CommandCode::windowClose: runWindowCommand(app, command.type); return;
    case CommandCode::logOpenFolder: {
      WindowHost* window = windowOf(app);
      const bool opened =
          window != nullptr && app.supportLog &&
          window->openFolder(platform::pathToUtf8(app.supportLog->file().parent_path()));
      if (!opened) postToUi(app, makeErrorEvent(kLogFolderFailed));
      return;
    }
    case CommandCode::updatePause:
    case CommandCode::updateResume:
    case CommandCode::updateCancel: controlRunningUpdate(app, command.type); break;
    case CommandCode::login:
    case CommandCode::steamLogin: runAccountTask(app, "login", command); return;
    case CommandCode::ndaAccept: runAccountTask(app, "nda", command); return;
    case CommandCode::steamLink:
      runExclusive(app, "login", [&app, command] { runSteamLinkTask(app, command); });
      return;
    default: break;
  }

  const Phase before = app.controller.snapshot().phase;
  app.controller.handleCommand(command);
  const Phase after = app.controller.snapshot().phase;
  if (command.type == CommandCode::ready) runReadySequence(app);
  runCrashCommand(app, command);
  // A run moves the phase without moving the page (its end sets main while the update page
  // stays up), so a granted navigation shows its page even when the phase did not change.
  const bool navigated =
      command.type == CommandCode::navigate && pageOfPhase(after) == command.page;
  if (before != after || navigated) showPageOfPhase(app, after);
  if (command.type == CommandCode::settingsSet) saveChangedSettings(app);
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
  if (WindowHost* window = windowOf(app)) window->makeBackgroundTransparent();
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

/*
 * Connects the controller to this launcher's sign-in, update, play and settings code, and holds
 * the bodies of the restore and Steam link tasks. The callbacks return their results to the
 * controller, which changes its state and tells the pages; the two tasks install the session with
 * setSession and post their errors themselves. Each callback keeps a reference to app, so app must
 * outlive every call.
 */
#include "launcher/app/wiring.h"

#include <utility>

#include "launcher/account/sign_in.h"
#include "launcher/app/bridge.h"
#include "launcher/app/update.h"
#include "launcher/play/game_launch.h"
#include "launcher/settings/settings.h"
#include "platform/program_names.h"

namespace mirel::launcher {
namespace {

// snapshot takes the controller's mutex, so the callbacks that use this rely on the controller
// calling them with that mutex released.
std::string accountServiceUrl(const LauncherApp& app) {
  return app.controller.snapshot().settings.accountServiceUrl;
}

}  // namespace

void wireController(LauncherApp& app) {
  LauncherController& controller = app.controller;
  controller.onLogin = [&app](const std::string& username, const std::string& password,
                              const std::string& totp, bool remember) {
    Result<SessionInfo> signedIn = signInWithPassword(accountServiceUrl(app), username, password,
                                                      totp, remember, app.demoMode);
    // The outcome only: never the password, and the error text names no secret either.
    logForSupport(app, signedIn.ok()
                           ? std::string("sign-in ok remember=") + (remember ? "1" : "0") +
                                 (signedIn.value.rememberFailed ? " kept=0" : "")
                           : "sign-in failed text=" + signedIn.message);
    return signedIn;
  };
  // Left unset without the module; steamLogin then reports kSteamUnavailable and shows the Steam
  // page.
  if (app.features.steamSignIn) {
    controller.onSteamLogin = [&app] { return app.features.steamSignIn(accountServiceUrl(app)); };
  }
  controller.onStartUpdate = [&app](bool repair) { startUpdate(app, repair); };
  // The controller calls this on the thread that reported Done. Handing the play over lets that
  // thread return without starting the game itself.
  controller.onPlayAfterUpdate = [&app] { dispatchToUi(app, [&app] { runPlayTask(app); }); };
  controller.onLaunchGame = [&app](const SessionInfo& session, const LauncherSettings& settings) {
    Outcome started = startGameClient(session, settings, app.demoMode);
    logForSupport(app, started.ok() ? "game start world=" + settings.selectedServer
                                    : "game failed text=" + started.message);
    return started;
  };
  // With two clients running, the end of the first is only logged (running=1); the end of the
  // second (running=0) takes the controller out of the playing phase.
  clientHousekeeper().setClientEnded([&app](size_t stillRunning) {
    logForSupport(app, "game end running=" + std::to_string(stillRunning));
    if (stillRunning == 0) app.controller.gameEnded();
  });
  controller.onRefreshBeforePlay = [&app](const SessionInfo& session) {
    return refreshBeforePlay(accountServiceUrl(app), app.demoMode, session);
  };
  controller.onAcceptNda = [&app](const SessionInfo& session, const std::string& version) {
    return acceptNdaForSession(accountServiceUrl(app), app.demoMode, session, version);
  };
  controller.onSaveSettings = [&app](const LauncherSettings& settings) {
    return keepSettings(app, settings, "page");
  };
}

Outcome keepSettings(LauncherApp& app, const LauncherSettings& settings, const char* what) {
  const Outcome saved = saveSettings(settings);
  // A failed outcome returned from here is what makes changeSettings put the old fields back.
  if (saved.ok()) return saved;
  logForSupport(app, std::string("settings not saved from=") + what +
                         " code=" + kSettingsNotSaved.code + " cause=" + saved.code +
                         " text=" + saved.message);
  return failed(kSettingsNotSaved, std::string(kSettingsNotSaved.message) + " " + saved.message);
}

void restoreSession(LauncherApp& app, const std::string& refreshToken) {
  AuthResult result = restoreRememberedSession(accountServiceUrl(app), refreshToken);
  // A failure leaves the phase and the session as they are and asks for no page.
  if (!result.ok()) {
    postToUi(app, makeErrorEvent(kRestoreFailed.code, result.message));
    return;
  }
  // The session goes in first because it sets the phase; asked for earlier, the page would be that
  // of the old phase.
  app.controller.setSession(std::move(result.value));
  requestPageOfCurrentPhase(app);
}

void runSteamLinkTask(LauncherApp& app, const BridgeCommand& command) {
  if (!app.features.steamLink) {
    // Without the Steam module there is no ticket, as without the Steam library.
    postToUi(app, makeErrorEvent(kSteamLinkFailed.code,
                                 std::string(platform::kSteamLibrary) + " fehlt"));
    return;
  }
  AuthResult linked = app.features.steamLink(accountServiceUrl(app), command.username,
                                             command.password, command.totp);
  if (!linked.ok()) {
    postToUi(app, makeErrorEvent(kSteamLinkFailed.code, linked.message));
    return;
  }
  // Marked before setSession, which stores the session and emits the status at once.
  linked.value.viaSteam = true;
  app.controller.setSession(std::move(linked.value));
}

}  // namespace mirel::launcher

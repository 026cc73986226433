// The launcher's controller: holds the state (phase, settings, session, status texts),
// carries out the pages' commands that are its own, and turns every change into events.
//
// Who calls it: the command handlers (app/commands.h) on the UI thread; the background task
// ("login", "steamLogin", "nda.accept") on the background thread; the update run's progress on the
// update thread and the run's workers; the probe on the probe thread.
//
// Threads and locks: every operation is thread-safe. mutex_ guards state_ and
// launchAfterUpdate_ only and is held just to copy or change them: neither the event sink nor
// any of the eight callbacks ever runs while it is held, so a callback may call back into the
// controller. Events are built from a snapshot after the mutex is released.
//
// The event sink is given at construction and lives longer than the controller. The callbacks
// are optional function slots, installed by wireController before any thread starts and only
// read afterwards; each is tested for presence before it is called.
//
//   struct Recorder final : EventSink {
//     void post(const std::string&) override {}
//   } sink;                                // in the launcher: the app's, towards the window
//   LauncherController controller(sink);
//   SessionInfo session;
//   session.username = "spieler";
//   controller.setSession(session);  // phase main (or nda), then "status" and "servers"
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "engine/progress_event.h"
#include "launcher/account/account_client.h"
#include "launcher/controller/bridge_command.h"
#include "launcher/controller/event_sink.h"
#include "launcher/controller/events.h"
#include "launcher/controller/state.h"
#include "launcher/errors.h"
#include "launcher/settings/settings.h"

namespace mirel::launcher {

class LauncherController {
 public:
  // Every event goes to `events`, which must outlive the controller.
  explicit LauncherController(EventSink& events) : events_(events) {}
  LauncherController(const LauncherController&) = delete;
  LauncherController& operator=(const LauncherController&) = delete;

  // The callbacks that can fail return the code the page gets with the text (errors.h).
  // Password sign-in: the session, or kLoginFailed. Empty: "login" reports "no_login".
  std::function<Result<SessionInfo>(const std::string& username, const std::string& password,
                                    const std::string& totp, bool remember)>
      onLogin;
  // Steam sign-in: the session, or a failure whose `code` is one of errors.h
  // (kSteamNotLinked shows the Steam page to link the account). Empty: "steamLogin" reports
  // "steam_unavailable" and shows the Steam page.
  std::function<AuthResult()> onSteamLogin;
  // Starts an update run. Empty: "play" starts the game at once.
  std::function<void(bool repair)> onStartUpdate;
  // Hands the play that waited for an update elsewhere; called on the update thread once the
  // run is done, so the play's network calls do not hold that thread (the next update.start
  // would wait for it). Empty: play() runs right there.
  std::function<void()> onPlayAfterUpdate;
  // Starts the game client; kPlayFailed when it could not. Empty: play reports "no_client".
  std::function<Outcome(const SessionInfo&, const LauncherSettings&)> onLaunchGame;
  // The session refreshed before the game starts, or kSessionExpired. Empty: the session is
  // used as it is.
  std::function<Result<SessionInfo>(const SessionInfo& session)> onRefreshBeforePlay;
  // Accepts the agreement, or kNdaFailed. Empty: "nda.accept" succeeds at once.
  std::function<Outcome(const SessionInfo&, const std::string& version)> onAcceptNda;
  // Keeps the settings a page changed, or kSettingsNotSaved. Empty: they stay in memory.
  std::function<Outcome(const LauncherSettings&)> onSaveSettings;

  // A copy of the state, taken under the mutex.
  LauncherState snapshot() const;

  // Replace a field; no event.
  void setSettings(LauncherSettings settings);
  void setServerStatus(std::string text);
  void setVersion(std::string text);

  // Sets the phase, then emitStatus().
  void setPhase(Phase phase);

  // Installs a signed-in session: phase nda when it requires the agreement, else main; the
  // channel follows the world resolveServer picks for the selected name (unless that is a
  // test world the account may not use); the last update error is cleared. Then emitStatus().
  void setSession(SessionInfo session);

  // "status", then "servers".
  void emitStatus();
  void emitSettings();
  void emitServers();

  // Hands an event text to the sink. Never takes the mutex.
  void emit(const std::string& event) const;
  void emitError(const LauncherError& error) const;
  void emitError(const LauncherError& error, const std::string& message) const;
  void emitError(const Outcome& failure) const;

  // One progress event of an update run: the "progress" event with `figures`, then by kind:
  // done hands a pending play to onPlayAfterUpdate (or runs play()), else shows main; error records
  // the message and drops a pending play; cancelled drops a pending play; any other kind moves to
  // the update phase without a status event. Runs on the update thread and its workers.
  void onUpdateProgress(const engine::ProgressEvent& event, const ProgressFigures& figures);

  // The controller's part of the pages' commands; the command table (app/commands.h) says
  // which command calls which, and where. Each runs on the UI thread, or on the background
  // thread for the sign-ins and the agreement.
  void ready();                              // "status", "servers", then "settings"
  void login(const BridgeCommand& command);  // onLogin, then the session or "login_failed"
  void steamLogin();                         // onSteamLogin; an unlinked account: Steam page
  void startUpdate(bool repair);             // the update phase, then onStartUpdate
  void startPlay();                          // an update first when onStartUpdate is set
  // A test channel only when allowed; then onSaveSettings. When that fails, the changed fields
  // go back to what they were, and the pages get its error and those settings.
  void changeSettings(const BridgeCommand& command);
  void logout();
  void navigate(const std::string& page);  // signed out: only "login" and "steam"
  void selectServer(const std::string& server);
  void acceptNda(const std::string& version);  // onAcceptNda, then main

  // The play sequence: refresh the session, check the agreement and the world, start the
  // client. Runs on the UI thread or on the update thread after an update.
  void play();

  // Any thread. The game the launcher started has ended: the window shows the main page's
  // state again (from "playing" back to "main"). Harmless in any other phase.
  void gameEnded();

  // Whether a play waits for the running update to end with done.
  bool launchAfterUpdate() const;

 private:
  void emitServersOf(const LauncherState& state);

  EventSink& events_;
  mutable std::mutex mutex_;
  LauncherState state_;             // guarded by mutex_
  bool launchAfterUpdate_ = false;  // guarded by mutex_
};

}  // namespace mirel::launcher

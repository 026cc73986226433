// The controller's callbacks and the bodies of the background tasks: what signing in,
// refreshing, accepting the agreement, updating and starting the game mean in this launcher,
// demo mode included.
//
// wireController runs once at start-up on the UI thread, after the start-up fields of
// LauncherApp (demoMode, paths, features) are set and before any worker starts. The
// callbacks then run on the threads the controller calls them on (see controller/controller.h);
// restoreSession and runSteamLinkTask run on the background thread.
//
//   LauncherApp app;
//   app.demoMode = true;  // the start-up fields first
//   wireController(app);  // the controller's callbacks now start the app's tasks and threads
#pragma once

#include <string>

#include "launcher/app/app.h"
#include "launcher/controller/bridge_command.h"

namespace mirel::launcher {

// Installs onLogin (password sign-in; a local session in demo mode), onSteamLogin (only when
// the Steam module provides a sign-in), onStartUpdate (startUpdate), onPlayAfterUpdate (the
// play as a background task, started from the UI thread), onLaunchGame (startGameClient),
// onRefreshBeforePlay and onAcceptNda (the account service; done at once in demo mode),
// onSaveSettings (keepSettings). Reads
// the account service URL from the controller's settings at each call. The controller's events
// already reach the pages: LauncherApp gives it its sink at construction.
void wireController(LauncherApp& app);

// Writes "settings.json"; a failure goes to the support log with its cause's code and comes
// back as kSettingsNotSaved, its text followed by the cause. `what` names the save in the log.
Outcome keepSettings(LauncherApp& app, const LauncherSettings& settings, const char* what);

// Background thread: the "restore" task. Refreshes the remembered session; on success it
// becomes the signed-in session and the UI thread shows the page of the new phase; on failure
// the error "restore_failed" with the service's message (the remembered sign-in is forgotten
// unless the service could not be reached).
void restoreSession(LauncherApp& app, const std::string& refreshToken);

// Background thread: "steamLink". The Steam link flow with the command's account data; on
// success the session (marked viaSteam) is installed (the bridge then shows the page of the
// new phase, as after every background task); on failure the error "steam_link_failed".
void runSteamLinkTask(LauncherApp& app, const BridgeCommand& command);

}  // namespace mirel::launcher

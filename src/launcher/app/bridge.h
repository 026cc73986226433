// The bridge between the pages and the launcher: every message the pages send arrives at
// handleBridgeJson, which parses it, looks its command up in the command table
// (app/commands.h) and runs the row's handler where the row says: at once on the UI thread,
// or as the single background task; afterwards the page follows the phase.
//
// Threads: handleBridgeJson, runExclusive, runReadySequence and the theme and crash helpers
// run on the UI thread; nothing there waits on the network: sign-ins, "nda.accept" and the
// play after an update are background tasks, the agreement text is fetched on
// LauncherApp::agreementThread. The background task runs on LauncherApp::backgroundThread; at most
// one runs at a time and a request while one runs is dropped without any event. Crash uploads
// (the command and the automatic one after "ready") run on LauncherApp::crashThread, one at a
// time, a request while one runs dropped the same way; "crash.pending" follows from the UI
// thread when one ends. Nothing that
// a command calls can throw into the web view: failures become error events.
//
//   LauncherApp app;
//   // UI thread, for each message of the pages:
//   handleBridgeJson(app, R"({"type":"navigate","page":"settings"})");
#pragma once

#include <functional>
#include <string>

#include "launcher/app/app.h"
#include "launcher/controller/bridge_command.h"

namespace mirel::launcher {

// UI thread. Handles one message. A text that is not JSON, not an object or has a field of
// the wrong type gives exactly one "bad_message" error event and nothing else.
void handleBridgeJson(LauncherApp& app, const std::string& text);

// UI thread. Runs `task` as the single background task named `name` ("login", "restore"):
// "busy" on, the task on backgroundThread, an error "failed" with the text of anything it
// throws, "busy" off. False, with no event at all, when a task is already running.
bool runExclusive(LauncherApp& app, const std::string& name, std::function<void()> task);

// UI thread. The play sequence (session refresh, agreement and world checks, the client) as
// the background task "play"; the page follows the phase. When another task runs the play is
// dropped and the page shows main again.
void runPlayTask(LauncherApp& app);

// UI thread. What follows the controller's handling of "ready": replay during an update, the
// one session restore, the probe, the first theme refresh, the agreement text, the features,
// the theme, the transparent background, the crash reports.
void runReadySequence(LauncherApp& app);

// UI thread. The "theme" event of the theme shown now (the shipped set without a theme
// module).
void postThemeToUi(LauncherApp& app);

// UI thread. Starts the background theme refresh on themeThread; does nothing in demo mode,
// without a theme module, or while a refresh runs.
void refreshThemeInBackground(LauncherApp& app);

// UI thread. Runs `upload` on crashThread, then sends "crash.pending" from the UI thread when
// it returns true. False, and nothing runs, while an upload runs or once the launcher is
// closing.
bool startCrashUpload(LauncherApp& app, std::function<bool()> upload);

// UI thread. The "crash.pending" event (the fixed text without a crash module).
void postCrashPending(LauncherApp& app);

}  // namespace mirel::launcher

/*
 * Carries out the commands the pages send: a constant table ties each "type" text and its fixed
 * code to a handler and to the place where it runs. A message's name is turned into a code, the
 * code into a row, and the row's handler is called with the launcher and the parsed command. The
 * handlers keep no state of their own. They work on the LauncherApp passed in: its controller, its
 * window pointer, its feature slots and the running update, which is shared with the update thread
 * under updateMutex.
 */
#include "launcher/app/commands.h"

#include <array>
#include <string>

#include "launcher/app/app.h"
#include "launcher/app/bridge.h"
#include "launcher/app/wiring.h"
#include "platform/paths.h"

namespace mirel::launcher {
namespace {

LauncherController& controllerOf(LauncherApp& app) { return app.controller; }

// The page follows what ready() itself changes. The restore it starts asks for its own page
// when it ends, which may be before this returns: followed here too, it showed twice.
void ready(LauncherApp& app, const BridgeCommand&) {
  const Phase before = app.controller.snapshot().phase;
  controllerOf(app).ready();
  const Phase after = app.controller.snapshot().phase;
  if (after != before) showPageOfPhase(app, after);
  // Comes last, so a phase change it causes falls outside the before/after comparison.
  runReadySequence(app);
}

void login(LauncherApp& app, const BridgeCommand& command) { controllerOf(app).login(command); }

void steamLogin(LauncherApp& app, const BridgeCommand&) { controllerOf(app).steamLogin(); }

// Shares the busy name "login" with login and steamLogin in the table. As a background row it is
// the body of the task itself, so it may take long without holding up the UI thread.
void steamLink(LauncherApp& app, const BridgeCommand& command) { runSteamLinkTask(app, command); }

// The account service has no unlink yet; the page says so.
void steamUnlink(LauncherApp& app, const BridgeCommand&) {
  controllerOf(app).emitError(kSteamStandIn);
}

// The flag tells an ordinary update (false) from a repair (true); both go through the same
// controller call.
void updateStart(LauncherApp& app, const BridgeCommand&) { controllerOf(app).startUpdate(false); }

void repair(LauncherApp& app, const BridgeCommand&) { controllerOf(app).startUpdate(true); }

// The running update (if any) gets the control; the page hears of it either way.
void controlUpdate(LauncherApp& app, void (engine::UpdateRunner::*control)(), const char* name) {
  {
    // The update thread publishes its runner under this same mutex. Holding it across the test and
    // the call keeps currentUpdate from being replaced between the two.
    std::lock_guard lock(app.updateMutex);
    if (app.currentUpdate) (*app.currentUpdate.*control)();
  }
  // Sent after the lock is released, so nothing emit() does runs with updateMutex held.
  controllerOf(app).emit(makeUpdateControlEvent(name));
}

void updatePause(LauncherApp& app, const BridgeCommand&) {
  controlUpdate(app, &engine::UpdateRunner::pause, "pause");
}

void updateResume(LauncherApp& app, const BridgeCommand&) {
  controlUpdate(app, &engine::UpdateRunner::resume, "resume");
}

// The update thread is not joined here; startUpdate() in update.cpp does that before it starts the
// next run.
void updateCancel(LauncherApp& app, const BridgeCommand&) {
  controlUpdate(app, &engine::UpdateRunner::cancel, "cancel");
}

void play(LauncherApp& app, const BridgeCommand&) { controllerOf(app).startPlay(); }

void settingsGet(LauncherApp& app, const BridgeCommand&) { controllerOf(app).emitSettings(); }

void settingsSet(LauncherApp& app, const BridgeCommand& command) {
  controllerOf(app).changeSettings(command);  // saves them through onSaveSettings
  // Must follow changeSettings(), so that the context handed to the slot is built from the
  // settings just changed. The cached theme is posted first, and the background refresh comes
  // after it.
  if (app.features.reloadCachedTheme) app.features.reloadCachedTheme(featureContext(app));
  postThemeToUi(app);
  refreshThemeInBackground(app);
}

void logout(LauncherApp& app, const BridgeCommand&) { controllerOf(app).logout(); }

// Loads the atomic pointer once, so the test and the call use the same value. main() sets it after
// the shell is built and clears it after the window has run; while it is null the action is
// dropped without an error.
void atTheWindow(LauncherApp& app, void (WindowHost::*action)()) {
  if (WindowHost* window = app.window.load()) (window->*action)();
}

void windowMinimize(LauncherApp& app, const BridgeCommand&) {
  atTheWindow(app, &WindowHost::minimize);
}

void windowDrag(LauncherApp& app, const BridgeCommand&) {
  atTheWindow(app, &WindowHost::beginDrag);
}

void windowClose(LauncherApp& app, const BridgeCommand&) { atTheWindow(app, &WindowHost::close); }

void navigate(LauncherApp& app, const BridgeCommand& command) {
  const Phase before = app.controller.snapshot().phase;
  controllerOf(app).navigate(command.page);
  // A changed phase is left to the bridge, which shows the new page after a uiThread row; showing
  // it here as well would show it twice. A refused request leaves the phase as it was, and the
  // page of that phase differs from command.page, so nothing is shown.
  const Phase after = app.controller.snapshot().phase;
  // A run moves the phase without moving the page (its end sets main while the update page
  // stays up), so a granted navigation shows its page even when the phase did not change.
  if (after == before && pageOfPhase(after) == command.page) showPageOfPhase(app, after);
}

void crashConsent(LauncherApp& app, const BridgeCommand& command) {
  // An empty consent is stored as "ask", so the slot never receives an empty text from here. The
  // pending list is posted whether or not the slot is filled.
  if (app.features.crashConsent) {
    app.features.crashConsent(featureContext(app),
                              command.consent.empty() ? "ask" : command.consent);
  }
  postCrashPending(app);
}

// The list follows when the upload has ended; a request while one runs is dropped.
void crashUpload(LauncherApp& app, const BridgeCommand& command) {
  // Without an upload slot no thread is started, and the list goes out at once.
  if (!app.features.crashUpload) {
    postCrashPending(app);
    return;
  }
  // The command is copied because the body outlives this handler's reference to it, and the
  // context is taken here, before the upload starts, not on the crash thread. The launcher itself
  // is captured by reference, so it must outlive the upload.
  startCrashUpload(app, [&app, command, context = featureContext(app)] {
    app.features.crashUpload(
        context, command.dir, command.includeAccount, command.consent,
        [&app](const std::string& event) { postToUi(app, event); }, app.crashControl);
    return true;
  });
}

void crashDismiss(LauncherApp& app, const BridgeCommand& command) {
  if (app.features.crashDismiss) app.features.crashDismiss(featureContext(app), command.dir);
  // Posted after the dismissal so that the list can reflect it; posted earlier, it could still
  // name the dismissed reports.
  postCrashPending(app);
}

void serverSelect(LauncherApp& app, const BridgeCommand& command) {
  controllerOf(app).selectServer(command.server);
}

void ndaAccept(LauncherApp& app, const BridgeCommand& command) {
  controllerOf(app).acceptNda(command.version);
}

void logOpenFolder(LauncherApp& app, const BridgeCommand&) {
  // The three conditions are tested in order, so supportLog is dereferenced only when it exists.
  // In demo mode main() creates no log: the test stops there and the page gets the same error as
  // when the folder fails to open.
  WindowHost* window = app.window.load();
  const bool opened =
      window != nullptr && app.supportLog &&
      window->openFolder(platform::pathToUtf8(app.supportLog->file().parent_path()));
  if (!opened) postToUi(app, makeErrorEvent(kLogFolderFailed));
}

// In code order, one row per command (the header says what each column means).
constexpr std::array kCommands{
    CommandRow{CommandCode::ready, "ready", Runs::window, "", &ready},
    CommandRow{CommandCode::login, "login", Runs::background, "login", &login},
    CommandRow{CommandCode::steamLogin, "steamLogin", Runs::background, "login", &steamLogin},
    CommandRow{CommandCode::steamLink, "steamLink", Runs::background, "login", &steamLink},
    CommandRow{CommandCode::steamUnlink, "steamUnlink", Runs::uiThread, "", &steamUnlink},
    CommandRow{CommandCode::updateStart, "update.start", Runs::updateThread, "", &updateStart},
    CommandRow{CommandCode::updatePause, "update.pause", Runs::uiThread, "", &updatePause},
    CommandRow{CommandCode::updateResume, "update.resume", Runs::uiThread, "", &updateResume},
    CommandRow{CommandCode::updateCancel, "update.cancel", Runs::uiThread, "", &updateCancel},
    CommandRow{CommandCode::repair, "repair", Runs::updateThread, "", &repair},
    CommandRow{CommandCode::play, "play", Runs::updateThread, "", &play},
    CommandRow{CommandCode::settingsGet, "settings.get", Runs::uiThread, "", &settingsGet},
    CommandRow{CommandCode::settingsSet, "settings.set", Runs::uiThread, "", &settingsSet},
    CommandRow{CommandCode::logout, "logout", Runs::uiThread, "", &logout},
    CommandRow{CommandCode::windowMinimize, "window.minimize", Runs::window, "", &windowMinimize},
    CommandRow{CommandCode::windowDrag, "window.drag", Runs::window, "", &windowDrag},
    CommandRow{CommandCode::windowClose, "window.close", Runs::window, "", &windowClose},
    CommandRow{CommandCode::navigate, "navigate", Runs::uiThread, "", &navigate},
    CommandRow{CommandCode::crashConsent, "crash.consent", Runs::uiThread, "", &crashConsent},
    CommandRow{CommandCode::crashUpload, "crash.upload", Runs::crashThread, "", &crashUpload},
    CommandRow{CommandCode::crashDismiss, "crash.dismiss", Runs::uiThread, "", &crashDismiss},
    CommandRow{CommandCode::serverSelect, "server.select", Runs::uiThread, "", &serverSelect},
    CommandRow{CommandCode::ndaAccept, "nda.accept", Runs::background, "nda", &ndaAccept},
    CommandRow{CommandCode::logOpenFolder, "log.openFolder", Runs::window, "", &logOpenFolder},
};

}  // namespace

// The span points into a constant with static lifetime, so callers may keep it.
std::span<const CommandRow> commandTable() { return kCommands; }

// "update.start" gives updateStart, whose row says updateThread; "Update.Start" matches no row and
// gives none. An empty name also gives none, as no row has an empty one.
CommandCode commandCode(std::string_view name) {
  for (const CommandRow& row : kCommands) {
    if (row.name == name) return row.code;
  }
  return CommandCode::none;
}

// Compares codes instead of indexing, because codes start at 1 and rows at 0: ready is code 1 in
// row 0. A number outside the table just matches nothing. The pointer refers to the constant table
// and must not be freed.
const CommandRow* findCommand(CommandCode code) {
  for (const CommandRow& row : kCommands) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

}  // namespace mirel::launcher

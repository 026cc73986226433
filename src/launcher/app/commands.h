// The pages' commands, one row each: the fixed code, the "type" text the pages send, where
// the command is carried out and the handler that carries it out. The bridge (app/bridge.h)
// looks every message up here and runs the row's handler where the row says; adding a command
// is adding a row (and its handler beside the others in commands.cpp).
//
// The table is constant: any thread may read it. A handler runs on the UI thread, except in a
// `background` row, whose handler is the body of the background task.
//
//   const CommandRow* row = findCommand(commandCode("log.openFolder"));
//   const bool atTheWindow = row != nullptr && row->runs == Runs::window;  // true
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "launcher/controller/bridge_command.h"

namespace mirel::launcher {

struct LauncherApp;

// The codes are fixed.
enum class CommandCode : int32_t {
  none = 0,  // any other "type", or none: ignored
  ready = 1,
  login = 2,
  steamLogin = 3,
  steamLink = 4,
  steamUnlink = 5,
  updateStart = 6,
  updatePause = 7,
  updateResume = 8,
  updateCancel = 9,
  repair = 10,
  play = 11,
  settingsGet = 12,
  settingsSet = 13,
  logout = 14,
  windowMinimize = 15,
  windowDrag = 16,
  windowClose = 17,
  navigate = 18,
  crashConsent = 19,
  crashUpload = 20,
  crashDismiss = 21,
  serverSelect = 22,
  ndaAccept = 23,
  logOpenFolder = 24,
};
inline constexpr CommandCode kLastCommandCode = CommandCode::logOpenFolder;

// Where a command is carried out. The bridge always starts it on the UI thread; the page then
// follows the phase (shows the page of the phase when the command changed it), except after
// `window` rows.
enum class Runs {
  window,        // at the window, on the UI thread; no page change follows
  uiThread,      // at once on the UI thread
  background,    // as the single background task named `task` (runExclusive)
  updateThread,  // may start an update run on the update thread
  crashThread,   // may start a crash upload on the crash thread
};

struct CommandRow {
  CommandCode code;
  std::string_view name;  // the message's "type"
  Runs runs;
  std::string_view task;  // the background task's busy name; empty in other rows
  void (*handle)(LauncherApp& app, const BridgeCommand& command);
};

// Every command in code order, each code exactly once.
std::span<const CommandRow> commandTable();

// The code of a command name (exact, case-sensitive); CommandCode::none for anything else.
CommandCode commandCode(std::string_view name);

// The row of `code`; null for CommandCode::none and for numbers no command has.
const CommandRow* findCommand(CommandCode code);

}  // namespace mirel::launcher

// The launcher's state as the controller holds it: the phase (which also selects the page
// the window shows, launcher/pages.h), the settings copy the launcher works with, the signed-in
// session and the status texts.
//
// A plain copyable value: LauncherController::snapshot() hands out copies taken under its
// mutex, and every event is built from such a copy after the mutex is released.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "launcher/account/account_client.h"
#include "launcher/pages.h"
#include "launcher/settings/settings.h"

namespace mirel::launcher {

// "boot", "playing", "error", and for the phases with a page the page's name (pages.h);
// "unknown" for any other value.
const char* phaseName(Phase phase);

// Whether the pages offer `world`: a test world only where the test channel has an address,
// since choosing it elsewhere could only end in "Kanal-URL fehlt".
bool worldOffered(const ServerInfo& world, const LauncherSettings& settings);

// The em dash shown while the installed version is unknown.
inline constexpr const char kUnknownVersion[] = "\xE2\x80\x94";

struct LauncherState {
  Phase phase = Phase::login;
  LauncherSettings settings;
  std::optional<SessionInfo> session;  // absent = signed out
  std::string lastUpdateError;         // cleared when a session is set
  std::string serverStatus;            // set once at start-up
  std::string version = kUnknownVersion;
};

}  // namespace mirel::launcher

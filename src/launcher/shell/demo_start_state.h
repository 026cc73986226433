// The sample session and phase that demo mode starts with when a page other than "login" is
// asked for, so that every page can be shown without account service or saved state.
//
// Pure; the start-up uses it on the UI thread before the first page loads.
//
//   SessionInfo session = demoStartSession("settings");  // the demo player, signed in
//   Phase phase = demoStartPhase("settings");            // the controller starts there
#pragma once

#include <string>

#include "launcher/account/account_client.h"
#include "launcher/pages.h"

namespace mirel::launcher::shell {

// The placeholder token of the demo session.
inline constexpr const char kDemoToken[] = "DEMO";

// User "Sturmfalke", two worlds ("Vodez" live, "Vodez-Test" test), test channel allowed; the
// agreement (version "demo") is outstanding exactly when the start page is "nda".
SessionInfo demoStartSession(const std::string& startPage);

// The phase the start page selects: the page's own (launcher/pages.h), except that the login
// page and every name that is no page select main (the demo session is signed in).
Phase demoStartPhase(const std::string& startPage);

}  // namespace mirel::launcher::shell

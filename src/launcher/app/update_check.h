// The launcher's own look at the channel while the window is open: a check-only run (the
// manifest and its signature; no object, nothing written to the installation) at start, every
// 30 minutes and when the player comes back to the window, so the main page can say
// "Update verfügbar" with the size, or "Installieren" with size and folder on a fresh
// installation, before the player asks for anything.
//
// Conditional: each check after the first asks the channel whether the manifest and signature
// the last one verified have changed (UpdateRequest::lastVerified); on a 304 the run verifies
// and plans with those bytes, so the answer is as strict as a full check and fits the
// installation as it is now.
//
// Quiet: a check sends no progress events and no errors to the pages, only one "update.check"
// event (controller/events.h) when it ends; offline it ends within its deadline and says
// "unknown". Bounded: at most one check at a time on the check thread, never while an update
// or repair runs (an update the player starts cancels a running check and waits for it).
//
// Threads: startUpdateCheck on the UI thread; the check runs on app.checkThread.
//
//   LauncherApp app;
//   startUpdateCheck(app, CheckReason::Timer);  // UI thread; the check runs on checkThread
#pragma once

#include <chrono>

#include "launcher/app/app.h"

namespace mirel::launcher {

enum class CheckReason {
  Start,     // a page said "ready" for the first time, or the player signed in
  Timer,     // the 30-minute timer
  Returned,  // the window got the focus back; at most once a minute
};

// The pause between two timer checks, and the least time between two checks when the player
// comes back to the window.
inline constexpr std::chrono::minutes kCheckInterval{30};
inline constexpr std::chrono::seconds kReturnedCheckSpacing{60};

// The longest a check may wait for the manifest and its signature.
inline constexpr std::chrono::seconds kCheckDeadline{20};

// UI thread. Starts a check unless one runs, an update runs, no channel or key is set, or
// (for Returned) the last one started less than kReturnedCheckSpacing ago. Demo mode gets a
// sample answer at once.
void startUpdateCheck(LauncherApp& app, CheckReason reason);

// Any thread. Cancels a running check; the caller joins app.checkThread.
void cancelUpdateCheck(LauncherApp& app);

// Any thread. The last check's event again, for a page that just loaded; nothing before the
// first check has ended.
void replayUpdateCheck(LauncherApp& app);

}  // namespace mirel::launcher

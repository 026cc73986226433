// The periodic check whether the account service answers, reported to the pages as the
// "service" event.
//
// startAccountProbe runs on the UI thread (on every "ready" and from the window's 30-second
// timer) and starts the probe on LauncherApp::probeThread, at most one at a time; the probe
// blocks for up to the account client's time-outs.
//
//   AccountServiceStatus status = checkAccountService("https://login.example");  // blocks
//   LauncherApp app;
//   startAccountProbe(app);  // on probeThread; then {"code":"","online":true,"text":...}
#pragma once

#include <string>

#include "launcher/app/app.h"

namespace mirel::launcher {

struct AccountServiceStatus {
  bool online = false;
  std::string text;  // German, for the pages
  std::string code;  // why it is offline; empty when online
};

// Any thread; blocks. GET <url without trailing "/">/health: online exactly for status 200.
// Texts: "Anmelde-Dienst erreichbar"; "Anmelde-Dienst nicht eingerichtet" for an empty URL
// (kNoLogin; no request is made); the transport's text when there was no exchange
// (kErrorNetwork); else "Anmelde-Dienst antwortet nicht (<status>)" (kErrorHttp).
AccountServiceStatus checkAccountService(std::string url);

// Probe thread. checkAccountService, then the "service" event; clears probeRunning.
void probeAccountService(LauncherApp& app, const std::string& url);

// UI thread. Does nothing in demo mode or while a probe runs; otherwise joins the previous
// probe thread and probes the settings' accountServiceUrl on a new one.
void startAccountProbe(LauncherApp& app);

}  // namespace mirel::launcher

// The seams through which the theme, crash-report and Steam modules plug into the launcher's
// bridge and controller.
//
// Each slot is an optional function. The launcher tests a slot for presence before every
// call; an empty slot means the feature is absent and the launcher does exactly what it does
// without that feature (written beside each slot). The modules fill the slots once at
// start-up, on the UI thread, before the window exists and before any worker thread starts;
// afterwards the struct is only read, so it needs no lock.
//
// Threads: each slot says on which thread the launcher calls it. No slot is ever called while
// the controller's mutex or the update mutex is held, so a slot may call back into the
// controller (snapshot, setSession, emit...) and may block.
//
// Thread ownership stays with the launcher: the theme refresh runs on LauncherApp's
// themeThread, which the launcher starts, joins and guards; a slot never starts a thread
// that outlives its call.
//
//   LauncherFeatures features;  // the app's, filled at start-up (app/feature_slots.h)
//   features.steamAvailable = [] { return false; };
//   features.themeEventText = [](const FeatureContext& context) { return std::string("{}"); };
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "launcher/account/account_client.h"
#include "launcher/settings/settings.h"
#include "net/run_control.h"

namespace mirel::launcher {

// What a feature slot may need to know about the launcher at the moment of the call. Built
// fresh for every call from a controller snapshot and LauncherApp; a copy, never a reference
// into shared state.
struct FeatureContext {
  LauncherSettings settings;     // the controller's settings at the time of the call
  std::string username;          // the signed-in account's user name; empty when signed out
  std::filesystem::path uiRoot;  // the folder of the pages ("assets" below it: shipped pictures)
  bool demoMode = false;
};

// The fixed "crash.pending" text used when crash reports are absent or not configured.
inline constexpr const char kCrashPendingFixedText[] =
    "{\"type\":\"crash.pending\",\"consent\":\"ask\",\"reports\":[]}";

struct LauncherFeatures {
  // ---- Theme ----

  // UI thread. The complete "theme" event text (compact, keys in byte order) for the theme
  // shown now. Called on every "ready" and after "settings.set".
  // Empty: the launcher sends the shipped set: "themeVersion" "bundled", "usedFallback" true,
  // "channel" empty, each picture the file URL of its shipped file below uiRoot/"assets" when
  // that file exists, else empty.
  std::function<std::string(const FeatureContext&)> themeEventText;

  // UI thread. Re-reads the cached theme (no network) and makes it the theme shown now, since
  // the channel may have changed. Called after "settings.set", before themeEventText.
  // Empty: nothing happens.
  std::function<void(const FeatureContext&)> reloadCachedTheme;

  // Theme thread (LauncherApp::themeThread). The network refresh: resolves the theme of the
  // context's channel, downloading what is missing, and returns the task that installs the
  // result as the theme shown now; the launcher runs that task on the UI thread and then
  // sends the "theme" event. Returns an empty task when there is nothing to install (no
  // channel address). Never called in demo mode, never twice at once: the launcher skips a
  // refresh while one runs. A throw is swallowed by the launcher's thread guard. A cancel of
  // `control` (the window closing) ends the refresh within about a second.
  // Empty: no background refresh happens.
  std::function<std::function<void()>(const FeatureContext&, net::RunControl& control)>
      refreshThemeOnWorker;

  // ---- Crash reports ----

  // UI thread. The complete "crash.pending" event text: the stored consent and the pending
  // reports, or kCrashPendingFixedText when the settings have no crashUploadUrl.
  // Empty: kCrashPendingFixedText.
  std::function<std::string(const FeatureContext&)> crashPendingEventText;

  // UI thread. "crash.consent": stores `consent` ("ask" when the message's was empty; the
  // launcher passes it already defaulted). The launcher sends "crash.pending" afterwards.
  // Empty: nothing is stored.
  std::function<void(const FeatureContext&, const std::string& consent)> crashConsent;

  // Crash thread (LauncherApp::crashThread; blocking for the uploads, which end early once
  // `control` is cancelled). "crash.upload": uploads the pending report whose
  // folder equals `dir`, or every one when `dir` is empty, sending one "crash.uploadResult"
  // event text per report through `emit`; marks successes uploaded; stores consent "always"
  // when `consent` is exactly "always" and at least one upload succeeded. The account name
  // is context.username (empty when signed out). The launcher sends "crash.pending"
  // afterwards. Empty: nothing is uploaded and no result event is sent.
  std::function<void(const FeatureContext&, const std::string& dir, bool includeAccount,
                     const std::string& consent, const std::function<void(std::string)>& emit,
                     const net::RunControl& control)>
      crashUpload;

  // UI thread. "crash.dismiss": marks the pending report whose folder equals `dir` (the first
  // match) discarded, or every pending report when `dir` is empty. The launcher sends
  // "crash.pending" afterwards. Empty: nothing is marked.
  std::function<void(const FeatureContext&, const std::string& dir)> crashDismiss;

  // Crash thread (blocking, as crashUpload). The automatic upload after "ready": when the stored
  // consent is "always", uploads every pending report without account data, marks successes
  // uploaded, sends no result events, and returns true; otherwise returns false. When it returns
  // true the launcher sends "crash.pending" once more. Empty: nothing is uploaded (as with consent
  // "ask").
  std::function<bool(const FeatureContext&, const net::RunControl& control)>
      uploadCrashReportsAfterReady;

  // ---- Steam ----

  // Any thread. Whether the Steam API is running. Empty: false.
  std::function<bool()> steamAvailable;

  // Any thread. Whether this installation is a Steam one (the Steam library is there), so
  // that Steam not running is worth a word to the player. Empty: false.
  std::function<bool()> steamInstalled;

  // Any thread. The Steam persona name, empty when Steam is not running. Empty: "".
  std::function<std::string()> steamPersonaName;

  // Background thread (the sign-in task). The Steam sign-in flow: ticket for "vmq-login"
  // (15000 ms at most), loginWithSteamTicket at `accountServiceUrl`, ticket given back. The
  // session (viaSteam set), or the code kSteamNotLinked (the account service knows no
  // account for this Steam user) or kSteamLoginFailed with the German text.
  // Installed by wireController as the controller's onSteamLogin.
  // Empty: onSteamLogin stays empty, so "steamLogin" reports "steam_unavailable" and shows
  // the Steam page.
  std::function<AuthResult(const std::string& accountServiceUrl)> steamSignIn;

  // Background thread (the sign-in task). The Steam link flow: ticket as above, then
  // linkSteamAccount with the given account data, ticket given back. The session (the
  // launcher sets viaSteam itself), or kSteamLinkFailed with Steam's or the service's
  // text.
  // Empty: "steamLink" reports "steam_link_failed" with the text of a missing Steam library
  // ("libsteam_api.so fehlt").
  std::function<AuthResult(const std::string& accountServiceUrl, const std::string& username,
                           const std::string& password, const std::string& totp)>
      steamLink;

  // UI thread, at shutdown, after stopLauncherThreads has joined every worker. Empty:
  // nothing happens.
  std::function<void()> steamShutdown;
};

}  // namespace mirel::launcher

// The texts of the events the launcher sends its pages.
//
// Every event is one JSON object, compact, keys in ascending byte order, non-ASCII written as
// raw UTF-8 (bytes that are not UTF-8, say from a path, become U+FFFD instead of failing),
// unsigned counters as decimal integers, floating-point numbers in their shortest round-trip
// form with ".0" for integral values. The "type" key names the event.
//
// Pure functions of their arguments; any thread. They throw only std::bad_alloc.
//
//   std::string error = makeErrorEvent(kAuthRequired);  // {"code":"auth_required",...}
//   std::string busy = makeBusyEvent("login", true);
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/progress_event.h"
#include "launcher/account/account_client.h"
#include "launcher/controller/state.h"
#include "launcher/errors.h"
#include "platform/failure.h"

namespace mirel::launcher {

// What a "progress" event says beyond the single engine event: the smoothed transfer speed,
// the time left (both 0 while unknown) and the whole run's bytes.
struct ProgressFigures {
  double speedBps = 0;
  double etaSeconds = 0;
  uint64_t runBytesDone = 0;
  uint64_t runBytesTotal = 0;
};

// The page text after a self-update, sent exactly as it stands.
inline constexpr const char kSelfUpdateProgressText[] =
    "{\"type\":\"progress\",\"kind\":\"selfUpdate\",\"bytesDone\":0,\"bytesTotal\":0,"
    "\"message\":\"Launcher wurde aktualisiert und startet neu \xE2\x80\xA6\",\"speedBps\":0,"
    "\"etaSeconds\":0}";

// A JSON number for `value`: shortest round-trip digits, ".0" appended to integral values
// (also large ones: 1e21 is written out in full). Not-a-number and infinities give "0.0".
std::string formatJsonNumber(double value);

// "manifest", "download", "verify", "stage", "apply", "selfUpdate", "done", "error",
// "cancelled", "paused" for the kinds 0..9; "download" for any other value.
const char* progressKindName(int32_t kind);

std::string makeErrorEvent(const std::string& code, const std::string& message);
// The code with its fixed message.
std::string makeErrorEvent(const LauncherError& error);

// `file`, when not empty, goes in as "file": the release path the event is about, for
// "Aktuelle Datei" (a download's message is its object URL, a hash for nobody to read).
std::string makeProgressEvent(const std::string& kind, uint64_t bytesDone, uint64_t bytesTotal,
                              const std::string& message, const ProgressFigures& figures,
                              const std::string& file = {});

// The release path a run's event is about, as a player reads it: a download's staging path
// without the staging folder in front, the path of a verify, apply or stage event; empty for
// the others (manifest, done, error, ...).
std::string displayFileOf(const engine::ProgressEvent& event);

std::string makeStatusEvent(const std::string& phase, const std::string& username,
                            const std::string& channel, bool canUseTestChannel,
                            const std::string& serverStatus, const std::string& version);

std::string makeBusyEvent(const std::string& what, bool on);

// "status" of a state: its phase name, the session's user name (empty when signed out), the
// channel, whether a session allows the test channel, the server status and the version.
std::string makeStatusEvent(const LauncherState& state);

// "servers": the session's worlds in order, the one resolveServer picks for the settings'
// selectedServer, and the session's agreement; signed out: no items, nothing selected, no
// agreement required.
std::string makeServersEvent(const LauncherState& state);

// "settings": installDir, language, channel, bandwidth, steamLinked, the session's user name
// and whether it may use the test channel.
std::string makeSettingsEvent(const LauncherState& state);

// "update.control" with "action" "pause", "resume" or "cancel".
std::string makeUpdateControlEvent(const std::string& action);

// "service": the outcome of an account-service probe; `code` says why it is offline (the pages
// decide on it, not on the text), empty when online.
std::string makeServiceEvent(bool online, const std::string& text, const std::string& code);

// "update.hint": after a failed run, what failed in a player's words and what to do, by the
// failure's code; `host` is the channel's server, `installDir` the folder.
std::string updateFailureHint(platform::FailureCode code, const std::string& host,
                              const std::string& installDir);
std::string makeUpdateHintEvent(platform::FailureCode code, const std::string& text);

// "login.memory": the name remembered when the launcher started (empty: nobody signed in here
// with "Angemeldet bleiben" before), and whether the current sign-in asked to be kept but
// could not be (no keyring).
std::string makeLoginMemoryEvent(const std::string& rememberedUsername, bool rememberFailed);

// What the background update check found: "install" (nothing installed yet: the size and
// folder of a first installation), "available" (an update of `bytes` in `files` files),
// "current", or "unknown" (the channel could not be asked; `code` says why).
struct UpdateCheckOutcome {
  std::string state;
  uint64_t bytes = 0;
  uint64_t files = 0;
  bool installed = false;
  std::string installDir;
  std::string code;
};

// {"type":"update.check","state":...,"bytes":n,"files":n,"installed":b,"installDir":...,"code":...}
std::string makeUpdateCheckEvent(const UpdateCheckOutcome& outcome);

// "features": whether Steam runs, the Steam name, and whether the installation has Steam at
// all ("steamInstalled": only then does Steam not running need a word on the pages).
std::string makeFeaturesEvent(bool steam, const std::string& steamName,
                              bool steamInstalled = false);

// "nda.text" with the agreement, or with only "error" (the failure's text) and "code" when it
// could not be fetched.
std::string makeNdaTextEvent(const NdaDocument& document);
std::string makeNdaErrorEvent(const Outcome& failure);

// The "theme" event of the pictures shipped with the pages (below `uiRoot`/"assets"): theme
// version "bundled", "usedFallback" true, no channel, each picture the file URL of its shipped
// file when that exists, else empty. Sent when no theme module is present.
std::string makeBundledThemeEvent(const std::filesystem::path& uiRoot);

}  // namespace mirel::launcher

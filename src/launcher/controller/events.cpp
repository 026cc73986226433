/*
 * Turns controller state and operation results into the JSON texts sent to the pages. Most
 * builders fill a JSON object and pass it to compact(), whose library keeps keys sorted, so the
 * order in which a builder lists its keys does not matter. makeProgressEvent is the exception: it
 * joins its text by hand and relies on quoted() and formatJsonNumber() for valid values. Builders
 * that take a LauncherState only read it, and treat a missing session as signed out. Nothing is
 * kept between calls, and only the bundled theme looks at the disk.
 */
#include "launcher/controller/events.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>

#include "launcher/pages.h"
#include "platform/file_url.h"
#include "platform/paths.h"

namespace mirel::launcher {
namespace {

using Json = nlohmann::json;

// Texts that reach an event may come from paths or servers; a byte sequence that is not
// UTF-8 must not take the whole event down.
std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Returns the text with its surrounding quotes and with quotes, backslashes and control characters
// escaped, ready to be joined into hand-written JSON.
std::string quoted(const std::string& text) { return compact(Json(text)); }

// Null when signed out. The pointer leads into the given state, so it is valid only while that
// state lives and its session is not replaced.
const SessionInfo* sessionOf(const LauncherState& state) {
  return state.session ? &*state.session : nullptr;
}

// Gives an empty string when the path cannot be made absolute or no regular file is there, so a
// missing picture leaves the event intact. The error_code overloads keep file system errors from
// being thrown.
std::string shippedPictureUrl(const std::filesystem::path& uiRoot, const char* file) {
  std::error_code error;
  const std::filesystem::path path =
      std::filesystem::absolute(uiRoot / kShippedPictureFolder / file, error);
  // The error from absolute() has to be tested first, because is_regular_file overwrites the same
  // variable.
  if (error || !std::filesystem::is_regular_file(path, error)) return "";
  return platform::fileUrl(path);
}

}  // namespace

std::string formatJsonNumber(double value) {
  // JSON has no form for these values. The test must come before the next one, since infinity
  // equals its own trunc and would be written as "inf.0".
  if (!std::isfinite(value)) return "0.0";
  if (value == std::trunc(value)) {
    // Every integral double has an exact decimal form; %.0f writes it without an exponent.
    char text[400];
    // The largest double has 309 digits before the point, so 400 bytes also hold a sign and the
    // terminator. For example, 1500 becomes "1500" here and "1500.0" on return.
    std::snprintf(text, sizeof text, "%.0f", value);
    return std::string(text) + ".0";
  }
  char text[64];
  // to_chars writes the shortest digits that read back as the same value and ignores the locale,
  // so the separator is always a point. It adds no terminator, which is why the string is built up
  // to result.ptr. Its shortest form of a double fits easily in 64 bytes.
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

const char* progressKindName(int32_t kind) {
  static constexpr const char* kNames[] = {"manifest",  "download",   "verify", "stage",
                                           "apply",     "selfUpdate", "done",   "error",
                                           "cancelled", "paused"};
  // The kind is used as an index into the ten names, so this test must come first. A new kind
  // needs both its name at the matching position and a higher limit here.
  if (kind < 0 || kind > 9) return "download";
  return kNames[kind];
}

std::string makeErrorEvent(const std::string& code, const std::string& message) {
  return compact(Json{{"type", "error"}, {"code", code}, {"message", message}});
}

// Sends the fixed message as it stands, including an empty one, so this form suits only entries
// that have a text.
std::string makeErrorEvent(const LauncherError& error) {
  return makeErrorEvent(error.code, error.message);
}

// Nothing sorts the keys here, so a new one must be inserted at its alphabetical place. "file"
// brings its own leading comma, so the object stays valid when it is left out. Texts must go
// through quoted(), or a quote or backslash in a message would break the event.
std::string makeProgressEvent(const std::string& kind, uint64_t bytesDone, uint64_t bytesTotal,
                              const std::string& message, const ProgressFigures& figures,
                              const std::string& file) {
  // Written by hand, keys in byte order, because the JSON library writes large integral
  // doubles with an exponent and without ".0".
  return "{\"bytesDone\":" + std::to_string(bytesDone) +
         ",\"bytesTotal\":" + std::to_string(bytesTotal) +
         ",\"etaSeconds\":" + formatJsonNumber(figures.etaSeconds) +
         (file.empty() ? std::string() : ",\"file\":" + quoted(file)) +
         ",\"kind\":" + quoted(kind) + ",\"message\":" + quoted(message) +
         ",\"runBytesDone\":" + std::to_string(figures.runBytesDone) +
         ",\"runBytesTotal\":" + std::to_string(figures.runBytesTotal) +
         ",\"speedBps\":" + formatJsonNumber(figures.speedBps) + ",\"type\":\"progress\"}";
}

std::string displayFileOf(const engine::ProgressEvent& event) {
  switch (event.kind) {
    case engine::ProgressKind::Download: {
      // "<install>/update-staging/<release path>": the release path rule keeps the staging
      // folder's name out of release paths, so its first occurrence ends the prefix.
      static constexpr std::string_view kStaging = "update-staging/";
      const std::string& file = event.file;
      // A match counts only at the start or right after a slash, so a folder such as
      // "my-update-staging/" is passed over and the search goes on.
      // "D:/Game/update-staging/data/a.pak" gives "data/a.pak".
      for (size_t at = file.find(kStaging); at != std::string::npos;
           at = file.find(kStaging, at + 1)) {
        if (at == 0 || file[at - 1] == '/') return file.substr(at + kStaging.size());
      }
      // Without a staging folder in the path only the last part is shown: "D:/tmp/a.pak" gives
      // "a.pak", and a name without a slash stays whole.
      const size_t slash = file.rfind('/');
      return slash == std::string::npos ? file : file.substr(slash + 1);
    }
    case engine::ProgressKind::Verify:
    case engine::ProgressKind::Stage:
    case engine::ProgressKind::Apply: return event.file;
    // An empty result makes makeProgressEvent leave out the "file" key when it is passed on.
    default: return {};
  }
}

std::string makeStatusEvent(const std::string& phase, const std::string& username,
                            const std::string& channel, bool canUseTestChannel,
                            const std::string& serverStatus, const std::string& version) {
  return compact(Json{{"type", "status"},
                      {"phase", phase},
                      {"username", username},
                      {"channel", channel},
                      {"canUseTestChannel", canUseTestChannel},
                      {"serverStatus", serverStatus},
                      {"version", version}});
}

std::string makeBusyEvent(const std::string& what, bool on) {
  return compact(Json{{"type", "busy"}, {"what", what}, {"on", on}});
}

std::string makeStatusEvent(const LauncherState& state) {
  const SessionInfo* session = sessionOf(state);
  // Signed out, the && stops before the null session is read, so the test channel is reported as
  // not allowed.
  return makeStatusEvent(phaseName(state.phase), session ? session->username : "",
                         state.settings.channel, session && session->canUseTestChannel,
                         state.serverStatus, state.version);
}

std::string makeServersEvent(const LauncherState& state) {
  Json items = Json::array();
  // Set up front so that the pages find all three agreement keys even when signed out.
  Json nda = {{"required", false}, {"version", ""}, {"title", ""}};
  std::string selected;
  if (const SessionInfo* session = sessionOf(state)) {
    for (const ServerInfo& server : session->servers) {
      if (!worldOffered(server, state.settings)) continue;
      // Each inner pair starts with a string, which makes the library read the list as an object
      // and not as a nested array.
      items.push_back({{"name", server.name},
                       {"address", server.address},
                       {"kind", server.kind},
                       {"description", server.description}});
    }
    // resolveServer looks at the session and not at the filtered list, so it may pick a world that
    // was just left out. Then the first listed world is selected instead, or none if the list is
    // empty. With "A" offered and a resolved "B" not offered, "selected" is "A".
    const ServerInfo chosen = resolveServer(*session, state.settings.selectedServer);
    if (worldOffered(chosen, state.settings)) {
      selected = chosen.name;
    } else if (!items.empty()) {
      selected = items.front()["name"];
    }
    nda = {{"required", session->ndaRequired},
           {"version", session->ndaVersion},
           {"title", session->ndaTitle}};
  }
  return compact(Json{{"type", "servers"}, {"items", items}, {"selected", selected}, {"nda", nda}});
}

// Of the test channel's address only its presence is sent, as "testChannelConfigured", never the
// URL itself.
std::string makeSettingsEvent(const LauncherState& state) {
  const SessionInfo* session = sessionOf(state);
  return compact(Json{{"type", "settings"},
                      {"installDir", state.settings.installDir},
                      {"language", state.settings.language},
                      {"channel", state.settings.channel},
                      {"bandwidth", state.settings.bandwidth},
                      {"steamLinked", state.settings.steamLinked},
                      {"username", session ? session->username : ""},
                      {"canUseTestChannel", session && session->canUseTestChannel},
                      {"testChannelConfigured", !state.settings.testChannelUrl.empty()}});
}

std::string updateFailureHint(platform::FailureCode code, const std::string& host,
                              const std::string& installDir) {
  using platform::FailureCode;
  // Codes are grouped by what the player can do about them, so several causes share one text.
  // `host` is used only for connection and server failures, `installDir` only for FileSystem. A
  // code without a case of its own silently gets the general advice at the end.
  switch (code) {
    case FailureCode::Transport:
      return "Der Update-Server " + host +
             " ist nicht erreichbar. Prüfe die Internetverbindung und versuche es erneut.";
    case FailureCode::Certificate:
      return "Die Verbindung zum Update-Server " + host +
             " ist nicht sicher. Bitte später erneut versuchen oder den Support fragen.";
    case FailureCode::HttpStatus:
    case FailureCode::TooManyRedirects:
    case FailureCode::PolicyRefused:
      return "Der Update-Server " + host +
             " liefert das Spiel gerade nicht. Bitte später erneut versuchen.";
    case FailureCode::FileSystem:
      return "Im Installationsordner " + installDir +
             " ließ sich eine Datei nicht schreiben. Prüfe die Rechte des "
             "Ordners oder wähle in den Einstellungen einen anderen.";
    case FailureCode::NotEnoughSpace:
      return "Auf dem Laufwerk ist nicht genug Platz. Schaffe Platz und versuche es erneut.";
    case FailureCode::HashMismatch:
    case FailureCode::IncompleteBody:
      return "Eine Datei kam beschädigt an. Versuche es erneut; schon Geladenes bleibt erhalten.";
    case FailureCode::LockBusy:
      return "Ein anderes Programm aktualisiert das Spiel gerade. Warte, bis es fertig ist, und "
             "versuche es dann erneut.";
    case FailureCode::SignatureRejected:
    case FailureCode::BadManifest:
    case FailureCode::OlderRelease:
    case FailureCode::OtherChannel:
    case FailureCode::ReleaseExpired:
      return "Das Update wurde zur Sicherheit nicht installiert. Bitte später erneut versuchen "
             "oder den Support fragen.";
    case FailureCode::LauncherTooOld: return "Lade den Launcher neu herunter und installiere ihn.";
    default: return "Versuche es erneut. Hilft das nicht, wähle „Dateien reparieren“.";
  }
}

// The code travels by name beside the text, so the cause stays distinguishable where
// updateFailureHint gives several codes the same words.
std::string makeUpdateHintEvent(platform::FailureCode code, const std::string& text) {
  return compact(
      Json{{"type", "update.hint"}, {"code", platform::failureCodeName(code)}, {"text", text}});
}

std::string makeLoginMemoryEvent(const std::string& rememberedUsername, bool rememberFailed) {
  return compact(Json{{"type", "login.memory"},
                      {"username", rememberedUsername},
                      {"rememberFailed", rememberFailed}});
}

// Every key is sent whatever the state, so counters that were not filled in arrive as 0 and an
// unset code as an empty string.
std::string makeUpdateCheckEvent(const UpdateCheckOutcome& outcome) {
  return compact(Json{{"type", "update.check"},
                      {"state", outcome.state},
                      {"bytes", outcome.bytes},
                      {"files", outcome.files},
                      {"installed", outcome.installed},
                      {"installDir", outcome.installDir},
                      {"code", outcome.code}});
}

std::string makeUpdateControlEvent(const std::string& action) {
  return compact(Json{{"type", "update.control"}, {"action", action}});
}

std::string makeServiceEvent(bool online, const std::string& text, const std::string& code) {
  return compact(Json{{"type", "service"}, {"online", online}, {"text", text}, {"code", code}});
}

std::string makeFeaturesEvent(bool steam, const std::string& steamName, bool steamInstalled) {
  return compact(Json{{"type", "features"},
                      {"steam", steam},
                      {"steamInstalled", steamInstalled},
                      {"steamName", steamName}});
}

std::string makeNdaTextEvent(const NdaDocument& document) {
  return compact(Json{{"type", "nda.text"},
                      {"version", document.version},
                      {"title", document.title},
                      {"text", document.text}});
}

// Shares the type "nda.text" with the successful answer, so a receiver has to look for "error" to
// tell the two apart.
std::string makeNdaErrorEvent(const Outcome& failure) {
  return compact(Json{{"type", "nda.text"}, {"error", failure.message}, {"code", failure.code}});
}

std::string makeBundledThemeEvent(const std::filesystem::path& uiRoot) {
  // Created explicitly as an object, because a default Json would be written as null if no page
  // had a picture.
  Json screens = Json::object();
  for (const Page& page : kPages) {
    // A page with an empty picture name gets no entry at all, while one whose file is missing gets
    // an entry with an empty "background".
    if (*page.picture != '\0') {
      screens[page.name] = Json{{"background", shippedPictureUrl(uiRoot, page.picture)}};
    }
  }
  return compact(Json{{"type", "theme"},
                      {"themeVersion", "bundled"},
                      {"channel", ""},
                      {"usedFallback", true},
                      {"logo", shippedPictureUrl(uiRoot, kShippedLogo)},
                      {"screens", screens}});
}

}  // namespace mirel::launcher

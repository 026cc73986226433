// The launcher's failures: the codes the pages receive with their German messages, and the
// result every launcher operation that can fail returns. Code decides on the code; the message
// is only for the player. An entry without a fixed message takes the text of the operation
// that failed. Below every folder of the launcher, so the features name the same codes the
// controller sends.
//
//   Outcome started = failed(kPlayFailed, "Client nicht gefunden: /spiel/velmora");
//   if (!started.ok() && started.code == kPlayFailed.code) return;
//   Result<int> parsed = 7;
//   if (parsed.ok()) parsed.value += 1;
//   std::string shown = failed(kAuthRequired).message;  // "Bitte zuerst anmelden."
#pragma once

#include <string>
#include <utility>

namespace mirel::launcher {

struct LauncherError {
  const char* code;
  const char* message;  // empty: the failing operation's own text is shown
};

// What an operation that can fail returns: nothing when it succeeded, else a code and the
// German text for the player. What reaches the pages carries a code of the table below; the
// account client, the data folder, the settings and the crash upload name their own codes
// beside their functions.
struct Outcome {
  std::string code;     // empty: succeeded
  std::string message;  // German; empty when succeeded

  bool ok() const { return code.empty(); }
};

// `error` with `message`, or with its fixed message when `message` is empty.
inline Outcome failed(const LauncherError& error, std::string message = {}) {
  return {error.code, message.empty() ? std::string(error.message) : std::move(message)};
}

inline constexpr LauncherError kBadMessage{"bad_message", "Ungültige Nachricht"};
inline constexpr LauncherError kTaskFailed{"failed", ""};
// The message of a Result made from an Outcome that succeeded (a slip in the code).
inline constexpr const char kResultWithoutValue[] = "Interner Fehler: Ergebnis ohne Wert.";
inline constexpr LauncherError kLoginFailed{"login_failed", ""};
inline constexpr LauncherError kNoLogin{"no_login", "Anmelde-Dienst nicht konfiguriert."};
// The account service knows no account for this Steam user (the service's own code): the
// Steam page offers to link one.
inline constexpr LauncherError kSteamNotLinked{"steam_not_linked", ""};
// Steam or the service failed the Steam sign-in otherwise.
inline constexpr LauncherError kSteamLoginFailed{"steam_login_failed", ""};
inline constexpr LauncherError kSteamUnavailable{
    "steam_unavailable",
    "Steam-Anmeldung ist in diesem Build nicht aktiv (MIREL_LAUNCHER_STEAM) — Stand-in: bitte "
    "Konto+Passwort."};
// Linking a password account to Steam failed.
inline constexpr LauncherError kSteamLinkFailed{"steam_link_failed", ""};
inline constexpr LauncherError kSteamStandIn{
    "steam_standin", "Steam-Verknüpfung braucht den Anmelde-Dienst; ohne Steamworks nur Stand-in."};
inline constexpr LauncherError kAuthRequired{"auth_required", "Bitte zuerst anmelden."};
inline constexpr LauncherError kChannelDenied{
    "channel_denied", "Test-Kanal ist für dieses Konto nicht freigeschaltet."};
inline constexpr LauncherError kServerUnknown{"server_unknown", "Unbekannter Spielserver."};
inline constexpr LauncherError kNdaFailed{"nda_failed", ""};
inline constexpr LauncherError kSessionExpired{"session_expired", ""};
inline constexpr LauncherError kNoServer{"no_server",
                                         "Für dieses Konto ist kein Spielserver freigegeben."};
inline constexpr LauncherError kNoClient{"no_client", "Client-Start nicht konfiguriert."};
inline constexpr LauncherError kPlayFailed{"play_failed", ""};
inline constexpr LauncherError kRestoreFailed{"restore_failed", ""};
inline constexpr LauncherError kLogFolderFailed{"log_folder",
                                                "Der Protokollordner ließ sich nicht öffnen."};
inline constexpr LauncherError kAlreadyPlaying{"already_playing", "Velmora läuft bereits."};
inline constexpr LauncherError kNoChannel{"no_channel", "Kanal-URL fehlt in den Einstellungen."};
inline constexpr LauncherError kNoChannelKey{
    "no_channel_key",
    "Der Schlüssel des Update-Kanals fehlt (publicKeyHex in launcher-defaults.json). Bitte den "
    "Launcher neu von der Download-Seite laden."};
inline constexpr LauncherError kUpdateFailed{"update_failed", ""};
// A changed setting could not be written; the message goes on with the cause, and the pages
// get the settings that are still on disk.
inline constexpr LauncherError kSettingsNotSaved{"settings_not_saved",
                                                 "Die Einstellungen ließen sich nicht speichern."};
inline constexpr LauncherError kRestartFailed{
    "restart_failed", "Der Launcher wurde aktualisiert. Bitte neu starten."};

// An outcome that brings a value along when it succeeded. Made from a value, or from an
// Outcome that failed. An Outcome that succeeded has no value to bring: it becomes a
// kTaskFailed failure rather than a default value that would pass for a real one.
template <typename T>
struct Result : Outcome {
  T value{};

  Result(T succeeded) : value(std::move(succeeded)) {}
  Result(Outcome failure) : Outcome(std::move(failure)) {
    if (ok()) static_cast<Outcome&>(*this) = failed(kTaskFailed, kResultWithoutValue);
  }
};

}  // namespace mirel::launcher

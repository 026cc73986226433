// The error codes the launcher shows the pages, with their German messages. Code decides on
// the code; the message is only for the player. An entry without a fixed message takes the
// text of the operation that failed.
//
//   controller.emit(makeErrorEvent(kAuthRequired));
//   controller.emit(makeErrorEvent(kLoginFailed.code, serviceMessage));
#pragma once

#include "launcher/account/sign_in_codes.h"

namespace mirel::launcher {

// Holds bare pointers and copies nothing, so both texts must outlive the entry and neither may be
// null; string literals meet both conditions. Comparing two code pointers with == compares
// addresses, so turn one side into a std::string to compare the text.
struct LauncherError {
  const char* code;
  const char* message;  // empty: the failing operation's own text is shown
};

inline constexpr LauncherError kBadMessage{"bad_message", "Ungültige Nachricht"};
// The code sent is plain "failed", unlike the constant's name, so anything matching on it has to
// use that text.
inline constexpr LauncherError kTaskFailed{"failed", ""};
// With an empty message, pass the code and the operation's own text to makeErrorEvent separately.
// Handing over the whole entry would send "message" as an empty string.
inline constexpr LauncherError kLoginFailed{"login_failed", ""};
inline constexpr LauncherError kNoLogin{"no_login", "Anmelde-Dienst nicht konfiguriert."};
// The code is taken from sign_in_codes.h instead of being spelled again here, so the sign-in code
// and the controller cannot drift apart on the text. The same holds for kSteamLoginFailed and
// kSteamLinkFailed.
inline constexpr LauncherError kSteamNotLinked{kSignInSteamNotLinked, ""};
inline constexpr LauncherError kSteamLoginFailed{kSignInSteamLoginFailed, ""};
inline constexpr LauncherError kSteamUnavailable{
    "steam_unavailable",
    "Steam-Anmeldung ist in diesem Build nicht aktiv (MIREL_LAUNCHER_STEAM) — Stand-in: bitte "
    "Konto+Passwort."};
inline constexpr LauncherError kSteamLinkFailed{kSignInSteamLinkFailed, ""};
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
// The code sent is "log_folder", without the "failed" that the constant's name carries.
inline constexpr LauncherError kLogFolderFailed{"log_folder",
                                                "Der Protokollordner ließ sich nicht öffnen."};
inline constexpr LauncherError kAlreadyPlaying{"already_playing", "Velmora läuft bereits."};
inline constexpr LauncherError kNoChannel{"no_channel", "Kanal-URL fehlt in den Einstellungen."};
inline constexpr LauncherError kNoChannelKey{
    "no_channel_key",
    "Der Schlüssel des Update-Kanals fehlt (publicKeyHex in launcher-defaults.json). Bitte den "
    "Launcher neu von der Download-Seite laden."};
inline constexpr LauncherError kUpdateFailed{"update_failed", ""};
inline constexpr LauncherError kRestartFailed{
    "restart_failed", "Der Launcher wurde aktualisiert. Bitte neu starten."};

}  // namespace mirel::launcher

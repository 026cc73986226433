// The codes of the Steam sign-in flows (launcher/steam), kept below both the Steam module and
// the controller so that the flows and the controller's table of page errors
// (controller/errors.h) name one and the same definition. Code compares these, never a text.
//
//   if (result.error == kSignInSteamNotLinked) offerLinking();
#pragma once

namespace mirel::launcher {

// The account service knows no account for this Steam user (the service's own code).
inline constexpr const char kSignInSteamNotLinked[] = "steam_not_linked";
// Steam or the service failed the Steam sign-in otherwise.
inline constexpr const char kSignInSteamLoginFailed[] = "steam_login_failed";
// Linking a password account to Steam failed.
inline constexpr const char kSignInSteamLinkFailed[] = "steam_link_failed";

}  // namespace mirel::launcher

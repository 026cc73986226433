// File names of our programs on this system, in one place.
//
// On Windows the same table would read "mirel-launcher.exe", "mirel-update.exe", "mirel.exe"
// and "steam_api64.dll"; every text and every lookup that names a program file takes it from
// here.
#pragma once

namespace mirel::platform {

inline constexpr const char* kLauncherProgramName = "mirel-launcher";
inline constexpr const char* kUpdaterProgramName = "mirel-update";
// The game client's default file name (setting clientExe).
inline constexpr const char* kDefaultClientExecutable = "mirel";
// The Steamworks library bound on demand.
inline constexpr const char* kSteamLibrary = "libsteam_api.so";

}  // namespace mirel::platform

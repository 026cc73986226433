// File names that differ between the Windows build and this one, in one table.
//
// Texts that name one of these files use the constant, so a Windows build changes only this
// header. Pure constants; any thread.
#pragma once

namespace mirel::platform {

#ifdef _WIN32
inline constexpr const char kLauncherExecutable[] = "mirel-launcher.exe";
inline constexpr const char kUpdaterExecutable[] = "mirel-update.exe";
inline constexpr const char kDefaultClientExecutable[] = "mirel.exe";
inline constexpr const char kSteamLibrary[] = "steam_api64.dll";
#else
inline constexpr const char kLauncherExecutable[] = "mirel-launcher";
inline constexpr const char kUpdaterExecutable[] = "mirel-update";
inline constexpr const char kDefaultClientExecutable[] = "mirel";
inline constexpr const char kSteamLibrary[] = "libsteam_api.so";
#endif

}  // namespace mirel::platform

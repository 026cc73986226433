// File names of our programs on this system, in one place: every text and every lookup that
// names a program file takes it from here.
#pragma once

namespace mirel::platform {

#ifdef _WIN32
inline constexpr const char* kLauncherProgramName = "mirel-launcher.exe";
inline constexpr const char* kUpdaterProgramName = "mirel-update.exe";
// The game client's default file name (setting clientExe).
inline constexpr const char* kDefaultClientExecutable = "mirel.exe";
// The Steamworks library bound on demand.
inline constexpr const char* kSteamLibrary = "steam_api64.dll";
// The system call that starts a program, as failure texts name it.
inline constexpr const char* kProgramStartCall = "CreateProcess";
#else
inline constexpr const char* kLauncherProgramName = "mirel-launcher";
inline constexpr const char* kUpdaterProgramName = "mirel-update";
// The game client's default file name (setting clientExe).
inline constexpr const char* kDefaultClientExecutable = "mirel";
// The Steamworks library bound on demand.
inline constexpr const char* kSteamLibrary = "libsteam_api.so";
// The system call that starts a program, as failure texts name it.
inline constexpr const char* kProgramStartCall = "posix_spawn";
#endif

}  // namespace mirel::platform

// File names of our programs on this system, in one place.
//
// On Windows the same table would read "mirel-launcher.exe" and "mirel-update.exe"; every
// text and every lookup that names a program file takes it from here.
#pragma once

namespace mirel::platform {

inline constexpr const char* kLauncherProgramName = "mirel-launcher";
inline constexpr const char* kUpdaterProgramName = "mirel-update";

}  // namespace mirel::platform

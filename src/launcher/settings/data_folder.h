// The launcher's per-user data folder: "settings.json", the remembered sign-in, the session
// files for the game client and the theme cache live there.
//
// The folder decides which program Play starts and where the password goes, and it holds
// tokens, so it must belong to the user alone. It is taken from the environment
// (platform::userDataRoot), else from the account's home folder in the
// password database; never from a shared temporary folder. Writers call
// prepareLauncherDataDir, which creates it with mode 0700 and refuses a link at its name (never
// followed), a folder owned by another user or writable by others (an own folder others may only
// read is tightened to 0700). Readers call existingLauncherDataDir and treat a refused folder as
// absent.
//
// Any thread; reads the environment, which is only changed at start-up.
//
//   Result<std::filesystem::path> folder = prepareLauncherDataDir();
//   if (!folder.ok()) return;  // folder.code and folder.message say why
//   std::filesystem::path settingsFile = folder.value / "settings.json";
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "launcher/errors.h"

namespace mirel::launcher {

// Failure codes of the data folder.
inline constexpr const char kDataFolderUnknown[] = "data_folder_unknown";     // no home folder
inline constexpr const char kDataFolderUncreatable[] = "data_folder_create";  // cannot create
inline constexpr const char kDataFolderForeign[] = "data_folder_foreign";     // another user's
inline constexpr const char kDataFolderOpen[] = "data_folder_open";           // writable by others
inline constexpr const char kDataFolderMode[] = "data_folder_mode";           // cannot be tightened
inline constexpr const char kDataFolderLink[] = "data_folder_link";  // a link, not followed

// "mirel-launcher" below the user's data root (platform::userDataRoot: LOCALAPPDATA on
// Windows; XDG_CONFIG_HOME, else HOME/.config, else the account's home folder + ".config"
// elsewhere). Does not create it. Throws std::filesystem::filesystem_error when the user has no
// home folder at all.
std::filesystem::path launcherDataDir();

// The data folder, created (mode 0700, parents as usual) and checked; a failure with one of the
// codes above when it cannot be determined or created, or is refused.
Result<std::filesystem::path> prepareLauncherDataDir();

// The data folder when it exists and passes the same checks (an own folder readable by others
// is tightened); none when it is missing, refused or cannot be determined.
std::optional<std::filesystem::path> existingLauncherDataDir();

}  // namespace mirel::launcher

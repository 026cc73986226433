// The launcher's persisted configuration: the record, its built-in defaults, the per-user
// data folder, "settings.json" in it, and the distributor's defaults file beside the
// executable.
//
// Start-up builds the settings in layers on the UI thread, before any worker exists:
//
//   LauncherSettings settings = loadSettings();  // built-in defaults, then "settings.json"
//   applyLauncherDefaults(settings);             // fields the user has not set
//   resolveInstallDir(settings);                 // the effective install folder
//
// The controller then owns the copy and calls saveSettings whenever the user changes a
// setting and when the window closes; saves from several threads are serialised.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "launcher/settings/data_folder.h"
#include "platform/program_names.h"

namespace mirel::launcher {

// The built-in account service: the development server on the local machine.
inline constexpr const char kDefaultAccountServiceUrl[] = "http://127.0.0.1:5188";

struct LauncherSettings {
  std::string installDir;         // UTF-8 path of the game installation
  bool installDirChosen = false;  // the user picked installDir explicitly
  std::string language = "de";    // UI language code of the pages
  std::string channel = "live";   // "live" or "test"
  std::string accountServiceUrl = kDefaultAccountServiceUrl;
  std::string liveChannelUrl;
  std::string testChannelUrl;
  std::string clientExe = platform::kDefaultClientExecutable;  // relative to installDir
  std::string publicKeyHex;  // the channel's Ed25519 key, 64 hex digits
  std::string crashUploadUrl;
  uint64_t bandwidth = 0;  // bytes per second for updates; 0 = unlimited
  bool steamLinked = false;
  std::string selectedServer;  // chosen world; never stored in the file
  int32_t windowX = -1;        // 96-DPI units; negative = not stored
  int32_t windowY = -1;
  int32_t windowW = 0;  // 0 = not stored
  int32_t windowH = 0;
  // The user takes a release older than the installed one or one of another channel, both
  // refused otherwise (the update run's allowDowngrade and allowChannelSwitch).
  bool allowReleaseChange = false;
};

// The channel URL in use: testChannelUrl when channel is exactly "test", else liveChannelUrl.
const std::string& activeChannelUrl(const LauncherSettings& settings);

// What the defaults file says beyond the record. Process-wide; set at start-up only.
struct DistributorDefaults {
  bool selfUpdateDisabled = false;  // "selfUpdate": false
  uint32_t steamAppId = 0;          // "steamAppId"; 0 = none given
};

// Largest "settings.json" and defaults file read. What the launcher writes stays far below.
inline constexpr size_t kSettingsFileLimit = 256 * 1024;

// launcherDataDir() / "settings.json" (data_folder.h).
std::filesystem::path settingsPath();

// The built-in defaults overlaid with "settings.json". Never fails: a missing or malformed
// file gives the defaults; a value of the wrong type stops reading there, keeping the fields
// read before it. Only a regular file of at most kSettingsFileLimit bytes is read, never
// through a link; without an own data folder (missing, another user's, open to others) the
// defaults apply.
LauncherSettings loadSettings();
LauncherSettings loadSettings(const std::filesystem::path& file);

// Applies "launcher-defaults.json" (else "launcher.json") from the executable's folder to
// the fields the user has not set, and records the extras in distributorDefaults(). Never
// fails; a parse or type error stops silently, keeping what was applied. A name that is not
// a regular file of at most kSettingsFileLimit bytes counts as missing (a link is followed:
// packages may place one there).
void applyLauncherDefaults(LauncherSettings& settings);
// The same for a defaults file in `folder`, with the extras written to `extras`.
void applyLauncherDefaults(LauncherSettings& settings, const std::filesystem::path& folder,
                           DistributorDefaults& extras);

// The extras of the defaults file read at start-up (all defaults before that).
const DistributorDefaults& distributorDefaults();

// Keeps a chosen, existing install folder; otherwise the launcher's own folder when it holds
// "installed.json", else its subfolder "Spiel". installDirChosen is never changed.
void resolveInstallDir(LauncherSettings& settings);
void resolveInstallDir(LauncherSettings& settings, const std::filesystem::path& launcherFolder);

// Writes "settings.json" (all fields but selectedServer, sorted keys, two-space indent,
// no final newline), creating the data folder (see data_folder.h: a folder of another user or
// one open to others is refused). The whole text is produced first and the file replaced
// through a temporary name and a rename, so a failure leaves the old file intact. Done when
// the file was written completely; otherwise a failure with the data folder's codes or
// kSettingsNotText / kSettingsNotWritten. The caller reports it: a save that fails must not
// look like one that worked. Runs on the caller's thread. The second form writes `file`.
Outcome saveSettings(const LauncherSettings& settings);
Outcome saveSettings(const LauncherSettings& settings, const std::filesystem::path& file);

// Failure codes of saveSettings beside the data folder's.
inline constexpr const char kSettingsNotText[] = "settings_not_text";        // not UTF-8
inline constexpr const char kSettingsNotWritten[] = "settings_not_written";  // write failed

}  // namespace mirel::launcher

// Plugs the theme, crash-report and Steam modules into the launcher's feature slots.
//
// Called once at start-up on the UI thread, before the window and any worker thread exist
// (see controller/features.h for when the launcher calls each slot). The theme that the slots
// show lives in a ThemeKeeper shared by the slots, so it lasts as long as the features do.
// Start-up must still apply the Steam application id and initialise Steam itself
// (applySteamAppId while reading the defaults, then steamInit), and load the cached theme
// once the pages folder is known (the reloadCachedTheme slot does that).
//
//   LauncherFeatures features;
//   fillLauncherFeatures(features);  // the theme, the crash reports and Steam behind the slots
#pragma once

#include "launcher/controller/features.h"

namespace mirel::launcher {

void fillLauncherFeatures(LauncherFeatures& features);

}  // namespace mirel::launcher

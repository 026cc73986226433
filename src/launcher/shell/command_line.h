// The launcher's command line: "--demo", "--screen"/"--page" (and "--page="),
// "--screenshot" (and "--screenshot="), "--account-url", "--channel", "--ui-root",
// "--shot-scale" (and "--shot-scale="). Options match exactly and case-sensitively; one that
// takes a value consumes the next argument and is ignored when it is the last one; anything
// else is ignored.
//
// Read once by the start-up on the main thread, before the window exists.
//
//   LaunchOptions options;
//   LauncherSettings settings;
//   bool settingsChanged = readCommandLine({"--demo", "--page", "settings"}, options, settings);
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/settings/settings.h"

namespace mirel::launcher::shell {

struct LaunchOptions {
  bool demoMode = false;
  std::string startPage;                 // empty = none
  std::filesystem::path screenshotPath;  // empty = no screenshot
  std::filesystem::path uiRoot;          // empty = not given
  int32_t shotScale = 0;                 // percent; 0 = not given
};

// Reads `arguments` (the program path already left out). "--account-url" and "--channel"
// write into `settings`; returns true when they did. Never fails.
// What "mirel-launcher --help" prints on standard output (German), every option with a line.
const std::string& launcherHelpText();

// What the launcher says on standard error when it finds no display to open its window on.
const std::string& noDisplayText();

bool readCommandLine(const std::vector<std::string>& arguments, LaunchOptions& options,
                     LauncherSettings& settings);

// A decimal integer as a C runtime reads it: optional blanks and sign, then digits up to the
// first other character; no digits or a value beyond 32 bits gives 0.
int32_t readDecimal(const std::string& text);

}  // namespace mirel::launcher::shell

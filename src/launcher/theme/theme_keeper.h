// The launcher-wide current theme: the cached theme at start-up, replaced by each finished
// network refresh.
//
// The start-up resolves the cached theme (no network) before the window shows; the launcher's
// theme thread runs the refresh and hands back a task that installs its result on the UI
// thread. The keeper owns no thread: the launcher starts, joins and guards the theme thread
// and runs at most one refresh at a time.
//
// Threads: loadCachedTheme, eventText, currentTheme and the installing task on the UI thread;
// resolveOnWorker on the theme thread (it touches only its request and the cache files). The
// keeper must outlive the installing task (the launcher drops tasks once the window is gone).
//
//   const LauncherSettings settings;
//   ThemeKeeper keeper;
//   keeper.loadCachedTheme(makeThemeRequest(settings, "/opt/mirel/ui", false, false));  // UI
//   ThemeRequest networkRequest = makeThemeRequest(settings, "/opt/mirel/ui", true, false);
//   std::function<void()> install = keeper.resolveOnWorker(networkRequest);  // theme thread
//   if (install) install();  // back on the UI thread; then post keeper.eventText()
#pragma once

#include <functional>
#include <string>

#include "launcher/theme/theme.h"

namespace mirel::launcher {

class ThemeKeeper {
 public:
  // currentTheme = resolveTheme(request) of a request without network (cache files only).
  void loadCachedTheme(const ThemeRequest& request);

  // The "theme" event of the current theme.
  std::string eventText() const;

  // Resolves the theme with network and returns the task that makes it current. An empty
  // task when the request allows no network (no channel address, demo mode): the current
  // theme stays.
  std::function<void()> resolveOnWorker(const ThemeRequest& request);

  const ThemeAssets& currentTheme() const { return current_; }

 private:
  ThemeAssets current_;
};

}  // namespace mirel::launcher

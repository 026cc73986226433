// The launcher-wide current theme and its background refresh.
//
// One ThemeKeeper lives as long as the launcher's window. The start-up resolves the cached
// theme (no network) before the window shows; when the pages first report ready, and after
// each settings save, the theme is posted and a refresh fetches the channel's theme on the
// theme thread. The refresh hands its result to the UI thread, which makes it current and
// posts it. At most one refresh thread exists; it is joined before the next one starts and
// by join() when the window goes.
//
// Threads: every member on the UI thread. The refresh thread touches only its own request
// and the cache files; the current theme is written only on the UI thread.
//
//   ThemeKeeper keeper({.makeRequest = ..., .dispatchToUi = ..., .postEvent = ..., .demoMode = ...});
//   keeper.loadCachedTheme();          // start-up, once the pages folder is known
//   keeper.postThemeToUi();            // pages ready
//   keeper.refreshThemeInBackground();
//   keeper.join();                     // window destroyed
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "launcher/theme.h"

namespace mirel::launcher {

class ThemeKeeper {
 public:
  struct Hooks {
    // The request for the current settings, with network asked for or not. UI thread.
    std::function<ThemeRequest(bool networkAsked)> makeRequest;
    // Runs a task on the UI thread later (any thread may call it). Tasks handed over after
    // the window closed must be dropped, since the keeper may be gone by then.
    std::function<void(std::function<void()>)> dispatchToUi;
    // Sends an event text to the pages. UI thread.
    std::function<void(const std::string&)> postEvent;
    // Demo mode: no refresh. UI thread.
    std::function<bool()> demoMode;
  };

  explicit ThemeKeeper(Hooks hooks);
  ~ThemeKeeper();  // joins the refresh thread
  ThemeKeeper(const ThemeKeeper&) = delete;
  ThemeKeeper& operator=(const ThemeKeeper&) = delete;

  // currentTheme = the cached theme (cache files only, no network).
  void loadCachedTheme();

  // Posts buildThemeEvent(currentTheme).
  void postThemeToUi();

  // Starts a network refresh unless in demo mode or while one runs. Without network (no
  // channel URL) the thread ends at once and the current theme stays.
  void refreshThemeInBackground();

  // Waits for a running refresh. Its result may still be dispatched to the UI thread.
  void join();

  const ThemeAssets& currentTheme() const { return current_; }

 private:
  Hooks hooks_;
  ThemeAssets current_;
  std::atomic<bool> running_{false};
  std::thread refreshThread_;
};

}  // namespace mirel::launcher

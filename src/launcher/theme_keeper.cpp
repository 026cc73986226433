/*
 * Keeps the current theme and refreshes it on one background thread, whose result travels through
 * dispatchToUi, so current_ is written on the UI thread alone.
 */
#include "launcher/theme_keeper.h"

#include <memory>

#include "platform/thread_guard.h"

namespace mirel::launcher {

ThemeKeeper::ThemeKeeper(Hooks hooks) : hooks_(std::move(hooks)) {}

ThemeKeeper::~ThemeKeeper() { join(); }

void ThemeKeeper::loadCachedTheme() { current_ = resolveTheme(hooks_.makeRequest(false)); }

void ThemeKeeper::postThemeToUi() { hooks_.postEvent(buildThemeEvent(current_)); }

void ThemeKeeper::refreshThemeInBackground() {
  if (hooks_.demoMode && hooks_.demoMode()) return;
  if (running_.exchange(true)) return;
  try {
    // The previous thread has already cleared running_, so this wait is short; assigning over a
    // joinable std::thread would terminate the program.
    join();
    ThemeRequest request = hooks_.makeRequest(true);
    refreshThread_ = std::thread([this, request] {
      platform::runGuarded([&] {
        if (!request.networkAllowed) return;
        auto result = std::make_shared<const ThemeAssets>(resolveTheme(request));
        hooks_.dispatchToUi([this, result] {
          current_ = *result;
          postThemeToUi();
        });
      });
      // Reached after the no-network return too, since that leaves only the guarded lambda.
      running_ = false;
    });
  } catch (...) {
    running_ = false;  // no thread started: the next refresh may try again
    throw;
  }
}

void ThemeKeeper::join() {
  if (refreshThread_.joinable()) refreshThread_.join();
}

}  // namespace mirel::launcher

#include "launcher/theme/theme_keeper.h"

#include <memory>

namespace mirel::launcher {

void ThemeKeeper::loadCachedTheme(const ThemeRequest& request) {
  ThemeRequest cacheOnly = request;
  cacheOnly.networkAllowed = false;
  current_ = resolveTheme(cacheOnly);
}

std::string ThemeKeeper::eventText() const { return buildThemeEvent(current_); }

std::function<void()> ThemeKeeper::resolveOnWorker(const ThemeRequest& request) {
  if (!request.networkAllowed) return {};
  // Shared, so the task stays cheap to copy on its way to the UI thread.
  auto result = std::make_shared<const ThemeAssets>(resolveTheme(request));
  return [this, result] { current_ = *result; };
}

}  // namespace mirel::launcher

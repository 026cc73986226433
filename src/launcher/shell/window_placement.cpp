#include "launcher/shell/window_placement.h"

#include <algorithm>

namespace mirel::launcher::shell {

// Works on the magnitude in 64 bits and restores the sign last, so halves round away from zero: -5
// * 1 / 2 becomes (5 + 1) / 2 = 3, then -3.
int32_t mulDiv(int32_t value, int32_t numerator, int32_t denominator) {
  if (denominator == 0) return -1;
  const int64_t product = static_cast<int64_t>(value) * numerator;
  int64_t half = denominator / 2;
  if (half < 0) half = -half;
  const bool negative = (product < 0) != (denominator < 0);
  int64_t magnitude = (product < 0 ? -product : product) + half;
  magnitude /= (denominator < 0 ? -static_cast<int64_t>(denominator) : denominator);
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

WindowPlacement chooseWindowPlacement(int32_t dpi, int32_t shotScale, bool demoMode,
                                      const LauncherSettings& settings) {
  WindowPlacement placement;
  if (shotScale >= 50 && shotScale <= 300) {
    placement.width = mulDiv(kDesignWidth, shotScale, 100);
    placement.height = mulDiv(kDesignHeight, shotScale, 100);
    return placement;
  }
  // Adding 48 before dividing by 96 rounds to nearest; the maximum keeps the default from falling
  // below the minimum window size.
  placement.width = std::max((dpi * kDesignWidth + 48) / 96, (dpi * 640 + 48) / 96);
  placement.height = std::max((dpi * kDesignHeight + 48) / 96, (dpi * 372 + 48) / 96);
  if (demoMode) return placement;
  if (settings.windowW >= 640 && settings.windowH >= 372) {
    placement.width = mulDiv(settings.windowW, dpi, 96);
    placement.height = mulDiv(settings.windowH, dpi, 96);
    // A negative coordinate keeps the stored size but leaves positionChosen false, so the caller
    // centres the window.
    if (settings.windowX >= 0 && settings.windowY >= 0) {
      placement.x = mulDiv(settings.windowX, dpi, 96);
      placement.y = mulDiv(settings.windowY, dpi, 96);
      placement.positionChosen = true;
    }
  }
  return placement;
}

void fitIntoWorkArea(WindowPlacement& placement, const ScreenRect& workArea, int32_t minimumWidth,
                     int32_t minimumHeight) {
  if (workArea.width <= 0 || workArea.height <= 0 || placement.width <= 0 || placement.height <= 0)
    return;
  if (placement.width <= workArea.width && placement.height <= workArea.height) return;
  const double scale = std::min(static_cast<double>(workArea.width) / placement.width,
                                static_cast<double>(workArea.height) / placement.height);
  placement.width = std::max(minimumWidth, static_cast<int32_t>(placement.width * scale));
  placement.height = std::max(minimumHeight, static_cast<int32_t>(placement.height * scale));
  placement.positionChosen = false;
}

void centreInWorkArea(WindowPlacement& placement, const ScreenRect& workArea) {
  placement.x = workArea.x + (workArea.width - placement.width) / 2;
  placement.y = workArea.y + (workArea.height - placement.height) / 2;
}

void storePlacement(const ScreenRect& window, int32_t dpi, LauncherSettings& settings) {
  // Falls back to storing the pixels unscaled, which also keeps a zero denominator from mulDiv.
  if (dpi <= 0) dpi = 96;
  settings.windowX = mulDiv(window.x, 96, dpi);
  settings.windowY = mulDiv(window.y, 96, dpi);
  settings.windowW = mulDiv(window.width, 96, dpi);
  settings.windowH = mulDiv(window.height, 96, dpi);
}

}  // namespace mirel::launcher::shell

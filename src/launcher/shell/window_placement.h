// Where the launcher window opens and what is stored when it moves: the size rules of the
// start (DPI, screenshot scale, stored geometry), centring in the work area, and the
// 96-DPI geometry written back to the settings.
//
// Pure functions; the start-up and the window shell call them on the UI thread.
//
//   const ScreenRect workArea{0, 0, 1920, 1040};
//   WindowPlacement placement = chooseWindowPlacement(96, 0, false, LauncherSettings{});
//   fitIntoWorkArea(placement, workArea, 894, 519);  // never below the window's minimum size
//   if (!placement.positionChosen) centreInWorkArea(placement, workArea);
#pragma once

#include <cstdint>

#include "launcher/settings/settings.h"
#include "launcher/shell/torn_outline.h"

namespace mirel::launcher::shell {

struct WindowPlacement {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool positionChosen = false;
};

struct ScreenRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// value × numerator / denominator rounded to nearest (halves away from zero); -1 when the
// denominator is 0.
int32_t mulDiv(int32_t value, int32_t numerator, int32_t denominator);

// Size and position at `dpi`: a screenshot scale in 50..300 sizes the design canvas by that
// percentage; otherwise, outside demo mode, a stored size of at least 640 x 372 (and a
// stored position with both coordinates >= 0) is used; else the default size from the DPI.
WindowPlacement chooseWindowPlacement(int32_t dpi, int32_t shotScale, bool demoMode,
                                      const LauncherSettings& settings);

// Shrinks a placement larger than the work area to fit it, keeping its proportions (a window
// of 200 % on a 1920 x 1080 screen would otherwise run off it), never below `minimum`; a
// shrunk window loses its stored position, to be centred. Nothing changes for an empty work
// area. Screenshot sizes are asked for explicitly and are not passed through this.
void fitIntoWorkArea(WindowPlacement& placement, const ScreenRect& workArea, int32_t minimumWidth,
                     int32_t minimumHeight);

// Centres the placement's size in the work area (integer division toward zero).
void centreInWorkArea(WindowPlacement& placement, const ScreenRect& workArea);

// The window rectangle in 96-DPI units (rounded), as the settings store it.
void storePlacement(const ScreenRect& window, int32_t dpi, LauncherSettings& settings);

}  // namespace mirel::launcher::shell

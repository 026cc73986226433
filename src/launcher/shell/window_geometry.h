// Fitting the design canvas into the window and turning the torn outline into what the
// window system needs: client-coordinate points, the hit test, the grown shape the window is
// cut to, pixel rows for shape regions, the drag band and the minimum size.
//
// Pure functions on plain numbers; the window shell calls them on the UI thread whenever the
// client size or the DPI changes.
//
//   DesignFit fit = fitDesign(kDesignWidth, kDesignHeight, 1788, 1038);  // the client area
//   auto points = transformOutline(launcherOutline(), fit);
//   bool takesClick = pointInOutline(points, 894, 519);  // the middle is inside
#pragma once

#include <cstdint>
#include <vector>

#include "launcher/shell/torn_outline.h"

namespace mirel::launcher::shell {

// The design canvas scaled uniformly into a client area, centred, never cropped.
struct DesignFit {
  double scale = 1.0;
  int32_t offsetX = 0;
  int32_t offsetY = 0;
  int32_t fittedWidth = 0;
  int32_t fittedHeight = 0;
};

// Scale 1, zero offsets and zero fitted size when any argument is not positive.
DesignFit fitDesign(int32_t designWidth, int32_t designHeight, int32_t clientWidth,
                    int32_t clientHeight);

// The outline's points in client coordinates; empty when the fit's scale or the outline's
// size is not positive.
std::vector<OutlinePoint> transformOutline(const TornOutline& outline, const DesignFit& fit);

// Even-odd test of the point against the closed polygon; fewer than three points is outside.
bool pointInOutline(const std::vector<OutlinePoint>& points, int32_t x, int32_t y);

// The polygon the window is cut to: the client points moved 1.5 pixels outward from their
// centroid (points closer than 1 to it stay), clamped to the client area, shifted by the
// client origin inside the window, clamped to the window, consecutive repeats dropped.
// Fewer than three points in means the points come back unchanged.
std::vector<OutlinePoint> grownWindowShape(const std::vector<OutlinePoint>& clientPoints,
                                           int32_t clientWidth, int32_t clientHeight,
                                           int32_t clientOriginX, int32_t clientOriginY,
                                           int32_t windowWidth, int32_t windowHeight);

// One horizontal run of pixels [x, x + width) in row y.
struct PixelRun {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  friend bool operator==(const PixelRun&, const PixelRun&) = default;
};

enum class FillRule { kEvenOdd, kWinding };

// The pixels (x, y) of a width x height area that lie inside the polygon, as runs per row.
// With kEvenOdd a pixel is in a run exactly when pointInOutline(points, x, y) holds.
std::vector<PixelRun> polygonPixelRuns(const std::vector<OutlinePoint>& points, int32_t width,
                                       int32_t height, FillRule rule);

// The drag band: top 48 and left 1072 design pixels of the client area, at `dpi`, measured
// from the client origin.
bool inDragBand(int32_t x, int32_t y, int32_t dpi);

// The minimum window size (640 x 372 at 96 DPI) at `dpi`.
struct WindowSize {
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};
WindowSize minimumWindowSize(int32_t dpi);

}  // namespace mirel::launcher::shell

/*
 * Maps outline points from design to client pixels and turns polygons into hit tests and pixel
 * rows. A fit gives the scale and offsets, the transformed points serve the hit test directly, and
 * a slightly enlarged copy in window coordinates serves as the window's cut. The hit test and the
 * pixel rows share one crossing formula and one rule for edge ends, which keeps them in agreement
 * pixel for pixel under the even-odd rule; change them together.
 */
#include "launcher/shell/window_geometry.h"

#include <algorithm>
#include <cmath>

namespace mirel::launcher::shell {
namespace {

int32_t roundHalfAway(double value) { return static_cast<int32_t>(std::round(value)); }

// Low wins when the range is empty: for a width of 0 the high bound is -1 and the result is 0.
int32_t clampInt(int32_t value, int32_t low, int32_t high) {
  return std::max(low, std::min(value, high));
}

// The x where the edge from a to b crosses row y, as the hit test computes it.
double crossingX(const OutlinePoint& i, const OutlinePoint& j, int32_t y) {
  // Callers first check that the ends lie on different sides of row y, so j.y - i.y is never zero
  // here.
  return static_cast<double>(j.x - i.x) * static_cast<double>(y - i.y) /
             static_cast<double>(j.y - i.y) +
         static_cast<double>(i.x);
}

}  // namespace

DesignFit fitDesign(int32_t designWidth, int32_t designHeight, int32_t clientWidth,
                    int32_t clientHeight) {
  DesignFit fit;
  if (designWidth <= 0 || designHeight <= 0 || clientWidth <= 0 || clientHeight <= 0) return fit;
  // The smaller ratio makes both sides fit. A 1192 x 692 design in a 1192 x 1038 client has ratios
  // 1.0 and 1.5, so it keeps scale 1 and is centred with offsetY (1038 - 692) / 2 = 173.
  fit.scale = std::min(static_cast<double>(clientHeight) / designHeight,
                       static_cast<double>(clientWidth) / designWidth);
  fit.fittedWidth = static_cast<int32_t>(std::lround(fit.scale * designWidth));
  fit.fittedHeight = static_cast<int32_t>(std::lround(fit.scale * designHeight));
  fit.offsetX = (clientWidth - fit.fittedWidth) / 2;
  fit.offsetY = (clientHeight - fit.fittedHeight) / 2;
  return fit;
}

std::vector<OutlinePoint> transformOutline(const TornOutline& outline, const DesignFit& fit) {
  std::vector<OutlinePoint> points;
  // Written as a negated comparison so that a NaN scale is rejected too.
  if (!(fit.scale > 0.0) || outline.width <= 0 || outline.height <= 0) return points;
  points.reserve(outline.points.size());
  for (const OutlinePoint& point : outline.points) {
    points.push_back({roundHalfAway(point.x * fit.scale) + fit.offsetX,
                      roundHalfAway(point.y * fit.scale) + fit.offsetY});
  }
  return points;
}

bool pointInOutline(const std::vector<OutlinePoint>& points, int32_t x, int32_t y) {
  if (points.size() < 3) return false;
  bool inside = false;
  // j trails i by one and starts at the last point, which adds the closing edge.
  for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
    const OutlinePoint& a = points[i];
    const OutlinePoint& b = points[j];
    // Comparing with < at both ends skips horizontal edges and counts a shared corner
    // consistently. For a square from (0, 0) to (4, 4), the point (0, 0) is inside and (4, 4) is
    // outside.
    if ((y < a.y) != (y < b.y) && x < crossingX(a, b, y)) inside = !inside;
  }
  return inside;
}

std::vector<OutlinePoint> grownWindowShape(const std::vector<OutlinePoint>& clientPoints,
                                           int32_t clientWidth, int32_t clientHeight,
                                           int32_t clientOriginX, int32_t clientOriginY,
                                           int32_t windowWidth, int32_t windowHeight) {
  if (clientPoints.size() < 3) return clientPoints;
  double centreX = 0.0;
  double centreY = 0.0;
  for (const OutlinePoint& point : clientPoints) {
    centreX += point.x;
    centreY += point.y;
  }
  centreX /= static_cast<double>(clientPoints.size());
  centreY /= static_cast<double>(clientPoints.size());

  std::vector<OutlinePoint> shape;
  shape.reserve(clientPoints.size());
  for (OutlinePoint point : clientPoints) {
    const double dx = point.x - centreX;
    const double dy = point.y - centreY;
    const double distance = std::sqrt(dx * dx + dy * dy);
    // The page clips to the outline itself; growing the window's cut by 1.5 pixels keeps the
    // page's anti-aliased edge from being cut off.
    if (distance >= 1.0) {
      // Lengthens the arm from the centroid: with the centroid at (100, 100), the point (130, 140)
      // is 50 away, so the arm becomes 51.5 and the point rounds to (131, 141).
      point.x =
          clampInt(roundHalfAway((distance + 1.5) * dx / distance + centreX), 0, clientWidth - 1);
      point.y =
          clampInt(roundHalfAway((distance + 1.5) * dy / distance + centreY), 0, clientHeight - 1);
    }
    point.x = clampInt(point.x + clientOriginX, 0, windowWidth - 1);
    point.y = clampInt(point.y + clientOriginY, 0, windowHeight - 1);
    // Rounding and clamping can make neighbours coincide. Only consecutive points are compared, so
    // the last may still equal the first.
    if (shape.empty() || !(shape.back() == point)) shape.push_back(point);
  }
  return shape;
}

std::vector<PixelRun> polygonPixelRuns(const std::vector<OutlinePoint>& points, int32_t width,
                                       int32_t height, FillRule rule) {
  std::vector<PixelRun> runs;
  if (points.size() < 3 || width <= 0 || height <= 0) return runs;
  struct Crossing {
    double x;
    int direction;  // +1 downward edge, -1 upward edge (for the winding count)
  };
  std::vector<Crossing> crossings;
  for (int32_t y = 0; y < height; ++y) {
    crossings.clear();
    for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
      const OutlinePoint& a = points[i];
      const OutlinePoint& b = points[j];
      // The edge runs from b, the earlier point, to a, so a larger a.y means it goes down the
      // screen.
      if ((y < a.y) != (y < b.y)) crossings.push_back({crossingX(a, b, y), a.y > b.y ? 1 : -1});
    }
    std::sort(crossings.begin(), crossings.end(),
              [](const Crossing& l, const Crossing& r) { return l.x < r.x; });
    // A pixel x is inside when the crossings to its right (x < crossing) say so; walking the
    // crossings from the right keeps that count as x decreases.
    int32_t runEnd = -1;  // exclusive end of the run being collected, -1 when none
    int count = 0;
    int winding = 0;
    // The rules differ where the outline overlaps itself: two crossings in the same direction give
    // count 2, outside for even-odd, but winding 2, inside for winding.
    auto insideFor = [&] { return rule == FillRule::kEvenOdd ? (count % 2) == 1 : winding != 0; };
    size_t next = crossings.size();
    // Goes on to x = -1, which is never inside, so a run reaching column 0 is still closed. With
    // crossings at 2.0 and 5.0, x = 4 opens a run with end 5 and x = 1 closes it as start 2, width
    // 3. Runs in a row therefore come out from right to left.
    for (int32_t x = width - 1; x >= -1; --x) {
      // A loop, because several crossings can lie between two neighbouring pixels.
      while (next > 0 && static_cast<double>(x) < crossings[next - 1].x) {
        --next;
        ++count;
        winding += crossings[next].direction;
      }
      const bool inside = x >= 0 && insideFor();
      if (inside && runEnd < 0) runEnd = x + 1;
      if (!inside && runEnd >= 0) {
        runs.push_back({x + 1, y, runEnd - (x + 1)});
        runEnd = -1;
      }
    }
  }
  return runs;
}

// The limits are exclusive: at 144 DPI the band is 1608 x 72, so row 71 belongs to it and row 72
// does not.
bool inDragBand(int32_t x, int32_t y, int32_t dpi) {
  const int32_t bandHeight = roundHalfAway(48.0 * dpi / 96.0);
  const int32_t bandWidth = roundHalfAway(1072.0 * dpi / 96.0);
  return y < bandHeight && x < bandWidth;
}

WindowSize minimumWindowSize(int32_t dpi) {
  // At 144 DPI this gives 960 x 558.
  return {roundHalfAway(640.0 * dpi / 96.0), roundHalfAway(372.0 * dpi / 96.0)};
}

}  // namespace mirel::launcher::shell

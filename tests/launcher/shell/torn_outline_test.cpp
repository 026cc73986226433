// The torn outline and the geometry built on it: the exact figures every machine must
// reproduce, the fit of the canvas, the hit test, the grown window shape and its pixel rows.
#include "launcher/shell/torn_outline.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "launcher/shell/window_geometry.h"

namespace mirel::launcher::shell {
namespace {

// Fixed figures for one size and seed catch a change in rounding or random numbers; generating
// again with the same arguments must give the same points, and changing only the seed must not.
TEST(TornOutline, LauncherOutlineHasItsKnownFigures) {
  const TornOutline& outline = launcherOutline();
  // Stops here on another count, because the first four points and back() below need a filled
  // list.
  ASSERT_EQ(outline.points.size(), 603u);
  EXPECT_EQ(outline.width, 1192);
  EXPECT_EQ(outline.height, 692);
  EXPECT_EQ(outline.seed, 7u);
  const std::vector<OutlinePoint> start(outline.points.begin(), outline.points.begin() + 4);
  EXPECT_EQ(start, (std::vector<OutlinePoint>{{18, 19}, {24, 19}, {30, 20}, {36, 18}}));
  EXPECT_EQ(outline.points.back(), (OutlinePoint{17, 18}));
  // Both bounds are inclusive: x up to 1181 in a width of 1192 leaves ten free columns at the
  // right, and y up to 680 in a height of 692 leaves eleven free rows at the bottom.
  for (const OutlinePoint& point : outline.points) {
    EXPECT_TRUE(point.x >= 10 && point.x <= 1181 && point.y >= 10 && point.y <= 680)
        << point.x << "," << point.y;
  }
  // Compares neighbours only, so a point may come back later in the outline.
  for (size_t i = 1; i < outline.points.size(); ++i) {
    EXPECT_FALSE(outline.points[i] == outline.points[i - 1]) << "repeated point at " << i;
  }
  EXPECT_EQ(generateTornOutline(1192, 692, 7).points, outline.points) << "not deterministic";
  EXPECT_NE(generateTornOutline(1192, 692, 8).points, outline.points) << "seed has no effect";
}

// Two limits are told apart. A side below 32 fails at once; otherwise the inset takes 36 pixels
// from each dimension, and at least 16 must remain: 51 - 36 = 15 is too little, 52 - 36 = 16 is
// enough.
TEST(TornOutline, TooSmallCanvasesHaveNoOutline) {
  struct Case {
    int32_t width, height;
    bool empty;
    const char* why;
  } cases[] = {
      {31, 100, true, "a side below 32"},
      {100, 31, true, "the other side below 32"},
      {51, 100, true, "inset leaves 15 pixels across"},
      {52, 52, false, "inset leaves exactly 16 pixels each way"},
      {32, 32, true, "32 x 32 leaves nothing after the inset"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(generateTornOutline(row.width, row.height, 7).points.empty(), row.empty);
  }
}

TEST(TornOutline, CssTextAndClipScript) {
  const std::string css = cssPolygonText(launcherOutline());
  EXPECT_EQ(css.rfind("polygon(18px 19px, 24px 19px, 30px 20px, ", 0), 0u) << css.substr(0, 60);
  EXPECT_TRUE(css.ends_with(", 17px 18px)"));
  // Commas stand only between points, x and y being parted by a space, so 603 points give 602
  // commas.
  EXPECT_EQ(std::count(css.begin(), css.end(), ','), 602);
  EXPECT_EQ(tornClipScript(), "window.__MIREL_TORN_CLIP='" + css + "';");
  EXPECT_EQ(cssPolygonText(TornOutline{}), "polygon()");
}

// The smaller of the two ratios becomes the scale. For 596 x 1000 these are 0.5 and about 1.45, so
// 0.5 wins, the height becomes 346 and (1000 - 346) / 2 = 327 rows stay free above. A client
// without area gets scale 1.0 but a fitted size of 0 x 0.
TEST(DesignFit, ScalesUniformlyCentredNeverCropped) {
  struct Case {
    int32_t clientWidth, clientHeight;
    DesignFit expected;
    const char* why;
  } cases[] = {
      {1192, 692, {1.0, 0, 0, 1192, 692}, "the design size itself"},
      {1920, 692, {1.0, 364, 0, 1192, 692}, "wider client: centred horizontally"},
      {596, 1000, {0.5, 0, 327, 596, 346}, "narrower client: width decides, centred vertically"},
      {0, 692, {1.0, 0, 0, 0, 0}, "no width: neutral fit"},
      {1192, -5, {1.0, 0, 0, 0, 0}, "negative height: neutral fit"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    const DesignFit fit = fitDesign(1192, 692, row.clientWidth, row.clientHeight);
    EXPECT_DOUBLE_EQ(fit.scale, row.expected.scale);
    EXPECT_EQ(fit.offsetX, row.expected.offsetX);
    EXPECT_EQ(fit.offsetY, row.expected.offsetY);
    EXPECT_EQ(fit.fittedWidth, row.expected.fittedWidth);
    EXPECT_EQ(fit.fittedHeight, row.expected.fittedHeight);
  }
}

TEST(DesignFit, TransformRoundsHalvesAwayFromZeroAndAddsOffsets) {
  // The y value 4.5 is the telling one: rounding halves to even would give 4 and, after the offset
  // of -2, a 2 instead of the expected 3. The second point gives 7.5, rounded to 8, plus 4 = 12.
  TornOutline outline{10, 10, 0, {{1, 3}, {5, 0}}};
  const auto points = transformOutline(outline, DesignFit{1.5, 4, -2, 15, 15});
  // 1 × 1.5 = 1.5 rounds to 2, 3 × 1.5 = 4.5 rounds to 5.
  EXPECT_EQ(points, (std::vector<OutlinePoint>{{6, 3}, {12, -2}}));
  EXPECT_TRUE(transformOutline(outline, DesignFit{0.0, 0, 0, 0, 0}).empty());
  EXPECT_TRUE(transformOutline(TornOutline{0, 10, 0, {{1, 1}}}, DesignFit{}).empty());
}

// The square covers columns and rows 10 to 19: left and top edges count in, right and bottom edges
// do not, so shapes that share an edge never both claim a pixel on it.
TEST(HitTest, EvenOddAgainstTheOutline) {
  const std::vector<OutlinePoint> square{{10, 10}, {20, 10}, {20, 20}, {10, 20}};
  struct Case {
    int32_t x, y;
    bool inside;
    const char* why;
  } cases[] = {
      {15, 15, true, "centre"},
      {5, 15, false, "left of the square"},
      {10, 10, true, "top-left corner counts in"},
      {20, 15, false, "right edge is outside"},
      {15, 20, false, "bottom edge is outside"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(pointInOutline(square, row.x, row.y), row.inside);
  }
  EXPECT_FALSE(pointInOutline({{0, 0}, {10, 10}}, 5, 5)) << "two points are no polygon";

  // At the design size the scale is 1 and the offsets are 0, so the outline's own coordinates can
  // be used below.
  const auto launcher = transformOutline(launcherOutline(), fitDesign(1192, 692, 1192, 692));
  EXPECT_TRUE(pointInOutline(launcher, 596, 346));
  EXPECT_FALSE(pointInOutline(launcher, 3, 3)) << "the torn margin lets clicks through";
  EXPECT_FALSE(pointInOutline(launcher, 1190, 690));
}

TEST(WindowShape, PixelRunsMatchTheHitTestExactly) {
  const std::vector<std::vector<OutlinePoint>> shapes = {
      transformOutline(launcherOutline(), fitDesign(1192, 692, 700, 420)),
      {{2, 2}, {30, 5}, {12, 28}},
  };
  for (const auto& shape : shapes) {
    int32_t width = 0, height = 0;
    for (const OutlinePoint& p : shape) {
      width = std::max(width, p.x + 3);
      height = std::max(height, p.y + 3);
    }
    // Pixel (x, y) of the covered map; every coordinate here is within it, so never negative.
    const auto at = [&](int32_t x, int32_t y) {
      return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
    };
    std::vector<char> covered(at(0, height), 0);
    for (const PixelRun& run : polygonPixelRuns(shape, width, height, FillRule::kEvenOdd)) {
      ASSERT_GT(run.width, 0);
      for (int32_t x = run.x; x < run.x + run.width; ++x) {
        ASSERT_EQ(covered[at(x, run.y)], 0) << "pixel in two runs";
        covered[at(x, run.y)] = 1;
      }
    }
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        ASSERT_EQ(covered[at(x, y)] != 0, pointInOutline(shape, x, y)) << x << "," << y;
      }
    }
  }
}

TEST(WindowShape, GrownByOneAndAHalfPixelsFromTheCentroid) {
  // Square around centroid (20, 20): corners at distance 14.14 move out by 1.5 along the
  // diagonal (1.06 per axis, so one pixel each way after rounding).
  const std::vector<OutlinePoint> square{{10, 10}, {30, 10}, {30, 30}, {10, 30}};
  EXPECT_EQ(grownWindowShape(square, 100, 100, 0, 0, 100, 100),
            (std::vector<OutlinePoint>{{9, 9}, {31, 9}, {31, 31}, {9, 31}}));
  // An axis-aligned point moves by 1.5, rounding 1.5 away from zero to 2.
  const std::vector<OutlinePoint> diamond{{20, 10}, {30, 20}, {20, 30}, {10, 20}};
  // The new coordinate is what gets rounded, not the step: 10 - 1.5 = 8.5 becomes 9 while 30 + 1.5
  // = 31.5 becomes 32, so the top and left corners move by one pixel and the right and bottom ones
  // by two.
  EXPECT_EQ(grownWindowShape(diamond, 100, 100, 0, 0, 100, 100),
            (std::vector<OutlinePoint>{{20, 9}, {32, 20}, {20, 32}, {9, 20}}));
  // Clamped to the client, shifted by the client origin, clamped to the window, repeats dropped.
  const std::vector<OutlinePoint> edge{{0, 0}, {0, 1}, {40, 0}, {40, 40}, {0, 40}};
  // The first two points both end at (2, 3) and merge, so five points become four. The 42 x 44
  // window limits x to 41 and y to 43.
  EXPECT_EQ(grownWindowShape(edge, 41, 41, 2, 3, 42, 44),
            (std::vector<OutlinePoint>{{2, 3}, {42 - 1, 3}, {41, 43}, {2, 43}}));

  // Every pixel the page shows lies inside the window's cut.
  const auto client = transformOutline(launcherOutline(), fitDesign(1192, 692, 1192, 692));
  const auto grown = grownWindowShape(client, 1192, 692, 0, 0, 1192, 692);
  // Steps of 7 and 3 take a sample of 99 rows with 398 pixels each. The check goes one way only:
  // the grown shape may hold pixels that the page's outline does not.
  for (int32_t y = 0; y < 692; y += 7) {
    for (int32_t x = 0; x < 1192; x += 3) {
      if (pointInOutline(client, x, y)) {
        ASSERT_TRUE(pointInOutline(grown, x, y)) << x << "," << y;
      }
    }
  }
}

// The band is 48 rows by 1072 columns at 96 DPI and grows with the DPI, so 144 gives 72 by 1608.
// Both limits are exclusive, which is why 47 is in and 48 is out.
TEST(WindowShape, DragBandAndMinimumSizeFollowTheDpi) {
  struct Case {
    int32_t x, y, dpi;
    bool inBand;
    const char* why;
  } cases[] = {
      {100, 47, 96, true, "just above the band's lower edge"},
      {100, 48, 96, false, "first row below the band"},
      {1071, 10, 96, true, "last column of the band"},
      {1072, 10, 96, false, "the page's own controls at the right"},
      {1600, 71, 144, true, "at 144 DPI the band is 72 x 1608"},
      {1608, 10, 144, false, "beyond the band at 144 DPI"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(inDragBand(row.x, row.y, row.dpi), row.inBand);
  }
  EXPECT_EQ(minimumWindowSize(96), (WindowSize{640, 372}));
  EXPECT_EQ(minimumWindowSize(144), (WindowSize{960, 558}));
}

}  // namespace
}  // namespace mirel::launcher::shell

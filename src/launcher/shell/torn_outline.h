// The launcher window's torn-paper outline: a rectangle inset from the design canvas whose
// four edges wobble by a deterministic value noise, the same on every run and every machine.
//
// The one outline is used three times: as the window's shape, as the clip-path of the page
// elements of class "torn", and for deciding which clicks the window takes. Pure functions;
// any thread.
//
//   const TornOutline& outline = launcherOutline();          // 1192 x 692, seed 7, made once
//   std::string script = tornClipScript();                    // put in front of every page
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mirel::launcher::shell {

// The design canvas the pages are laid out on (pixels at 96 DPI).
inline constexpr int32_t kDesignWidth = 1192;
inline constexpr int32_t kDesignHeight = 692;
inline constexpr uint32_t kOutlineSeed = 7;

struct OutlinePoint {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const OutlinePoint&, const OutlinePoint&) = default;
};

struct TornOutline {
  int32_t width = 0;
  int32_t height = 0;
  uint32_t seed = 0;
  std::vector<OutlinePoint> points;  // design coordinates; the last point joins the first
};

// The outline for a canvas of `width` x `height`; no points when either side is below 32 or
// the inset leaves less than 16 pixels. Never fails.
TornOutline generateTornOutline(int32_t width, int32_t height, uint32_t seed);

// The launcher's outline (design canvas, seed 7), generated on first use and kept.
// Thread-safe.
const TornOutline& launcherOutline();

// True when the launcher's outline has points.
bool launcherOutlineValid();

// "polygon(18px 19px, 24px 19px, ...)" in design coordinates.
std::string cssPolygonText(const TornOutline& outline);

// "window.__MIREL_TORN_CLIP='polygon(...)';" for the launcher's outline; empty when it is
// not valid.
std::string tornClipScript();

}  // namespace mirel::launcher::shell

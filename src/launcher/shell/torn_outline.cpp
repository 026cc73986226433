/*
 * Walks an inset rectangle clockwise from its top left corner and moves each sample along its
 * side's outward normal by smoothed hash noise, rounded to whole pixels. Distance along the
 * perimeter drives the noise, and each side adds the length of the sides before it, so the wobble
 * carries on around the corners. The launcher's own outline is built once and shared by the
 * validity check and the clip script, so both describe the same points.
 */
#include "launcher/shell/torn_outline.h"

#include <cmath>

namespace mirel::launcher::shell {
namespace {

constexpr float kAmplitude = 16.0f;
constexpr int32_t kInset = 18;  // ceil(amplitude) + 2
constexpr float kStep = 6.0f;
constexpr int kOctaves = 4;
constexpr float kFrequency = 0.028f;
constexpr uint32_t kOctaveSeedStride = 1013;

// Maps the low 16 bits of the mixed key to a height: 0 gives -1 and 65535 gives 1. Unsigned
// overflow wraps by definition, so the mixing is repeatable.
float hashValue(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  const float h = static_cast<float>(x & 0xFFFFu);
  return h / 65535.0f * 2.0f - 1.0f;
}

float edgeNoise(float s, uint32_t seed, int octaves) {
  float amplitude = 1.0f;
  float frequency = 1.0f;
  float sum = 0.0f;
  float total = 0.0f;
  for (int octave = 0; octave < octaves; ++octave) {
    const float p = frequency * s;
    const int32_t cell = static_cast<int32_t>(std::floor(p));
    // Gives each octave its own key, so the same cell number does not repeat one octave's height
    // in the next.
    const uint32_t key = seed + static_cast<uint32_t>(octave) * kOctaveSeedStride;
    const float h0 = hashValue(key ^ static_cast<uint32_t>(cell));
    const float h1 = hashValue(key ^ static_cast<uint32_t>(cell + 1));
    const float u = p - static_cast<float>(cell);
    const float value = h0 + (3.0f - 2.0f * u) * u * u * (h1 - h0);
    sum += amplitude * value;
    total += amplitude;
    amplitude /= 2.0f;
    frequency *= 2.0f;
  }
  // Four octaves weigh 1 + 0.5 + 0.25 + 0.125 = 1.875; dividing by that keeps the result within -1
  // to 1.
  return total == 0.0f ? 0.0f : sum / total;
}

int32_t clampInt(int32_t value, int32_t low, int32_t high) {
  return value < low ? low : (value > high ? high : value);
}

struct Edge {
  float x0, y0, x1, y1;
  float normalX, normalY;
  float perimeterOffset;
  bool includeEnd;
};

void traceTornEdge(const Edge& edge, int32_t width, int32_t height, uint32_t seed,
                   std::vector<OutlinePoint>& points) {
  const float dx = edge.x1 - edge.x0;
  const float dy = edge.y1 - edge.y0;
  const float length = std::sqrt(dx * dx + dy * dy);
  if (length < 1.0f) return;
  const int32_t steps = static_cast<int32_t>(length / kStep);
  const int32_t n = steps < 2 ? 1 : steps;
  // A side leaves out its end point because the next side starts at that corner; the last side has
  // no successor and includes it.
  const int32_t last = edge.includeEnd ? n : n - 1;
  for (int32_t i = 0; i <= last; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(n);
    const float baseX = edge.x0 + dx * t;
    const float baseY = edge.y0 + dy * t;
    const float s = (t * length + edge.perimeterOffset) * kFrequency;
    const float v = edgeNoise(s, seed, kOctaves);
    // With v from -1 to 1 this gives 16 pixels inward to 11.2 outward, so the inset of 18 leaves
    // about 6.8 pixels to the canvas border.
    const float d = (v * 0.85f - 0.15f) * kAmplitude;
    // std::round rounds halves away from zero, as the outline requires.
    OutlinePoint point{
        clampInt(static_cast<int32_t>(std::round(baseX + d * edge.normalX)), 0, width),
        clampInt(static_cast<int32_t>(std::round(baseY + d * edge.normalY)), 0, height)};
    if (points.empty() || !(points.back() == point)) points.push_back(point);
  }
}

}  // namespace

TornOutline generateTornOutline(int32_t width, int32_t height, uint32_t seed) {
  TornOutline outline{width, height, seed, {}};
  if (width < 32 || height < 32) return outline;
  const int32_t m = kInset;
  const int32_t right = width - m;
  const int32_t bottom = height - m;
  // Catches sides of 32 to 51, which pass the first check: 51 - 36 leaves 15, while 52 leaves the
  // required 16.
  if (right - m < 16 || bottom - m < 16) return outline;
  const float mf = static_cast<float>(m);
  const float rf = static_cast<float>(right);
  const float bf = static_cast<float>(bottom);
  const Edge edges[] = {
      {mf, mf, rf, mf, 0.0f, -1.0f, 0.0f, false},
      {rf, mf, rf, bf, 1.0f, 0.0f, static_cast<float>(right - m), false},
      {rf, bf, mf, bf, 0.0f, 1.0f, static_cast<float>((bottom - m) + (right - m)), false},
      {mf, bf, mf, mf, -1.0f, 0.0f, static_cast<float>((right - m) + (bottom - m) + (right - m)),
       true},
  };
  for (const Edge& edge : edges) traceTornEdge(edge, width, height, seed, outline.points);
  // The polygon closes itself, so a last point equal to the first would only add an edge of no
  // length.
  if (outline.points.size() >= 2 && outline.points.back() == outline.points.front()) {
    outline.points.pop_back();
  }
  return outline;
}

const TornOutline& launcherOutline() {
  static const TornOutline outline = generateTornOutline(kDesignWidth, kDesignHeight, kOutlineSeed);
  return outline;
}

bool launcherOutlineValid() { return !launcherOutline().points.empty(); }

std::string cssPolygonText(const TornOutline& outline) {
  std::string text = "polygon(";
  bool first = true;
  for (const OutlinePoint& point : outline.points) {
    if (!first) text += ", ";
    first = false;
    text += std::to_string(point.x) + "px " + std::to_string(point.y) + "px";
  }
  text += ")";
  return text;
}

std::string tornClipScript() {
  if (!launcherOutlineValid()) return {};
  return "window.__MIREL_TORN_CLIP='" + cssPolygonText(launcherOutline()) + "';";
}

}  // namespace mirel::launcher::shell

#include "engine/systems/terrain/TerrainHorizon.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
// The ground must rise this much (in slope) above the steepest line to a box to hide it.
constexpr float kSlopeMargin = 1.0e-3f;

// Monotonic in the angle of (x, z) over [0, 4): a quarter turn per unit, and the opposite
// direction is 2 further on. Undefined at (0, 0).
float pseudoAngle(float x, float z) {
  if (z >= 0.0f) return x >= 0.0f ? z / (x + z) : 1.0f - x / (z - x);
  return x < 0.0f ? 2.0f - z / (-x - z) : 3.0f + x / (x - z);
}

// A unit direction whose pseudo-angle is p (0 <= p <= 4).
glm::vec2 directionOf(float p) {
  const float quarter = std::floor(p);
  const float f = p - quarter;
  glm::vec2 d;
  switch (static_cast<int>(quarter) & 3) {
    case 0: d = {1.0f - f, f}; break;
    case 1: d = {-f, 1.0f - f}; break;
    case 2: d = {f - 1.0f, -f}; break;
    default: d = {f, f - 1.0f}; break;
  }
  return d / std::sqrt(d.x * d.x + d.y * d.y);
}

// The bin of a pseudo-angle in [0, 8) (past kBins for an arc that crosses the seam), kept
// within that range as a float before it becomes an int.
int binOf(float p) { return static_cast<int>(std::floor(std::clamp(p, 0.0f, 8.0f) * (TerrainHorizon::kBins / 4.0f))); }

// The shortest arc [first, last] of pseudo-angles holding all of `p` (last may pass 4 when
// the arc crosses the seam at 0); false when no arc of at most half a turn holds them.
bool arcOf(float* p, size_t n, float& first, float& last) {
  first = *std::min_element(p, p + n);
  last = *std::max_element(p, p + n);
  if (last - first > 2.0f) {
    // Across the seam, if at all: the values before half a turn go round once more.
    for (size_t i = 0; i < n; ++i) p[i] = p[i] < 2.0f ? p[i] + 4.0f : p[i];
    first = *std::min_element(p, p + n);
    last = *std::max_element(p, p + n);
  }
  return last - first <= 2.0f;
}

// The first and last bin (the last may pass kBins and wraps) the rectangle [lo, hi] spans
// seen from `eye`, which lies outside it. Every bin when a corner lies farther from the eye
// than a float holds (its angle is then not known): a cell gathered into every bin only lowers
// the ground known there, and a box judged in every bin is hidden by no fewer.
std::array<int, 2> binSpan(glm::vec2 eye, glm::vec2 lo, glm::vec2 hi) {
  std::array<float, 4> p = {pseudoAngle(lo.x - eye.x, lo.y - eye.y), pseudoAngle(hi.x - eye.x, lo.y - eye.y),
                            pseudoAngle(lo.x - eye.x, hi.y - eye.y), pseudoAngle(hi.x - eye.x, hi.y - eye.y)};
  if (!std::all_of(p.begin(), p.end(), [](float angle) { return std::isfinite(angle); })) {
    return {0, TerrainHorizon::kBins - 1};
  }
  float first = 0.0f, last = 0.0f;
  // Seen from outside, a rectangle spans less than half a turn.
  arcOf(p.data(), p.size(), first, last);
  return {binOf(first), binOf(last)};
}

float distanceToRect(glm::vec2 eye, glm::vec2 lo, glm::vec2 hi) {
  const float dx = eye.x - std::clamp(eye.x, lo.x, hi.x);
  const float dz = eye.y - std::clamp(eye.y, lo.y, hi.y);
  return std::sqrt(dx * dx + dz * dz);
}

float farthestCorner(glm::vec2 eye, glm::vec2 lo, glm::vec2 hi) {
  const float dx = std::max(std::abs(lo.x - eye.x), std::abs(hi.x - eye.x));
  const float dz = std::max(std::abs(lo.y - eye.y), std::abs(hi.y - eye.y));
  return std::sqrt(dx * dx + dz * dz);
}

// The rings grow by this factor's logarithm each.
const double kRingStep = std::log(double{TerrainHorizon::kLastRing} / TerrainHorizon::kFirstRing) / TerrainHorizon::kRings;

// The ring bounds: ring r covers distances from bounds[r] to bounds[r + 1].
const std::array<float, TerrainHorizon::kRings + 1>& ringBounds() {
  static const std::array<float, TerrainHorizon::kRings + 1> bounds = [] {
    std::array<float, TerrainHorizon::kRings + 1> b{};
    for (int r = 0; r <= TerrainHorizon::kRings; ++r) {
      b[static_cast<size_t>(r)] = static_cast<float>(TerrainHorizon::kFirstRing * std::exp(kRingStep * r));
    }
    b[TerrainHorizon::kRings] = TerrainHorizon::kLastRing;
    return b;
  }();
  return bounds;
}

// The ring holding `distance`: -1 before the first, kRings from the last bound on.
int ringOf(float distance) {
  constexpr int kRings = TerrainHorizon::kRings;
  const auto& bounds = ringBounds();
  if (!(distance >= bounds[0])) return -1;
  if (distance >= bounds[kRings]) return kRings;
  const float step = static_cast<float>(kRingStep);
  int ring = std::clamp(static_cast<int>(std::log(distance / TerrainHorizon::kFirstRing) / step), 0, kRings - 1);
  // The logarithm may land one ring off near a bound: the table decides.
  while (ring > 0 && distance < bounds[static_cast<size_t>(ring)]) --ring;
  while (ring < kRings - 1 && distance >= bounds[static_cast<size_t>(ring) + 1]) ++ring;
  return ring;
}

// The cell that grid coordinate `v` (in cells from the grid's origin) falls in, clamped to
// 0..count - 1 while it is still a floating-point value: converting one beyond an int's range
// to int is undefined.
int clampedCell(float v, int count) {
  const double cell = std::floor(static_cast<double>(v));
  return cell > 0.0 ? static_cast<int>(std::min(cell, static_cast<double>(count - 1))) : 0;
}

}  // namespace

bool TerrainHorizon::inWindow(int bin) const {
  const int offset = ((bin - windowFirst) % kBins + kBins) % kBins;
  return offset <= windowLast - windowFirst;
}

bool TerrainHorizon::meetsWindow(int firstBin, int lastBin) const {
  if (lastBin - firstBin + 1 >= kBins || windowLast - windowFirst + 1 >= kBins) return true;
  // Two arcs of the circle meet when one holds the other's start.
  return inWindow(firstBin) || (((windowFirst - firstBin) % kBins + kBins) % kBins) <= lastBin - firstBin;
}

void TerrainHorizon::setWindow(const std::vector<glm::vec3>& viewRays) {
  windowFirst = 0;
  windowLast = kBins - 1;
  std::vector<float> p;
  for (const glm::vec3& ray : viewRays) {
    const float across = std::sqrt(ray.x * ray.x + ray.z * ray.z);
    // A ray (nearly) straight up or down: the view may see every azimuth.
    if (!(across > 1.0e-4f * glm::length(ray))) return;
    p.push_back(pseudoAngle(ray.x, ray.z));
  }
  float first = 0.0f, last = 0.0f;
  if (p.empty() || !arcOf(p.data(), p.size(), first, last)) return;
  windowFirst = binOf(first);
  windowLast = std::min(binOf(last), windowFirst + kBins - 1);
}

float nearPlaneReach(const glm::mat4& projection) {
  const glm::mat4& p = projection;
  // Clip x, y and depth from view x, y and z alone, and w from the view depth alone.
  const bool perspective = p[0][3] == 0.0f && p[1][3] == 0.0f && p[3][3] == 0.0f && p[2][3] != 0.0f &&
                           p[1][0] == 0.0f && p[0][1] == 0.0f && p[0][2] == 0.0f && p[1][2] == 0.0f &&
                           p[3][0] == 0.0f && p[3][1] == 0.0f && p[0][0] != 0.0f && p[1][1] != 0.0f && p[2][2] != 0.0f;
  if (!perspective) return NAN;
  // Clip depth 0 at view z = -p[3][2] / p[2][2]; there clip w is n times |p[2][3]|, and the
  // corners lie at clip x, y = +-w, off centre by p[2][0], p[2][1] times w.
  const float n = std::abs(p[3][2] / p[2][2]);
  const float x = n * (1.0f + std::abs(p[2][0] / p[2][3])) * std::abs(p[2][3] / p[0][0]);
  const float y = n * (1.0f + std::abs(p[2][1] / p[2][3])) * std::abs(p[2][3] / p[1][1]);
  const float reach = std::sqrt(n * n + x * x + y * y);
  return std::isfinite(reach) ? reach : NAN;
}

bool clearAboveGround(const HeightCells& cells, glm::vec3 eye, float reach) {
  const size_t count = static_cast<size_t>(std::max(cells.countX, 0)) * static_cast<size_t>(std::max(cells.countZ, 0));
  if (count == 0 || cells.low.size() != count || cells.high.size() != count) return false;
  if (!(cells.size.x > 0.0f && cells.size.y > 0.0f && std::isfinite(cells.size.x) && std::isfinite(cells.size.y))) {
    return false;
  }
  if (!(std::isfinite(eye.x) && std::isfinite(eye.y) && std::isfinite(eye.z))) return false;
  if (!(reach >= 0.0f && std::isfinite(reach))) return false;

  const glm::vec2 lo = cells.origin;
  const glm::vec2 hi = cells.origin + cells.size * glm::vec2(cells.countX, cells.countZ);
  if (!(lo.x < eye.x && eye.x < hi.x && lo.y < eye.z && eye.z < hi.y)) return false;

  // The cells of the square around the eye that holds its circle of `reach`.
  const int x0 = clampedCell((eye.x - reach - lo.x) / cells.size.x, cells.countX);
  const int x1 = clampedCell((eye.x + reach - lo.x) / cells.size.x, cells.countX);
  const int z0 = clampedCell((eye.z - reach - lo.y) / cells.size.y, cells.countZ);
  const int z1 = clampedCell((eye.z + reach - lo.y) / cells.size.y, cells.countZ);
  float highest = -kInfinity;
  for (int z = z0; z <= z1; ++z) {
    for (int x = x0; x <= x1; ++x) highest = std::max(highest, cells.high[static_cast<size_t>(x + z * cells.countX)]);
  }
  return eye.y - reach > highest;
}

void TerrainHorizon::build(const HeightCells& cells, glm::vec3 from, float nearDistance,
                           const std::vector<glm::vec3>& viewRays) {
  isActive = false;
  eye = from;
  setWindow(viewRays);
  if (!clearAboveGround(cells, eye, nearDistance)) return;
  lowest.assign(static_cast<size_t>(kBins) * kRings, kInfinity);
  splat(cells);
  finish(cells);
  isActive = true;
}

void TerrainHorizon::splat(const HeightCells& cells) {
  const glm::vec2 at(eye.x, eye.z);
  // A window of less than half a turn is the wedge counter-clockwise from `from` to `to`: a
  // cell wholly on the outer side of either edge is skipped before any angle is measured.
  const bool wedge = windowLast - windowFirst + 1 < kBins / 2;
  const glm::vec2 from = directionOf(4.0f * static_cast<float>(windowFirst % kBins) / kBins);
  const glm::vec2 to = directionOf(std::fmod(4.0f * static_cast<float>(windowLast + 1) / kBins, 4.0f));
  auto cross = [](glm::vec2 a, glm::vec2 b) { return a.x * b.y - a.y * b.x; };
  for (int z = 0; z < cells.countZ; ++z) {
    for (int x = 0; x < cells.countX; ++x) {
      const float ground = cells.low[static_cast<size_t>(x + z * cells.countX)];
      const glm::vec2 lo = cells.origin + cells.size * glm::vec2(x, z);
      const glm::vec2 hi = lo + cells.size;
      if (wedge) {
        const glm::vec2 corners[4] = {lo - at, glm::vec2(hi.x, lo.y) - at, glm::vec2(lo.x, hi.y) - at, hi - at};
        bool beforeFrom = true, beyondTo = true;
        for (const glm::vec2& c : corners) {
          beforeFrom = beforeFrom && cross(from, c) < 0.0f;
          beyondTo = beyondTo && cross(c, to) < 0.0f;
        }
        if (beforeFrom || beyondTo) continue;
      }
      const float near = distanceToRect(at, lo, hi);
      int firstBin = 0, lastBin = kBins - 1;
      if (near > 0.0f) {
        const auto span = binSpan(at, lo, hi);
        firstBin = span[0];
        lastBin = std::min(span[1], span[0] + kBins - 1);
        if (!meetsWindow(firstBin, lastBin)) continue;  // outside the view's azimuths
      }
      const int lastRing = std::min(ringOf(farthestCorner(at, lo, hi)), kRings - 1);
      if (lastRing < 0) continue;  // wholly before the first ring
      const int firstRing = std::max(ringOf(near), 0);
      for (int b = firstBin; b <= lastBin; ++b) {
        if (!inWindow(b)) continue;
        float* sector = &lowest[static_cast<size_t>(b % kBins) * kRings];
        for (int r = firstRing; r <= lastRing; ++r) sector[r] = std::min(sector[r], ground);
      }
    }
  }
}

void TerrainHorizon::finish(const HeightCells& cells) {
  const glm::vec2 lo = cells.origin;
  const glm::vec2 hi = cells.origin + cells.size * glm::vec2(cells.countX, cells.countZ);
  // How far a ray from the eye runs inside the grid along a unit direction d.
  auto exit = [&](glm::vec2 d) {
    float t = kInfinity;
    if (d.x > 0.0f) t = std::min(t, (hi.x - eye.x) / d.x);
    if (d.x < 0.0f) t = std::min(t, (lo.x - eye.x) / d.x);
    if (d.y > 0.0f) t = std::min(t, (hi.y - eye.z) / d.y);
    if (d.y < 0.0f) t = std::min(t, (lo.y - eye.z) / d.y);
    return t;
  };
  const std::array<float, 4> sides = {hi.x - eye.x, hi.y - eye.z, eye.x - lo.x, eye.z - lo.y};  // at pseudo-angles 0..3
  const auto& bounds = ringBounds();
  for (int b = 0; b < kBins; ++b) {
    const float p0 = 4.0f * static_cast<float>(b) / kBins;
    const float p1 = 4.0f * static_cast<float>(b + 1) / kBins;
    // The nearest edge crossing over the bin: at its sides or, where it holds a side's
    // normal, that side's distance.
    float inside = std::min(exit(directionOf(p0)), exit(directionOf(p1)));
    for (int side = 0; side < 4; ++side) {
      const float p = static_cast<float>(side);
      if ((p0 <= p && p <= p1) || (side == 0 && p1 >= 4.0f)) inside = std::min(inside, sides[static_cast<size_t>(side)]);
    }
    float* sector = &lowest[static_cast<size_t>(b) * kRings];
    if (!inWindow(b)) {
      // Never gathered: hides nothing.
      std::fill(sector, sector + kRings, -kInfinity);
      continue;
    }
    float steepest = -kInfinity;
    for (int r = 0; r < kRings; ++r) {
      const float start = bounds[static_cast<size_t>(r)], end = bounds[static_cast<size_t>(r) + 1];
      const float ground = sector[r];
      if (end <= inside && std::isfinite(ground)) {
        // Every ray through the sector meets ground at least this high at both of the ring's
        // bounds: the steeper of the two slopes is reached.
        const float rise = ground - eye.y;
        steepest = std::max(steepest, rise / (rise > 0.0f ? start : end));
      }
      sector[r] = steepest;
    }
  }
}

bool TerrainHorizon::hides(glm::vec3 lo, glm::vec3 hi) const {
  if (!isActive) return false;
  for (int i = 0; i < 3; ++i) {
    if (!(std::isfinite(lo[i]) && std::isfinite(hi[i]) && lo[i] <= hi[i])) return false;
  }
  const glm::vec2 at(eye.x, eye.z);
  const glm::vec2 boxLo(lo.x, lo.z), boxHi(hi.x, hi.z);
  const float near = distanceToRect(at, boxLo, boxHi);
  if (!(near > 0.0f)) return false;
  // The last ring that ends at or before the box.
  const int ring = std::min(ringOf(near), kRings) - 1;
  if (ring < 0) return false;
  const float rise = hi.y - eye.y;
  const float steepest = rise / (rise > 0.0f ? near : farthestCorner(at, boxLo, boxHi));
  const auto span = binSpan(at, boxLo, boxHi);
  const int lastBin = std::min(span[1], span[0] + kBins - 1);
  for (int b = span[0]; b <= lastBin; ++b) {
    if (!inWindow(b)) return false;
    if (!(lowest[static_cast<size_t>(b % kBins) * kRings + static_cast<size_t>(ring)] > steepest + kSlopeMargin)) {
      return false;
    }
  }
  return true;
}

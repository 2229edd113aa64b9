// The ground's horizon on the CPU: which boxes a height field hides from an eye. Cases on a
// field with one ridge as a table, the eyes it must refuse to judge, the near plane's reach
// and the eyes clear above the ground by it, and a brute-force check on random fields that
// every box called hidden is behind ground along every ray to it.
#include "engine/systems/terrain/TerrainHorizon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/geometric.hpp>
#include <glm/matrix.hpp>
#include <glm/trigonometric.hpp>

namespace {

// Samples of `height` at the corners of countX x countZ cells of side `size` from `origin`;
// the surface over a cell is the two triangles of its corners, so no drawn point lies below
// the lowest corner or above the highest.
struct Field {
  glm::vec2 origin;
  float size;
  int count;
  std::vector<float> samples;  // (count + 1)^2, x fastest

  float sample(int i, int j) const { return samples[static_cast<size_t>(i + j * (count + 1))]; }

  HeightCells cells() const {
    HeightCells c;
    c.origin = origin;
    c.size = glm::vec2(size);
    c.countX = c.countZ = count;
    for (int j = 0; j < count; ++j) {
      for (int i = 0; i < count; ++i) {
        const float corners[4] = {sample(i, j), sample(i + 1, j), sample(i, j + 1), sample(i + 1, j + 1)};
        c.low.push_back(*std::min_element(corners, corners + 4));
        c.high.push_back(*std::max_element(corners, corners + 4));
      }
    }
    return c;
  }

  // The surface at (x, z), split along the cell's (i, j)-(i + 1, j + 1) diagonal; NaN off the field.
  float surface(float x, float z) const {
    const float fx = (x - origin.x) / size, fz = (z - origin.y) / size;
    if (!(fx >= 0.0f && fz >= 0.0f && fx <= static_cast<float>(count) && fz <= static_cast<float>(count))) return NAN;
    const int i = std::min(static_cast<int>(fx), count - 1), j = std::min(static_cast<int>(fz), count - 1);
    const float dx = fx - static_cast<float>(i), dz = fz - static_cast<float>(j);
    const float h00 = sample(i, j), h10 = sample(i + 1, j), h01 = sample(i, j + 1), h11 = sample(i + 1, j + 1);
    return dx > dz ? h00 + (h10 - h00) * dx + (h11 - h10) * dz : h00 + (h01 - h00) * dz + (h11 - h01) * dx;
  }
};

Field makeField(glm::vec2 origin, float size, int count, const std::function<float(float, float)>& height) {
  Field f{origin, size, count, {}};
  for (int j = 0; j <= count; ++j) {
    for (int i = 0; i <= count; ++i) {
      f.samples.push_back(height(origin.x + size * static_cast<float>(i), origin.y + size * static_cast<float>(j)));
    }
  }
  return f;
}

// Flat ground at 0 from -100 to 100 with a ridge 30 high over x in [40, 50], z in [-50, 50].
Field ridgeField() {
  return makeField({-100.0f, -100.0f}, 2.0f, 100, [](float x, float z) {
    return (x >= 40.0f && x <= 50.0f && z >= -50.0f && z <= 50.0f) ? 30.0f : 0.0f;
  });
}

// Whether the segment from `eye` to `point` runs below the surface somewhere on the field.
bool blocked(const Field& field, glm::vec3 eye, glm::vec3 point) {
  constexpr int kSteps = 4000;
  for (int s = 1; s < kSteps; ++s) {
    const glm::vec3 p = eye + (point - eye) * (static_cast<float>(s) / kSteps);
    const float ground = field.surface(p.x, p.z);
    if (!std::isnan(ground) && p.y < ground) return true;
  }
  return false;
}

struct BoxCase {
  std::string what;
  glm::vec3 lo, hi;
  bool hidden;
};

TEST(TerrainHorizon, RidgeHidesWhatLiesWhollyBehindIt) {
  const Field field = ridgeField();
  TerrainHorizon horizon;
  horizon.build(field.cells(), glm::vec3(0.0f, 5.0f, 0.0f), 0.2f);
  ASSERT_TRUE(horizon.active());
  const std::vector<BoxCase> cases = {
      {"behind the ridge, across the azimuth seam", {70, 0, -1}, {72, 10, 1}, true},
      {"behind the ridge, taller than its shadow", {70, 0, -1}, {72, 200, 1}, false},
      {"in front of the ridge", {20, 0, -1}, {22, 10, 1}, false},
      {"beyond the ridge's end", {70, 0, 100}, {72, 10, 102}, false},
      {"behind the ridge and beyond the field's edge", {150, 0, -2}, {152, 10, 2}, true},
      {"under the flat ground", {-80, -10, -1}, {-78, -5, 1}, true},
      {"on the flat ground", {-80, 0, -1}, {-78, 2, 1}, false},
      {"around the eye's vertical", {-1, -50, -1}, {1, -40, 1}, false},
      {"behind the ridge but reaching past its side", {70, 0, -1}, {72, 10, 120}, false},
      {"not a box", {72, 0, -1}, {70, 10, 1}, false},
      {"not finite", {70, 0, -1}, {72, INFINITY, 1}, false},
  };
  for (const BoxCase& c : cases) EXPECT_EQ(horizon.hides(c.lo, c.hi), c.hidden) << c.what;
}

TEST(TerrainHorizon, ViewRaysLimitTheAzimuthsJudged) {
  const Field field = ridgeField();
  const HeightCells cells = field.cells();
  const glm::vec3 eye(0.0f, 5.0f, 0.0f);
  const glm::vec3 behindLo(70, 0, -1), behindHi(72, 10, 1), underLo(-80, -10, -1), underHi(-78, -5, 1);
  // The corner rays of a view along +x, 30 degrees to each side and a little down.
  const std::vector<glm::vec3> alongX = {{1.0f, -0.2f, -0.58f}, {1.0f, -0.2f, 0.58f}, {1.0f, 0.3f, -0.58f},
                                         {1.0f, 0.3f, 0.58f}};
  TerrainHorizon horizon;
  horizon.build(cells, eye, 0.2f, alongX);
  ASSERT_TRUE(horizon.active());
  EXPECT_TRUE(horizon.hides(behindLo, behindHi)) << "in the view's azimuths";
  EXPECT_FALSE(horizon.hides(underLo, underHi)) << "behind the eye: not judged";
  EXPECT_FALSE(horizon.hides(glm::vec3(70, 0, -1), glm::vec3(72, 10, 60))) << "reaching out of the view's azimuths";

  struct RaysCase {
    std::string what;
    std::vector<glm::vec3> rays;
  };
  const std::vector<RaysCase> everyAzimuth = {
      {"no rays", {}},
      {"a ray straight down", {{1.0f, -0.2f, -0.58f}, {0.0f, -1.0f, 0.0f}}},
      {"rays more than half a turn apart", {{1.0f, 0.0f, 0.1f}, {-1.0f, 0.0f, 0.1f}, {0.0f, 0.0f, -1.0f}}},
  };
  for (const RaysCase& c : everyAzimuth) {
    horizon.build(cells, eye, 0.2f, c.rays);
    EXPECT_TRUE(horizon.hides(behindLo, behindHi)) << c.what;
    EXPECT_TRUE(horizon.hides(underLo, underHi)) << c.what;
  }
}

TEST(TerrainHorizon, EyesItCannotJudgeFromHideNothing) {
  const Field field = ridgeField();
  const HeightCells cells = field.cells();
  const glm::vec3 underGround(-80.0f, -10.0f, 0.0f), underGroundHi(-78.0f, -5.0f, 1.0f);
  struct EyeCase {
    std::string what;
    glm::vec3 eye;
    float nearDistance;
  };
  const std::vector<EyeCase> cases = {
      {"below the ground", {0.0f, -1.0f, 0.0f}, 0.2f},
      {"within the near distance of the ground", {0.0f, 0.1f, 0.0f}, 0.2f},
      {"near the ridge's top within the near distance", {45.0f, 30.5f, 0.0f}, 1.0f},
      {"outside the field", {0.0f, 5.0f, 150.0f}, 0.2f},
      {"not finite", {0.0f, NAN, 0.0f}, 0.2f},
  };
  for (const EyeCase& c : cases) {
    TerrainHorizon horizon;
    horizon.build(cells, c.eye, c.nearDistance);
    EXPECT_FALSE(horizon.active()) << c.what;
    EXPECT_FALSE(horizon.hides(underGround, underGroundHi)) << c.what;
  }

  TerrainHorizon horizon;
  EXPECT_FALSE(horizon.hides(underGround, underGroundHi)) << "before a build";
  horizon.build(cells, glm::vec3(0.0f, 5.0f, 0.0f), 0.2f);
  EXPECT_TRUE(horizon.hides(underGround, underGroundHi));
  horizon.clear();
  EXPECT_FALSE(horizon.hides(underGround, underGroundHi)) << "after clear";
  horizon.build(HeightCells{}, glm::vec3(0.0f, 5.0f, 0.0f), 0.2f);
  EXPECT_FALSE(horizon.active()) << "no cells";
}

TEST(TerrainHorizon, NoGroundIsAssumedBeyondTheFieldsEdge) {
  // Near the edge at x = 100, looking along it: of the rays in one bin, some run over a wall
  // standing at the edge, others have left the field before they reach it.
  const Field field = makeField({-100.0f, -100.0f}, 2.0f, 100, [](float x, float z) {
    return (x >= 98.0f && z >= 50.0f && z <= 64.0f) ? 60.0f : 0.0f;
  });
  TerrainHorizon horizon;
  const glm::vec3 eye(99.5f, 5.0f, 0.0f);
  horizon.build(field.cells(), eye, 0.2f);
  ASSERT_TRUE(horizon.active());
  const glm::vec3 besideTheWallLo(102.95f, 0.0f, 300.0f), besideTheWallHi(103.04f, 2.0f, 300.2f);
  ASSERT_FALSE(blocked(field, eye, besideTheWallLo));
  EXPECT_FALSE(horizon.hides(besideTheWallLo, besideTheWallHi));
  EXPECT_TRUE(horizon.hides(glm::vec3(99.0f, 0.0f, 80.0f), glm::vec3(99.5f, 2.0f, 81.0f))) << "right behind the wall";
}

// Values beyond what an int or a float holds, as they come in from a far eye, a wide reach or
// a box far off: judged as the nearer ones, never by a value converted out of its range.
TEST(TerrainHorizon, ValuesBeyondTheRangeOfTheirTypesAreJudgedAsNearerOnes) {
  // A reach across more cells than an int counts still takes in the tower far from the eye.
  const Field tower = makeField({-100.0f, -100.0f}, 2.0f, 100, [](float x, float z) {
    return (x >= 40.0f && x <= 50.0f && z >= 40.0f && z <= 50.0f) ? 5000.0f : 0.0f;
  });
  const float wide = 1.0e10f - 1024.0f;
  EXPECT_FALSE(clearAboveGround(tower.cells(), glm::vec3(0.0f, 1.0e10f, 0.0f), wide)) << "1024 above the eye's reach";
  EXPECT_TRUE(clearAboveGround(tower.cells(), glm::vec3(0.0f, 1.0e10f, 0.0f), 1.0e10f - 8192.0f));

  // An eye over ground far out, and boxes farther from it than a float holds: in front of them
  // lies no ground higher than the eye.
  const Field far = makeField({-2.0e38f, -2.0e38f}, 1.0e37f, 4, [](float, float) { return 0.0f; });
  const glm::vec3 eye(-1.8e38f, 10.0f, -1.8e38f);
  TerrainHorizon horizon;
  horizon.build(far.cells(), eye, 0.2f);
  ASSERT_TRUE(horizon.active());
  const std::vector<BoxCase> cases = {
      {"beyond the float range, under the ground's level",
       {3.0e38f, -100.0f, 3.0e38f},
       {3.3e38f, -50.0f, 3.3e38f},
       false},
      {"beyond the float range on one axis", {3.0e38f, -100.0f, -1.8e38f}, {3.3e38f, -50.0f, -1.8e38f + 1.0f}, false},
  };
  for (const BoxCase& c : cases) EXPECT_EQ(horizon.hides(c.lo, c.hi), c.hidden) << c.what;
}

// The near plane's reach against the four corners of clip depth 0 taken back to view space.
TEST(NearPlaneReach, IsHowFarTheFarthestNearCornerLies) {
  struct Case {
    std::string what;
    glm::mat4 projection;
  };
  glm::mat4 flipped = glm::perspectiveRH_ZO(glm::radians(90.0f), 4.0f / 3.0f, 0.1f, 1000.0f);
  flipped[1][1] *= -1.0f;
  const std::vector<Case> perspectives = {
      {"90 degrees, 4:3", glm::perspectiveRH_ZO(glm::radians(90.0f), 4.0f / 3.0f, 0.1f, 1000.0f)},
      {"y turned over", flipped},
      {"narrow and wide", glm::perspectiveRH_ZO(glm::radians(20.0f), 3.0f, 0.5f, 200.0f)},
      {"off centre", glm::frustumRH_ZO(-0.05f, 0.2f, -0.3f, 0.02f, 0.1f, 500.0f)},
  };
  for (const Case& c : perspectives) {
    const glm::mat4 toView = glm::inverse(c.projection);
    float farthest = 0.0f;
    for (const glm::vec2 corner : {glm::vec2(-1, -1), glm::vec2(1, -1), glm::vec2(-1, 1), glm::vec2(1, 1)}) {
      const glm::vec4 p = toView * glm::vec4(corner, 0.0f, 1.0f);
      farthest = std::max(farthest, glm::length(glm::vec3(p) / p.w));
    }
    EXPECT_NEAR(nearPlaneReach(c.projection), farthest, 1.0e-4f * farthest) << c.what;
  }
  const std::vector<Case> others = {
      {"orthographic", glm::orthoRH_ZO(-10.0f, 10.0f, -10.0f, 10.0f, 0.1f, 100.0f)},
      {"identity", glm::mat4(1.0f)},
      {"zero", glm::mat4(0.0f)},
  };
  for (const Case& c : others) EXPECT_TRUE(std::isnan(nearPlaneReach(c.projection))) << c.what;
}

// Clear above the ground: over the grid, and higher than the reach above all ground within it
// across. From every clear eye, rays in all directions first cross the surface downwards and
// no nearer than the reach.
TEST(TerrainHorizon, AnEyeIsClearAboveTheGroundBeyondTheNearPlanesReach) {
  const Field field = ridgeField();
  const HeightCells cells = field.cells();
  struct EyeCase {
    std::string what;
    glm::vec3 eye;
    float reach;
    bool clear;
  };
  const std::vector<EyeCase> cases = {
      {"high over flat ground", {0.0f, 5.0f, 0.0f}, 0.2f, true},
      {"just more than the reach over flat ground", {0.0f, 0.25f, 0.0f}, 0.2f, true},
      {"within the reach of flat ground", {0.0f, 0.15f, 0.0f}, 0.2f, false},
      {"below the ground", {0.0f, -1.0f, 0.0f}, 0.2f, false},
      {"over the ridge's top", {45.0f, 31.0f, 0.0f}, 0.2f, true},
      {"beside the ridge, level with its top", {39.9f, 30.1f, 0.0f}, 0.2f, false},
      {"beside the ridge, lower than it, with a wide reach", {37.0f, 3.0f, 0.0f}, 2.5f, false},
      {"beside the ridge, lower than it, out of reach", {34.0f, 3.0f, 0.0f}, 2.5f, true},
      {"over the field's edge", {-100.0f, 5.0f, 0.0f}, 0.2f, false},
      {"beside the field", {0.0f, 5.0f, 150.0f}, 0.2f, false},
      {"no reach", {0.0f, 5.0f, 0.0f}, NAN, false},
      {"a negative reach", {0.0f, 5.0f, 0.0f}, -1.0f, false},
      {"not finite", {0.0f, INFINITY, 0.0f}, 0.2f, false},
  };
  for (const EyeCase& c : cases) {
    EXPECT_EQ(clearAboveGround(cells, c.eye, c.reach), c.clear) << c.what;
    if (!c.clear) continue;
    for (int k = 0; k < 64; ++k) {
      // Directions over the sphere's lower half and round the horizon.
      const float azimuth = 0.3927f * static_cast<float>(k % 16), down = -1.4f * static_cast<float>(k / 16) / 3.0f;
      const glm::vec3 d(std::cos(azimuth) * std::cos(down), std::sin(down), std::sin(azimuth) * std::cos(down));
      for (float t = 0.0f; t < 200.0f; t += 0.05f) {
        const glm::vec3 p = c.eye + d * t;
        const float ground = field.surface(p.x, p.z);
        if (std::isnan(ground)) break;  // off the field: the ray never comes back over it
        if (p.y <= ground) {
          EXPECT_GE(t, c.reach) << c.what << ", ray " << k;
          break;
        }
      }
    }
  }
  EXPECT_FALSE(clearAboveGround(HeightCells{}, glm::vec3(0.0f, 5.0f, 0.0f), 0.2f)) << "no cells";
}

TEST(TerrainHorizon, EveryRayToAHiddenBoxRunsBelowTheGround) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  int eyes = 0, judged = 0, hidden = 0;
  for (int fieldNo = 0; fieldNo < 6; ++fieldNo) {
    const float a = 6.0f + 10.0f * unit(random), b = 6.0f + 10.0f * unit(random);
    const float fx = 0.02f + 0.05f * unit(random), fz = 0.02f + 0.05f * unit(random);
    const Field field = makeField({-150.0f, -150.0f}, 5.0f, 60, [&](float x, float z) {
      return a * std::sin(fx * x) * std::cos(fz * z) + b * std::sin(0.5f * fz * x + 0.3f);
    });
    const HeightCells cells = field.cells();
    for (int eyeNo = 0; eyeNo < 4; ++eyeNo) {
      const float ex = -120.0f + 240.0f * unit(random), ez = -120.0f + 240.0f * unit(random);
      const glm::vec3 eye(ex, field.surface(ex, ez) + 0.5f + 6.0f * unit(random), ez);
      // Every other eye looks one way with a view of 90 degrees either side.
      std::vector<glm::vec3> rays;
      if (eyeNo % 2 == 1) {
        const float heading = 6.2831853f * unit(random);
        for (float side : {-0.785f, 0.785f}) {
          for (float pitch : {-0.5f, 0.3f}) rays.emplace_back(std::cos(heading + side), pitch, std::sin(heading + side));
        }
      }
      TerrainHorizon horizon;
      horizon.build(cells, eye, 0.2f, rays);
      // Over a steep cell the eye may be below the cell's highest corner: not judged.
      if (!horizon.active()) continue;
      ++eyes;
      for (int boxNo = 0; boxNo < 150; ++boxNo) {
        const float x = -200.0f + 400.0f * unit(random), z = -200.0f + 400.0f * unit(random);
        const float ground = std::isnan(field.surface(x, z)) ? 0.0f : field.surface(x, z);
        const glm::vec3 lo(x, ground - 2.0f + 4.0f * unit(random), z);
        const glm::vec3 hi = lo + glm::vec3(0.5f, 0.5f, 0.5f) + 6.0f * glm::vec3(unit(random), unit(random), unit(random));
        ++judged;
        if (!horizon.hides(lo, hi)) continue;
        ++hidden;
        for (int k = 0; k < 27; ++k) {
          const glm::vec3 t(static_cast<float>(k % 3) * 0.5f, static_cast<float>(k / 3 % 3) * 0.5f,
                            static_cast<float>(k / 9) * 0.5f);
          const glm::vec3 point = lo + (hi - lo) * t;
          ASSERT_TRUE(blocked(field, eye, point)) << "field " << fieldNo << " eye " << eyeNo << " box " << boxNo;
        }
      }
    }
  }
  EXPECT_GT(eyes, 12);
  // Hills of this size hide a good part of what lies on them.
  EXPECT_GT(hidden, judged / 10) << hidden << " of " << judged;
}

}  // namespace

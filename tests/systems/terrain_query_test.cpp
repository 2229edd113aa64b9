// The terrain's height and normal queries on the CPU alone: the cache is filled by hand, so
// no window, device or engine is needed and the sanitizer run covers the arithmetic.
#include "engine/systems/terrain/TerrainSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine/runtime/Scene.h"

namespace {

class TerrainQueryTest : public testing::Test {
 protected:
  // A terrain entity with an entered (empty) cache; addChunk appends a chunk with the given
  // samples, x fastest, as generation does.
  Obj makeTerrain(Terrain settings, Transform base) {
    Obj obj = scene.spawn("Terrain");
    obj.add(base);
    obj.add(settings);
    terrain.cache[obj.id] = TerrainCache{};
    return obj;
  }
  void addChunk(Obj obj, int cx, int cz, const std::vector<float>& samples) {
    TerrainCache& cache = terrain.cache.at(obj.id);
    cache.chunks[{cx, cz}] = TerrainCache::ChunkCache{Obj{}, static_cast<int>(cache.heights.size())};
    cache.chunkCoords.emplace_back(static_cast<float>(cx), static_cast<float>(cz));
    cache.heights.insert(cache.heights.end(), samples.begin(), samples.end());
  }

  Scene scene{nullptr};
  TerrainSystem terrain;
};

Terrain grid(float size, float samples) {
  return Terrain{size, size, glm::vec3(1.0f), 1.0f, glm::vec2(0.0f), samples, samples, glm::vec2(0.0f)};
}

Transform at(glm::vec3 position, glm::vec3 scale = glm::vec3(1.0f)) {
  return Transform{position, glm::quat(1.0f, 0.0f, 0.0f, 0.0f), scale};
}

TEST_F(TerrainQueryTest, ChunkSamplesAreInterpolatedOnTheCellTriangles) {
  // One chunk of 2 x 2 samples and size 2 at (0, 0): the grid starts at -size / 2, so the
  // chunk covers x and z from -1 to 1; heights 0, 1 (along x), 2 (along z) and 4.
  Obj t = makeTerrain(grid(2.0f, 2.0f), at(glm::vec3(0.0f, 5.0f, 0.0f), glm::vec3(1.0f, 10.0f, 1.0f)));
  addChunk(t, 0, 0, {0.0f, 1.0f, 2.0f, 4.0f});
  struct Case {
    glm::vec2 xz;
    float raw;
  };
  const Case cases[] = {{{-1.0f, -1.0f}, 0.0f}, {{0.999f, -1.0f}, 0.9995f}, {{-1.0f, 0.999f}, 1.999f},
                        {{-0.5f, -1.0f}, 0.25f}, {{0.0f, 0.0f}, 2.0f},  // on the diagonal
                        {{0.5f, -0.5f}, 1.5f},   {{-0.5f, 0.5f}, 2.0f}};
  for (const Case& c : cases) {
    EXPECT_NEAR(terrain.getHeight(c.xz, t, false), c.raw, 1e-4f) << c.xz.x << ", " << c.xz.y;
    EXPECT_NEAR(terrain.getHeight(c.xz, t, true), 5.0f + 10.0f * c.raw, 1e-3f);
  }
  EXPECT_EQ(terrain.getHeight(glm::vec2(1.0f, -1.0f), t, true), 5.0f) << "the far edge belongs to the next chunk";
  const glm::vec3 n = terrain.getNormal(glm::vec2(-0.5f, -0.5f), t);
  EXPECT_NEAR(glm::length(n), 1.0f, 1e-5f);
  EXPECT_GT(n.y, 0.0f);
}

// Terrains and points for which a chunk or sample index cannot be formed: a chunk size of 0
// (which gives no chunks at all), one sample a side, a zero scale, and points that are not
// finite or lie too far out for an integer chunk index. Every query answers the ground of an
// empty grid: the terrain's own height (0 raw) and the up vector, never NaN.
TEST_F(TerrainQueryTest, DegenerateTerrainsAndPointsAnswerTheEmptyGround) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    Terrain settings;
    glm::vec3 scale;
    glm::vec2 xz;
    bool chunk;  // a chunk (0, 0) is in the cache
  };
  const Case cases[] = {
      {"size 0", grid(0.0f, 16.0f), glm::vec3(1.0f), glm::vec2(0.0f), false},
      {"size 0 off the origin", grid(0.0f, 16.0f), glm::vec3(1.0f), glm::vec2(3.0f, -7.0f), false},
      {"size 0 along z", Terrain{4.0f, 0.0f, glm::vec3(1.0f), 1.0f, {}, 4.0f, 4.0f, {}}, glm::vec3(1.0f),
       glm::vec2(0.5f), false},
      {"size 0 with a chunk", grid(0.0f, 2.0f), glm::vec3(1.0f), glm::vec2(0.0f), true},
      {"one sample a side", grid(2.0f, 1.0f), glm::vec3(1.0f), glm::vec2(1.5f), false},
      {"zero scale", grid(2.0f, 2.0f), glm::vec3(0.0f, 1.0f, 0.0f), glm::vec2(1.5f), true},
      {"far point", grid(2.0f, 2.0f), glm::vec3(1.0f), glm::vec2(3.0e30f, 1.5f), true},
      {"infinite point", grid(2.0f, 2.0f), glm::vec3(1.0f), glm::vec2(1.5f, -inf), true},
      {"NaN point", grid(2.0f, 2.0f), glm::vec3(1.0f), glm::vec2(nan, 1.5f), true},
  };
  for (const Case& c : cases) {
    Obj t = makeTerrain(c.settings, at(glm::vec3(0.0f, -3.0f, 0.0f), c.scale));
    if (c.chunk) addChunk(t, 0, 0, {0.5f, 0.5f, 0.5f, 0.5f});
    EXPECT_EQ(terrain.getHeight(c.xz, t, true), -3.0f) << c.what;
    EXPECT_EQ(terrain.getHeight(c.xz, t, false), 0.0f) << c.what;
    EXPECT_EQ(terrain.getNormal(c.xz, t), glm::vec3(0.0f, 1.0f, 0.0f)) << c.what;
  }
}

// Grid sides whose chunk counts lie beyond an int: refused as too large (once), as any grid
// beyond the limit is; a side below zero or not a number has no chunks. No chunk is made.
TEST_F(TerrainQueryTest, GridSidesBeyondAnIntAreRefusedAsTooLarge) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    float sizeX, sizeZ;
    bool refused;
  };
  const Case cases[] = {
      {"beyond an int", 1.0e20f, 1.0e20f, true},
      {"beyond an int along z", 4.0f, 1.0e12f, true},
      {"infinite", inf, inf, true},
      {"below zero beyond an int", -1.0e20f, 4.0f, false},
      {"not a number", std::nanf(""), 4.0f, false},
  };
  for (const Case& c : cases) {
    Obj t = makeTerrain(Terrain{c.sizeX, c.sizeZ, glm::vec3(1.0f), 1.0f, {}, 4.0f, 4.0f, {}}, at(glm::vec3(0.0f)));
    testing::internal::CaptureStdout();
    terrain.update({t}, 0.0f);
    terrain.update({t}, 0.0f);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("chunks exceeds the limit of 100\n") != std::string::npos, c.refused)
        << c.what << ": " << printed;
    EXPECT_EQ(printed.find("limit"), printed.rfind("limit")) << c.what << ": said once";
    EXPECT_EQ(terrain.cache.at(t.id).refused, c.refused) << c.what;
    EXPECT_TRUE(terrain.cache.at(t.id).chunks.empty()) << c.what;
  }
}

// The drawn ground as cells for the horizon: placed as the patches are drawn, each cell
// bounded by its own and its neighbours' samples, and refused where cells cannot describe it.
TEST_F(TerrainQueryTest, HeightCellsBoundTheDrawnGroundOfTheWholeGrid) {
  Obj t = makeTerrain(grid(4.0f, 5.0f), at(glm::vec3(10.0f, 1.0f, 20.0f), glm::vec3(2.0f, 3.0f, 2.0f)));
  std::vector<float> ramp;
  for (int j = 0; j < 5; ++j) {
    for (int i = 0; i < 5; ++i) ramp.push_back(static_cast<float>(i + 10 * j));
  }
  addChunk(t, 0, 0, ramp);
  const HeightCells* one = terrain.heightCells(t);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->countX, 4);
  addChunk(t, 1, 0, std::vector<float>(25, 5.0f));

  const HeightCells* cells = terrain.heightCells(t);
  ASSERT_NE(cells, nullptr);
  EXPECT_EQ(cells->countX, 8) << "made again for the new chunk";
  EXPECT_EQ(cells->countZ, 4);
  // A chunk spans 8 units centred on 10 + 8 cx: the grid starts at 10 - 4.
  EXPECT_EQ(cells->origin, glm::vec2(6.0f, 16.0f));
  EXPECT_EQ(cells->size, glm::vec2(2.0f, 2.0f));
  struct Cell {
    int x, z;
    float low, high;  // world: 1 + 3 h over the samples of the cell and its neighbours
  };
  const Cell expected[] = {{0, 0, 1.0f, 1.0f + 3.0f * 22.0f},
                           {3, 3, 1.0f + 3.0f * 22.0f, 1.0f + 3.0f * 44.0f},
                           {1, 2, 1.0f + 3.0f * 10.0f, 1.0f + 3.0f * 43.0f},
                           {4, 0, 16.0f, 16.0f},
                           {7, 3, 16.0f, 16.0f}};
  for (const Cell& c : expected) {
    const size_t index = static_cast<size_t>(c.x + c.z * cells->countX);
    EXPECT_EQ(cells->low[index], c.low) << c.x << "," << c.z;
    EXPECT_EQ(cells->high[index], c.high) << c.x << "," << c.z;
  }

  Obj holed = makeTerrain(grid(4.0f, 5.0f), at(glm::vec3(0.0f), glm::vec3(1.0f)));
  addChunk(holed, 0, 0, ramp);
  addChunk(holed, 1, 1, ramp);
  EXPECT_EQ(terrain.heightCells(holed), nullptr) << "a grid with holes";
  Obj turned = makeTerrain(grid(4.0f, 5.0f), Transform{glm::vec3(0.0f), glm::quat(0.7071068f, 0.0f, 0.7071068f, 0.0f),
                                                       glm::vec3(1.0f)});
  addChunk(turned, 0, 0, ramp);
  EXPECT_EQ(terrain.heightCells(turned), nullptr) << "a rotated terrain";
  Obj flat = makeTerrain(grid(4.0f, 5.0f), at(glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 1.0f)));
  addChunk(flat, 0, 0, ramp);
  EXPECT_EQ(terrain.heightCells(flat), nullptr) << "no extent along x";
  Obj empty = makeTerrain(grid(4.0f, 5.0f), at(glm::vec3(0.0f), glm::vec3(1.0f)));
  EXPECT_EQ(terrain.heightCells(empty), nullptr) << "no chunks";
}

}  // namespace

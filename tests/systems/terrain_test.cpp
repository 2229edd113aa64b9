/*
 * Checks the terrain system's chunk grid, its height and normal queries, and their agreement with
 * the ground that physics collides with. A test spawns a terrain object and runs the terrain
 * system, which fills a cache entry under the object's id with chunks, their coordinates and one
 * flat array of heights. Tests then read that cache directly or go through getHeight and
 * getNormal. The ray tests need one more step, a flush and a physics run, before the chunks can be
 * hit. Those last tests compare downward rays with the queries at random points.
 */
#include "engine/systems/terrain/TerrainSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

#include "engine/runtime/Scene.h"
#include "engine/systems/physics/PhysicsSystem.h"
#include "tests/systems/TestEngine.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The size does two jobs: it is the side length of a chunk and it fixes how many chunks there are.
// Size 10 gives chunks 10 units wide with coordinates -5 to 4 on each axis, hence 100 of them.
Terrain settings(float size, float samples = 16.0f, float frequency = 1.0f) {
  return Terrain{size, size, glm::vec3(1.0f), frequency, glm::vec2(0.0f), samples, samples, glm::vec2(10.0f)};
}

class TerrainTest : public testing::Test {
 protected:
  TerrainTest() {
    engine.addSystem("terrain", &terrain);
    engine.addSystem("physics", &physics);
    physics.initBullet(glm::vec3(0.0f, -4.905f, 0.0f));
    terrain.initSystem();  // its shader loads print; let them come before any output is captured
  }

  // Flushes before the run so that the terrain system finds the new object. On return the chunks
  // are in the cache, but they have not been flushed themselves, so ray tests must call runPhysics
  // next.
  Obj makeTerrain(Terrain t, glm::vec3 position = glm::vec3(0.0f), glm::vec3 scale = glm::vec3(1.0f)) {
    Obj obj = engine.scene->spawn("Terrain");
    obj.add(Transform{position, glm::quat(1.0f, 0.0f, 0.0f, 0.0f), scale});
    obj.add(t);
    engine.scene->flush();
    engine.execute("terrain");
    return obj;
  }

  // The chunks reach physics after the flush that follows their creation.
  void runPhysics() {
    engine.scene->flush();
    // No time passes in this run: it is there to take in the chunk bodies, not to move anything.
    engine.deltaTime = 0.0;
    engine.execute("physics");
  }

  // Members are destroyed in reverse order, so the engine, which was given pointers to both
  // systems, outlives them.
  TestEngine engine;
  TerrainSystem terrain;
  PhysicsSystem physics;
};

TEST_F(TerrainTest, GameGridHasHundredNamedChunksColumnByColumn) {
  Obj ground = makeTerrain(settings(10.0f));
  const TerrainCache& cache = terrain.cache.at(ground.id);
  ASSERT_EQ(cache.chunks.size(), 100u);
  ASSERT_EQ(cache.chunkCoords.size(), 100u);
  EXPECT_EQ(cache.heights.size(), 100u * 256u);
  EXPECT_EQ(cache.chunkCoords.front(), glm::vec2(-5.0f, -5.0f));
  EXPECT_EQ(cache.chunkCoords[1], glm::vec2(-5.0f, -4.0f)) << "rows run fastest";
  EXPECT_EQ(cache.chunkCoords.back(), glm::vec2(4.0f, 4.0f));

  const TerrainCache::ChunkCache& first = cache.chunks.at({-5, -5});
  EXPECT_EQ(first.obj.name, "Chunk_-5.000000_-5.000000");
  EXPECT_EQ(first.offset, 0);
  // The last of 100 chunks starts after 99 blocks of 16 * 16 = 256 heights, at 25344.
  EXPECT_EQ(cache.chunks.at({4, 4}).offset, 99 * 256);
  EXPECT_EQ(cache.chunks.at({4, 4}).obj.name, "Chunk_4.000000_4.000000");

  Obj chunk = cache.chunks.at({-5, 3}).obj;
  EXPECT_EQ(chunk.get<TerrainChunk>()->coord, glm::vec2(-5.0f, 3.0f));
  EXPECT_EQ(chunk.get<TerrainChunk>()->terrainId, ground.id);
  // Chunk coordinate times chunk size: -5 * 10 = -50 and 3 * 10 = 30.
  EXPECT_EQ(chunk.get<Transform>()->position, glm::vec3(-50.0f, 0.0f, 30.0f));
  const Body* body = chunk.get<Body>();
  EXPECT_EQ(body->mass, 0.0f);
  const TerrainCollider& collider = std::get<TerrainCollider>(std::get<DirectCollider>(body->collider));
  ASSERT_EQ(collider.heights->size(), 256u);
  // Column -5 comes first and row 3 is its ninth row, so the offset is 8 * 256 = 2048.
  const int offset = cache.chunks.at({-5, 3}).offset;
  EXPECT_TRUE(std::equal(collider.heights->begin(), collider.heights->end(), cache.heights.begin() + offset));

  for (float h : cache.heights) {
    ASSERT_GE(h, 0.0f);
    ASSERT_LE(h, 1.0f);
  }
  engine.execute("terrain");
  EXPECT_EQ(terrain.cache.at(ground.id).chunks.size(), 100u) << "later runs generate nothing";
}

TEST_F(TerrainTest, GridSizes) {
  struct Case {
    float size;
    size_t chunks;
  };
  // Half the size is cut to a whole number and counted to both sides: 9 gives 4 + 4 = 8 per axis,
  // so 64 chunks, while 1.9 gives 0 and an empty grid.
  const Case cases[] = {{9.0f, 64u}, {2.0f, 4u}, {1.9f, 0u}, {0.0f, 0u}};
  for (const Case& c : cases) {
    TestEngine own;
    TerrainSystem system;
    own.addSystem("terrain", &system);
    Obj t = own.scene->spawn("Terrain");
    t.add(Transform{glm::vec3(0.0f, -10.0f, 0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(1.0f)});
    t.add(settings(c.size));
    own.scene->flush();
    own.execute("terrain");
    EXPECT_EQ(system.cache.at(t.id).chunks.size(), c.chunks) << c.size;
    if (c.chunks == 0) {
      // With no chunk to ask, the query falls back to the terrain's own height, here its y of -10.
      EXPECT_EQ(system.getHeight(glm::vec2(0.0f), t, true), -10.0f);
    }
  }
}

TEST_F(TerrainTest, GridBeyondHundredChunksIsRefusedOnce) {
  CaptureStdout();
  Obj big = makeTerrain(settings(12.0f));
  // The second run stays inside the capture, so a repeated message would break the exact
  // comparison below.
  engine.execute("terrain");
  EXPECT_EQ(GetCapturedStdout(), "Terrain grid of 144 chunks exceeds the limit of 100\n");
  // The refused terrain still has a cache entry; at() would throw without one.
  EXPECT_TRUE(terrain.cache.at(big.id).chunks.empty());

  Obj full = makeTerrain(settings(10.0f));
  CaptureStdout();
  // Calling generateChunk directly bypasses the grid loop, so this checks that the limit also
  // holds for a single chunk: 100 present plus 1 is 101.
  terrain.generateChunk(full, glm::vec2(7.0f, 7.0f));
  EXPECT_EQ(GetCapturedStdout(), "Terrain grid of 101 chunks exceeds the limit of 100\n");
  EXPECT_EQ(terrain.cache.at(full.id).chunkCoords.size(), 100u);
}

TEST_F(TerrainTest, TooFewSamplesAreRefused) {
  CaptureStdout();
  // One sample per side leaves no cell between samples: a step of size / (samples - 1) would be 4
  // / 0.
  Obj thin = makeTerrain(settings(4.0f, 1.0f));
  EXPECT_EQ(GetCapturedStdout(), "Terrain needs at least 2 samples per side\n");
  EXPECT_TRUE(terrain.cache.at(thin.id).heights.empty());
  EXPECT_EQ(terrain.getHeight(glm::vec2(0.0f), thin, true), 0.0f);
}

TEST_F(TerrainTest, NeighboursShareTheirBorderSamples) {
  Obj ground = makeTerrain(settings(10.0f));
  const TerrainCache& cache = terrain.cache.at(ground.id);
  const int s = 16;
  auto sample = [&](int cx, int cz, int ix, int iz) {
    // Within a chunk x runs fastest, unlike the chunk list, where z does. Sample (15, 2) sits at
    // offset + 15 + 2 * 16 = offset + 47.
    return cache.heights[static_cast<size_t>(cache.chunks.at({cx, cz}).offset + ix + iz * s)];
  };
  // Compared exactly, not within a tolerance: any difference between the two copies of a border
  // sample would open a crack in the ground.
  for (int iz = 0; iz < s; ++iz) EXPECT_EQ(sample(0, 0, s - 1, iz), sample(1, 0, 0, iz));
  for (int ix = 0; ix < s; ++ix) EXPECT_EQ(sample(-2, 1, ix, s - 1), sample(-2, 2, ix, 0));
}

TEST_F(TerrainTest, HeightQueryEdges) {
  Obj ground = makeTerrain(settings(10.0f), glm::vec3(0.0f, -10.0f, 0.0f), glm::vec3(10.0f, 20.0f, 10.0f));
  const TerrainCache& cache = terrain.cache.at(ground.id);
  // The grid spans local x from -55 to 45, times the scale; outside, the terrain's own height.
  EXPECT_EQ(terrain.getHeight(glm::vec2(-551.0f, 0.0f), ground, true), -10.0f);
  EXPECT_EQ(terrain.getHeight(glm::vec2(451.0f, 0.0f), ground, true), -10.0f);
  // With the last argument false the result is the unscaled local height, without the terrain's
  // position, so outside the grid it is 0 and not -10.
  EXPECT_EQ(terrain.getHeight(glm::vec2(0.0f, 460.0f), ground, false), 0.0f);
  // A chunk's lower-left corner is its sample (0, 0): local (cx * 10 - 5, cz * 10 - 5).
  const float corner = cache.heights[static_cast<size_t>(cache.chunks.at({1, 2}).offset)];
  // Chunk (1, 2) has its corner at local (5, 15), which the scale of 10 puts at (50, 150).
  EXPECT_FLOAT_EQ(terrain.getHeight(glm::vec2(50.0f, 150.0f), ground, false), corner);
  EXPECT_FLOAT_EQ(terrain.getHeight(glm::vec2(50.0f, 150.0f), ground, true), corner * 20.0f - 10.0f);
  // Continuity over a chunk border and a cell diagonal.
  EXPECT_NEAR(terrain.getHeight(glm::vec2(49.999f, 120.0f), ground, false),
              terrain.getHeight(glm::vec2(50.0f, 120.0f), ground, false), 1e-3f);
  const float cell = 100.0f / 15.0f;  // one sample step in world units
  // Equal fractions of a cell lie on its diagonal. The two queries below move 0.0001 of a cell
  // along x or z, to opposite sides of it, so both triangles must give nearly the same height
  // there.
  const float onDiagonal = terrain.getHeight(glm::vec2(50.0f + 0.4f * cell, 150.0f + 0.4f * cell), ground, false);
  EXPECT_NEAR(onDiagonal, terrain.getHeight(glm::vec2(50.0f + 0.4001f * cell, 150.0f + 0.4f * cell), ground, false),
              1e-3f);
  EXPECT_NEAR(onDiagonal, terrain.getHeight(glm::vec2(50.0f + 0.4f * cell, 150.0f + 0.4001f * cell), ground, false),
              1e-3f);

  std::mt19937 rng(7);
  std::uniform_real_distribution<float> x(-550.0f, 449.0f);  // the grid: local -55 to 45, scale 10
  for (int i = 0; i < 200; ++i) {
    const float h = terrain.getHeight(glm::vec2(x(rng), x(rng)), ground, true);
    // Heights from 0 to 1, times the scale of 20, less 10, stay between -10 and 10.
    ASSERT_GE(h, -10.0f);
    ASSERT_LE(h, 10.0f);
  }
  EXPECT_EQ(terrain.getNormal(glm::vec2(5000.0f, 0.0f), ground), glm::vec3(0.0f, 1.0f, 0.0f));
}

TEST_F(TerrainTest, DefaultHandleAndUnenteredTerrain) {
  EXPECT_EQ(terrain.getHeight(glm::vec2(0.0f), Obj{}, true), 0.0f) << "no terrain in the scene";
  EXPECT_EQ(terrain.getNormal(glm::vec2(0.0f), Obj{}), glm::vec3(0.0f, 1.0f, 0.0f));
  Obj ground = makeTerrain(settings(4.0f), glm::vec3(0.0f, 3.0f, 0.0f), glm::vec3(2.0f, 5.0f, 2.0f));
  // An empty handle stands for the terrain in the scene, so both calls must give the same height.
  EXPECT_EQ(terrain.getHeight(glm::vec2(1.3f, -2.2f), Obj{}, true), terrain.getHeight(glm::vec2(1.3f, -2.2f), ground, true));
  Obj stranger = engine.scene->spawn("stranger");
  stranger.add(Transform{});
  stranger.add(settings(4.0f));
  // The terrain system has not run since this object was made, so it has no cache entry and the
  // query throws instead of falling back.
  EXPECT_THROW(terrain.getHeight(glm::vec2(0.0f), stranger, true), std::out_of_range);
}

TEST_F(TerrainTest, RepeatedChunkIsAppendedAgain) {
  Obj ground = makeTerrain(settings(2.0f));
  // Copies the handle, because the call below replaces the map entry it came from.
  const Obj before = terrain.cache.at(ground.id).chunks.at({0, 0}).obj;
  terrain.generateChunk(ground, glm::vec2(0.0f, 0.0f));
  const TerrainCache& cache = terrain.cache.at(ground.id);
  EXPECT_EQ(cache.chunks.size(), 4u);
  EXPECT_EQ(cache.chunkCoords.size(), 5u);
  EXPECT_NE(cache.chunks.at({0, 0}).obj.id, before.id);
  // The map entry now points to the fifth block, at 4 * 256 = 1024, while the first block for this
  // coordinate stays in the arrays.
  EXPECT_EQ(cache.chunks.at({0, 0}).offset, 4 * 256);
}

// The key check: the ground Bullet collides with is the ground the height queries report.
// Normals are compared with the same central differences taken over Bullet's ground (four
// more rays one sample step to each side); the face normal of the triangle hit is only close
// to them on a curved surface.
void expectPhysicsAgrees(TerrainSystem& terrain, PhysicsSystem& physics, Obj ground, glm::vec2 lo, glm::vec2 hi) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> alongX(lo.x, hi.x);
  std::uniform_real_distribution<float> alongZ(lo.y, hi.y);
  // Uses EXPECT because a fatal assertion cannot return from a lambda that yields a float; a miss
  // is recorded and counts as height 0.
  auto bulletHeight = [&](float x, float z) {
    auto hit = physics.rayCast(glm::vec3(x, 1000.0f, z), glm::vec3(x, -1000.0f, z), Obj{}, 32, 3);
    EXPECT_TRUE(hit) << x << ", " << z;
    return hit ? hit->point.y : 0.0f;
  };
  const Terrain& t = *ground.get<Terrain>();
  const Transform& base = *ground.get<Transform>();
  // One sample step in world units. With scale 2, size 6 and 9 samples it is 2 * 6 / 8 = 1.5.
  const float ex = base.scale.x * t.sizeX / (t.samplesX - 1.0f);
  const float ez = base.scale.z * t.sizeZ / (t.samplesZ - 1.0f);
  double faceDot = 0.0;
  const int count = 400;
  for (int i = 0; i < count; ++i) {
    const glm::vec2 xz(alongX(rng), alongZ(rng));
    const float expected = terrain.getHeight(xz, ground, true);
    auto hit = physics.rayCast(glm::vec3(xz.x, 1000.0f, xz.y), glm::vec3(xz.x, -1000.0f, xz.y), Obj{}, 32, 3);
    // Stops the helper at the first miss, since the lines below dereference the hit.
    ASSERT_TRUE(hit) << xz.x << ", " << xz.y;
    ASSERT_NEAR(hit->point.y, expected, 1e-3f) << "at " << xz.x << ", " << xz.y;
    // The body hit belongs to a chunk, not to the ground object, so the manager is compared and
    // not the id.
    EXPECT_EQ(hit->obj.manager, ground.manager);

    const glm::vec3 normal = terrain.getNormal(xz, ground);
    EXPECT_NEAR(glm::length(normal), 1.0f, 1e-5f);
    const float hL = bulletHeight(xz.x - ex, xz.y);
    const float hR = bulletHeight(xz.x + ex, xz.y);
    const float hD = bulletHeight(xz.x, xz.y - ez);
    const float hU = bulletHeight(xz.x, xz.y + ez);
    // The normal (-slopeX, 1, -slopeZ) multiplied by 4 * ex * ez, which avoids the divisions. With
    // ex 1.5, ez 2.25 and a rise of 3 from left to right, the slope is 1 and the vector (-13.5,
    // 13.5, 0), a 45 degree tilt.
    const glm::vec3 fromBullet = glm::normalize(glm::vec3((hL - hR) * 2.0f * ez, 4.0f * ex * ez, (hD - hU) * 2.0f * ex));
    EXPECT_GT(glm::dot(fromBullet, normal), 0.99999f) << "at " << xz.x << ", " << xz.y;
    EXPECT_GT(hit->normal.y, 0.0f);
    faceDot += glm::dot(glm::normalize(hit->normal), normal);
  }
  EXPECT_GT(faceDot / count, 0.9) << "face normals lie close to the smoothed normal on average";
}

TEST_F(TerrainTest, DownwardRaysAgreeWithHeightAndNormal) {
  Obj ground = makeTerrain(settings(10.0f), glm::vec3(0.0f, -10.0f, 0.0f), glm::vec3(10.0f, 20.0f, 10.0f));
  runPhysics();
  // The grid spans -550 to 450 in the world. Keeping 7 units inside leaves room for the neighbour
  // rays, which reach one step of 100 / 15, about 6.67, further out.
  expectPhysicsAgrees(terrain, physics, ground, glm::vec2(-543.0f, -543.0f), glm::vec2(443.0f, 443.0f));
}

TEST_F(TerrainTest, OffsetScaledTerrainAgreesToo) {
  // Different scales for x and z, an offset and another sample count make swapped axes or a
  // forgotten position show up.
  Obj ground = makeTerrain(settings(6.0f, 9.0f, 2.0f), glm::vec3(30.0f, 5.0f, -20.0f), glm::vec3(2.0f, 8.0f, 3.0f));
  runPhysics();
  // local from -21 to 15 (chunks -3..2 of 6 units): world x = 30 + 2 * local, z = -20 + 3 * local;
  // the normal's neighbour rays reach one sample step (1.5 and 2.25 units) beyond the point
  expectPhysicsAgrees(terrain, physics, ground, glm::vec2(-10.0f, -80.0f), glm::vec2(58.0f, 22.0f));
}

}  // namespace

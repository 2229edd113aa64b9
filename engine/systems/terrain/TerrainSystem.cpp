/*
 * Grows a square-celled grid of noise chunks for each terrain and answers height, normal and
 * ground-bound queries from the same samples. On every update the grid that the settings ask for
 * is compared with the cached chunks, and each missing one is generated: it becomes a scene object
 * with a collider, and its samples are appended to one height array per terrain. A chunk finds its
 * samples again through the offset stored with it, so that array may only grow at its end. Height
 * and bound queries read the array with the current sample counts, which must therefore equal
 * those the chunks were generated with.
 */
#include "engine/systems/terrain/TerrainSystem.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/runtime/Engine.h"
#include "engine/runtime/Scene.h"
#include "engine/core/Utils.h"
#include "engine/systems/physics/Body.h"

namespace {

// Half a side of the grid in chunks, int(size * 0.5) truncated toward zero. The float is kept
// within +-1e9 before it becomes an int (converting one beyond an int's range is undefined):
// a side that long makes a grid far beyond the limit all the same. No side for NaN.
int halfSide(float size) {
  const float half = size * 0.5f;
  return std::isnan(half) ? 0 : static_cast<int>(std::clamp(half, -1.0e9f, 1.0e9f));
}

// Chunks the settings ask for, 0 when either half side truncates to nothing. Sides of 5 and 4 both
// halve to 2, which makes 4 * 4 = 16 chunks; a side below 2 gives none.
size_t gridChunks(const Terrain& t) {
  const int halfX = halfSide(t.sizeX);
  const int halfZ = halfSide(t.sizeZ);
  if (halfX <= 0 || halfZ <= 0) return 0;
  // A half side is at most 1e9, so doubling it still fits a 32-bit int; only the product needs the
  // wider type.
  return static_cast<size_t>(2 * halfX) * static_cast<size_t>(2 * halfZ);
}

// The chunk index floor(v) as an int; false when v is not finite or lies too far out for one
// (no grid reaches that far), since converting such a float is undefined.
bool chunkIndex(float v, int& index) {
  const float f = std::floor(v);
  if (!(std::fabs(f) <= 1.0e9f)) return false;  // also false for NaN
  index = static_cast<int>(f);
  return true;
}

}  // namespace

// The entry made here has to be in the cache before the terrain is updated: update looks it up
// with at, which throws for an unknown id.
std::optional<TerrainCache> TerrainSystem::enter(Obj terrain) {
  TerrainCache cache;
  enterGpu(terrain, cache);
  return cache;
}

void TerrainSystem::update(std::vector<Obj> terrains, float /*deltaTime*/) {
  for (Obj& terrain : terrains) {
    TerrainCache& cache = this->cache.at(terrain.id);
    const Terrain settings = *terrain.get<Terrain>();
    const size_t count = gridChunks(settings);
    if (count > kMaxChunks) {
      // The flag only keeps the message from repeating each frame. The limits are tested afresh
      // every time, so settings brought back into range generate chunks again.
      if (!cache.refused) std::printf("Terrain grid of %zu chunks exceeds the limit of 100\n", count);
      cache.refused = true;
    } else if (count > 0 && (settings.samplesX < 2.0f || settings.samplesZ < 2.0f)) {
      if (!cache.refused) std::puts("Terrain needs at least 2 samples per side");
      cache.refused = true;
    } else {
      // A count of 0 also comes here, and then at least one loop has an empty range. The size is
      // used both as the number of chunks along a side and as the extent of each: sizeX 4 gives
      // chunks -2 to 1, each 4 units wide before scaling.
      const int halfX = halfSide(settings.sizeX);
      const int halfZ = halfSide(settings.sizeZ);
      for (int cx = -halfX; cx < halfX; ++cx) {
        for (int cz = -halfZ; cz < halfZ; ++cz) {
          if (this->cache.at(terrain.id).chunks.count({cx, cz}) == 0) {
            generateChunk(terrain, glm::vec2(static_cast<float>(cx), static_cast<float>(cz)));
          }
        }
      }
    }
    // The uniforms are written at the draw, into the buffer of the frame being recorded.
  }
}

// Adds one chunk at integer coordinates held as floats. The caller must make sure it is not there
// yet, since the samples are appended without looking for an older entry.
void TerrainSystem::generateChunk(Obj terrain, glm::vec2 chunk) {
  const Transform base = *terrain.get<Transform>();
  const Terrain settings = *terrain.get<Terrain>();
  {
    TerrainCache& cache = this->cache.at(terrain.id);
    // Counts the chunks already stored, whereas update counts the grid asked for. The reference
    // ends with this block and is fetched again after the spawn.
    if (cache.chunkCoords.size() >= kMaxChunks) {
      std::printf("Terrain grid of %zu chunks exceeds the limit of 100\n", cache.chunkCoords.size() + 1);
      return;
    }
    if (settings.samplesX < 2.0f || settings.samplesZ < 2.0f) {
      std::puts("Terrain needs at least 2 samples per side");
      return;
    }
  }
  const int samplesX = static_cast<int>(settings.samplesX);
  const int samplesZ = static_cast<int>(settings.samplesZ);
  // Shared with the collider, which keeps the samples alive; the height array below receives its
  // own copy.
  auto samples = std::make_shared<std::vector<float>>(
      generatePerlin2D(samplesX, samplesZ, chunk, settings.frequency));

  Obj obj = engine->scene->spawn("Chunk_" + std::to_string(chunk.x) + "_" + std::to_string(chunk.y));
  // Across the ground the position is given before scaling. With base x 6, scale 2, sizeX 4 and
  // chunk 1 it is 3 + 4 = 7, which scaled is 14: the centre that getHeight assumes for this chunk.
  obj.add(Transform{glm::vec3(base.position.x / base.scale.x + chunk.x * settings.sizeX, base.position.y,
                              base.position.z / base.scale.z + chunk.y * settings.sizeZ),
                    glm::quat(1.0f, 0.0f, 0.0f, 0.0f), base.scale});
  obj.add(TerrainChunk{chunk, terrain.id});
  obj.add(Body{0.0f, DirectCollider{TerrainCollider{samples, settings.sizeX, settings.sizeZ, settings.samplesX,
                                                    settings.samplesZ}}});

  TerrainCache& cache = this->cache.at(terrain.id);
  // Taken before the samples are appended, so it is the index of this chunk's first one: with 3 x
  // 3 samples the second chunk starts at 9.
  const int offset = static_cast<int>(cache.heights.size());
  cache.chunks[{static_cast<int>(chunk.x), static_cast<int>(chunk.y)}] = TerrainCache::ChunkCache{obj, offset};
  cache.chunkCoords.push_back(chunk);
  cache.heights.insert(cache.heights.end(), samples->begin(), samples->end());
  // Comes last, once the coordinates and heights of the new chunk are both in the cache.
  uploadChunks(cache);
}

// Height at a world xz, whichever value `world` has: the flag only selects between a world height
// and the raw sample height. A point off the grid yields the terrain's base height or 0
// accordingly. A terrain handle without a manager stands for the first terrain of the scene. The
// terrain's rotation is not considered.
float TerrainSystem::getHeight(glm::vec2 xz, Obj terrain, bool world) {
  if (!terrain.manager) {
    std::vector<Obj> terrains = collect(engine->scene);
    if (terrains.empty()) return 0.0f;
    terrain = terrains.front();
  }
  const Terrain& settings = *terrain.get<Terrain>();
  const Transform& base = *terrain.get<Transform>();
  const TerrainCache& cache = this->cache.at(terrain.id);

  const float outside = world ? base.position.y : 0.0f;
  // A chunk without extent or without a cell between two samples holds no ground to find.
  if (!(settings.sizeX > 0.0f && settings.sizeZ > 0.0f && settings.samplesX >= 2.0f && settings.samplesZ >= 2.0f)) {
    return outside;
  }
  // Chunks are centred on multiples of their size, so half a size is added to make floor pick the
  // right one: with size 10, local x 7 becomes 12 and falls in chunk 1, which covers 5 to 15.
  const float u = (xz.x - base.position.x) / base.scale.x + settings.sizeX * 0.5f;
  const float w = (xz.y - base.position.z) / base.scale.z + settings.sizeZ * 0.5f;
  int cx = 0;
  int cz = 0;
  if (!chunkIndex(u / settings.sizeX, cx) || !chunkIndex(w / settings.sizeZ, cz)) return outside;
  auto it = cache.chunks.find({cx, cz});
  if (it == cache.chunks.end()) return outside;

  // Position within the chunk in sample steps: 12 in chunk 1 of size 10 with 11 samples is 2 / 10
  // * 10 = 2. The clamps below keep the indices inside the row when rounding lands on or past an
  // edge.
  const float fx = (u - static_cast<float>(cx) * settings.sizeX) / settings.sizeX * (settings.samplesX - 1.0f);
  const float fz = (w - static_cast<float>(cz) * settings.sizeZ) / settings.sizeZ * (settings.samplesZ - 1.0f);
  const int maxX = static_cast<int>(settings.samplesX - 1.0f);
  const int maxZ = static_cast<int>(settings.samplesZ - 1.0f);
  const int ix = std::clamp(static_cast<int>(std::floor(fx)), 0, maxX);
  const int iz = std::clamp(static_cast<int>(std::floor(fz)), 0, maxZ);
  const int ix1 = std::clamp(ix + 1, 0, maxX);
  const int iz1 = std::clamp(iz + 1, 0, maxZ);
  const int stride = static_cast<int>(settings.samplesX);
  auto h = [&](int i, int j) { return cache.heights[static_cast<size_t>(it->second.offset + i + j * stride)]; };
  const float h00 = h(ix, iz);
  const float h10 = h(ix1, iz);
  const float h01 = h(ix, iz1);
  const float h11 = h(ix1, iz1);
  const float dx = fx - static_cast<float>(ix);
  const float dz = fz - static_cast<float>(iz);
  // Each cell is two flat triangles that share the diagonal from h00 to h11. For corners h00 = 0,
  // h10 = 2, h01 = 4, h11 = 8 at dx = 0.75, dz = 0.25 the first gives 1.5 + 1.5 = 3. Where dx
  // equals dz both formulas agree, so the height has no step across the diagonal.
  const float height = dx > dz ? h00 + (h10 - h00) * dx + (h11 - h10) * dz : h00 + (h01 - h00) * dz + (h11 - h01) * dx;
  return world ? height * base.scale.y + base.position.y : height;
}

glm::vec3 TerrainSystem::getNormal(glm::vec2 xz, Obj terrain) {
  if (!terrain.manager) {
    std::vector<Obj> terrains = collect(engine->scene);
    if (terrains.empty()) return glm::vec3(0.0f, 1.0f, 0.0f);
    terrain = terrains.front();
  }
  const Terrain& settings = *terrain.get<Terrain>();
  const Transform& base = *terrain.get<Transform>();
  const glm::vec3 up(0.0f, 1.0f, 0.0f);
  if (!(settings.samplesX >= 2.0f && settings.samplesZ >= 2.0f)) return up;
  // The world distance between two neighbouring samples: size 10, scale 2 and 11 samples give 2.
  const float ex = base.scale.x * settings.sizeX / (settings.samplesX - 1.0f);
  const float ez = base.scale.z * settings.sizeZ / (settings.samplesZ - 1.0f);
  // No sample step (a chunk size or scale of 0): no slope to measure.
  if (!(std::isfinite(ex) && std::isfinite(ez) && ex != 0.0f && ez != 0.0f)) return up;
  const float hL = getHeight({xz.x - ex, xz.y}, terrain, true);
  const float hR = getHeight({xz.x + ex, xz.y}, terrain, true);
  const float hD = getHeight({xz.x, xz.y - ez}, terrain, true);
  const float hU = getHeight({xz.x, xz.y + ez}, terrain, true);
  // Central differences, multiplied through by 4 * ex * ez to avoid dividing by the steps. With
  // both steps 1, hL = 0, hR = 2 and no slope in z this is (-4, 4, 0), the normal of a 45 degree
  // rise towards +x.
  const glm::vec3 n((hL - hR) * 2.0f * ez, 4.0f * ex * ez, (hD - hU) * 2.0f * ex);
  const float length = glm::length(n);
  if (!(std::isfinite(length) && length > 0.0f)) return up;
  return n / length;
}

// Bounds of the ground per cell, in the form TerrainHorizon takes, or null when the terrain cannot
// be expressed that way. The result belongs to the cache and is overwritten by the next rebuild,
// so callers should not keep the pointer.
const HeightCells* TerrainSystem::heightCells(Obj terrain) {
  if (!terrain.manager) {
    std::vector<Obj> terrains = collect(engine->scene);
    if (terrains.empty()) return nullptr;
    terrain = terrains.front();
  }
  auto found = cache.find(terrain.id);
  if (found == cache.end()) return nullptr;
  TerrainCache& c = found->second;
  const Terrain& settings = *terrain.get<Terrain>();
  const Transform& base = *terrain.get<Transform>();
  const bool sameBase = base.position == c.groundBase.position && base.rotation == c.groundBase.rotation &&
                        base.scale == c.groundBase.scale;
  // Reused while the chunk count and the transform stay the same. A failed attempt is remembered
  // too and returns null without repeating the work.
  if (c.groundChunks == c.chunks.size() && sameBase && c.groundChunks != 0) return c.groundValid ? &c.ground : nullptr;
  c.groundChunks = c.chunks.size();
  c.groundBase = base;
  // Cleared before the checks, so that every early return below leaves a remembered failure.
  c.groundValid = false;
  c.ground = HeightCells{};

  // The drawn ground is placed by translation, rotation and scale; cells in the xz plane need
  // no rotation and a positive extent.
  if (base.rotation.x != 0.0f || base.rotation.y != 0.0f || base.rotation.z != 0.0f) return nullptr;
  const float chunkX = settings.sizeX * base.scale.x, chunkZ = settings.sizeZ * base.scale.z;
  if (!(chunkX > 0.0f && chunkZ > 0.0f && std::isfinite(chunkX) && std::isfinite(chunkZ))) return nullptr;
  if (!(settings.samplesX >= 2.0f && settings.samplesZ >= 2.0f && std::isfinite(base.scale.y))) return nullptr;
  if (c.chunks.empty()) return nullptr;
  const int samplesX = static_cast<int>(settings.samplesX), samplesZ = static_cast<int>(settings.samplesZ);
  const size_t perChunk = static_cast<size_t>(samplesX) * static_cast<size_t>(samplesZ);

  int firstX = c.chunks.begin()->first.first, lastX = firstX;
  int firstZ = c.chunks.begin()->first.second, lastZ = firstZ;
  for (const auto& [coord, chunk] : c.chunks) {
    firstX = std::min(firstX, coord.first);
    lastX = std::max(lastX, coord.first);
    firstZ = std::min(firstZ, coord.second);
    lastZ = std::max(lastZ, coord.second);
    // Guarantees that the sample reads further down stay inside the height array.
    if (chunk.offset < 0 || static_cast<size_t>(chunk.offset) + perChunk > c.heights.size()) return nullptr;
  }
  const long columns = static_cast<long>(lastX) - firstX + 1, rows = static_cast<long>(lastZ) - firstZ + 1;
  // Map keys are unique, so as many chunks as the bounding rectangle has places means each place
  // is filled. A hole would keep the initial 0 as its bounds, which says nothing true about the
  // ground there.
  if (static_cast<size_t>(columns * rows) != c.chunks.size()) return nullptr;  // a hole in the grid

  HeightCells& g = c.ground;
  // A chunk of n samples has n - 1 cells per side: two columns of 5 samples make 8 cells.
  g.countX = static_cast<int>(columns) * (samplesX - 1);
  g.countZ = static_cast<int>(rows) * (samplesZ - 1);
  g.size = glm::vec2(chunkX / static_cast<float>(samplesX - 1), chunkZ / static_cast<float>(samplesZ - 1));
  // Chunk cx spans grid units cx - 0.5 to cx + 0.5, as the patches are drawn.
  g.origin = glm::vec2(base.position.x + chunkX * (static_cast<float>(firstX) - 0.5f),
                       base.position.z + chunkZ * (static_cast<float>(firstZ) - 0.5f));
  const size_t cells = static_cast<size_t>(g.countX) * static_cast<size_t>(g.countZ);
  g.low.assign(cells, 0.0f);
  g.high.assign(cells, 0.0f);
  for (const auto& [coord, chunk] : c.chunks) {
    const float* h = c.heights.data() + chunk.offset;
    for (int j = 0; j + 1 < samplesZ; ++j) {
      for (int i = 0; i + 1 < samplesX; ++i) {
        float low = INFINITY, high = -INFINITY;
        // Takes in one sample more than the cell's corners on each side, clamped to the chunk:
        // with 5 samples, cell 0 reads 0 to 2 and cell 1 reads 0 to 3. Extra samples can only
        // widen the bounds, which keeps the horizon conservative.
        for (int sj = std::max(j - 1, 0); sj <= std::min(j + 2, samplesZ - 1); ++sj) {
          for (int si = std::max(i - 1, 0); si <= std::min(i + 2, samplesX - 1); ++si) {
            // Scaled before the comparison, so a negative vertical scale still leaves low below
            // high.
            const float world = base.position.y + base.scale.y * h[si + sj * samplesX];
            low = std::min(low, world);
            high = std::max(high, world);
          }
        }
        // Cell index over the whole grid, counted from its lowest chunk: chunk -1 in a grid
        // starting at -2, with 5 samples and i = 3, gives 1 * 4 + 3 = 7.
        const size_t x = static_cast<size_t>(coord.first - firstX) * static_cast<size_t>(samplesX - 1) + static_cast<size_t>(i);
        const size_t z = static_cast<size_t>(coord.second - firstZ) * static_cast<size_t>(samplesZ - 1) + static_cast<size_t>(j);
        g.low[x + z * static_cast<size_t>(g.countX)] = low;
        g.high[x + z * static_cast<size_t>(g.countX)] = high;
      }
    }
  }
  c.groundValid = true;
  return &g;
}

// The terrain system ("terrain"): a fixed square grid of Perlin height-field chunks.
//
// A terrain entity carries a Transform T and a Terrain. On its first run the system makes its
// cache (enter) and generates the whole grid: columns cx from -int(sizeX / 2) to
// int(sizeX / 2) - 1 (outer loop) and rows cz likewise from sizeZ (inner loop). Each chunk is
// an entity "Chunk_<cx>_<cz>" (the coordinates printed like "%f") in the engine's current
// scene with a Transform, a TerrainChunk and a static Body whose TerrainCollider shares the
// chunk's samplesX x samplesZ Perlin samples (x fastest) with the cache. Neighbouring chunks
// share their border samples, so the ground is continuous.
//
// Chunk cx covers local u = (x - T.x) / scale.x + sizeX / 2 from cx * sizeX to (cx + 1) *
// sizeX (the lower edge belongs to the chunk), likewise in z. getHeight interpolates the
// chunk's samples on the cell triangles split along the (ix, iz)-(ix + 1, iz + 1) diagonal
// (the split the height-field collider uses) and returns T.y + h * scale.y (world) or h; a
// point outside the grid gives T.y (or 0). getNormal is the unit normal of the central
// differences one sample step to each side. A default handle means the first terrain of the
// current scene; with none there, the height is 0 and the normal (0, 1, 0). The terrain's
// rotation takes no part. A terrain whose chunks have no extent (a size or scale of 0) or
// fewer than 2 samples a side, and a point that is not finite or too far out for an integer
// chunk index, answer like a point outside the grid.
//
// The chunk Transforms are placed so that the colliders (which the physics system puts at
// scale * position) lie exactly where the height queries say, also for a terrain away from
// x = z = 0: a chunk's x is T.x / scale.x + cx * sizeX (just cx * sizeX for a terrain at the
// origin), its y is T.y.
//
// A terrain holds at most 100 chunks (the size of its GPU buffers). A grid of more chunks is
// refused with "Terrain grid of %d chunks exceeds the limit of 100\n" (once per terrain) and
// no chunk is generated; a direct generateChunk past the limit is refused the same way (a side
// beyond an int's range counts as 2e9 chunks, one that is not a number as none). Fewer
// than 2 samples a side cannot make a field: "Terrain needs at least 2 samples per side".
//
// Queries, update and generateChunk on a terrain that has not been entered throw
// std::out_of_range. The GPU side (buffers, descriptor sets, uploads, pipelines and drawing)
// lives in TerrainGpu.cpp and is described there. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "engine/core/ECS.h"
#include "engine/core/Transform.h"
#include "engine/render/BufferManager.h"
#include "engine/render/DescriptorManager.h"
#include "engine/render/FrameLifetime.h"
#include "engine/runtime/System.h"
#include "engine/systems/BufferSet.h"
#include "engine/systems/Components.h"
#include "engine/systems/DeferredRelease.h"
#include "engine/systems/mesh/Uniforms.h"
#include "engine/systems/terrain/TerrainHorizon.h"

struct Terrain {
  float sizeX = 0.0f;
  float sizeZ = 0.0f;
  glm::vec3 color{1.0f};
  float frequency = 1.0f;
  glm::vec2 spareA{0.0f};
  float samplesX = 2.0f;
  float samplesZ = 2.0f;
  glm::vec2 spareB{0.0f};
};

struct TerrainChunk {
  glm::vec2 coord{0.0f};
  unsigned terrainId = 0;
};

struct TerrainCache {
  struct ChunkCache {
    Obj obj;
    int offset = -1;
  };

  // GPU side (TerrainGpu.cpp): the patch buffer, the shadow-map set, the views of the height
  // and chunk storage buffers (100 slots each), and per frame in flight (index: the
  // renderer's frame slot) a terrain set with views of its own uniform buffer (globals at 0,
  // the terrain block at 256, the chunk order at 512) and a shadow set, which holds the same
  // block, heights and places but the system's fixed globals and chunk order instead of the
  // camera's (what the shadow pass draws from does not change as the camera moves).
  BufferHandle quadBuffer;
  PerFrame<DescriptorSetHandle> terrainSet;
  PerFrame<DescriptorSetHandle> shadowSet;
  DescriptorSetHandle shadowMapSet;
  PerFrame<std::shared_ptr<BufferAccess const>> globalBuffer;
  PerFrame<std::shared_ptr<BufferAccess const>> terrainBuffer;
  PerFrame<std::shared_ptr<BufferAccess const>> orderBuffer;
  std::shared_ptr<BufferAccess const> heightBuffer;
  std::shared_ptr<BufferAccess const> chunkBuffer;

  std::map<std::pair<int, int>, ChunkCache> chunks;
  std::vector<float> heights;
  std::vector<glm::vec2> chunkCoords;
  bool refused = false;  // the grid was too large; reported once

  // The ground as the horizon reads it, made on demand from the chunks it was made of.
  HeightCells ground;
  size_t groundChunks = 0;
  Transform groundBase;
  bool groundValid = false;
};

class TerrainSystem : public System<TerrainCache, Transform, Terrain> {
 public:
  static constexpr size_t kMaxChunks = 100;
  static constexpr uint32_t kChunksPerDraw = 25;

  std::optional<TerrainCache> enter(Obj terrain) override;
  void update(std::vector<Obj> terrains, float deltaTime) override;

  void generateChunk(Obj terrain, glm::vec2 chunk);
  float getHeight(glm::vec2 xz, Obj terrain, bool world);
  glm::vec3 getNormal(glm::vec2 xz, Obj terrain);
  // The drawn ground of `terrain` (a default handle: the scene's first terrain) as world-space
  // cells, each with the lowest and highest point its drawn triangles can reach (the samples
  // of the cell and of its neighbours in the chunk, for the tessellator's triangles along a
  // patch's edge may span two cells). Null for a terrain whose ground cannot be given so: a
  // rotated one, one without positive extent, or a grid with holes. Kept until the chunks or
  // the terrain's Transform change.
  const HeightCells* heightCells(Obj terrain = {});

  // Drawing (TerrainGpu.cpp): shaders, layouts and the three pipelines once; the terrain's
  // own light and fog data; the instanced draw of 100 patches per terrain and pass.
  void initSystem();
  void setLights(const std::vector<LightUniform>& lights);
  void setFog(const FogUniform& fog);
  void setWireframe(bool wireframe);
  glm::mat4 getLightSpaceMatrix();
  void draw(Context* context, std::vector<Obj> terrains, RenderPassStage stage) override;
  void exit(Obj terrain) override;

  bool initialized = false;
  bool wireframe = false;
  // The renderer's frame number (framesBegun) of the last geometry pass that drew a terrain
  // filled, 0 for none: the ground hides things only where it is drawn.
  uint64_t filledFrame = 0;
  GlobalUniform globals;
  DescriptorSetHandle lightSet;  // the terrain's own light list and fog (BufferSet.h)
  std::shared_ptr<BufferAccess const> lightBuffer;
  std::vector<LightUniform> lights;
  DescriptorSetHandle fogSet;
  std::shared_ptr<BufferAccess const> fogBuffer;
  FogUniform fog;
  float shadowScale = 1.0f;
  BufferHandle shadowQuadBuffer;  // the four corner positions of the shadow pass
  // For the shadow sets: zero globals, and the chunk order of the slots themselves (patch k
  // draws slot k), written once.
  std::shared_ptr<BufferAccess const> fixedGlobals;
  std::shared_ptr<BufferAccess const> fixedOrder;
  DeferredRelease deferred;

 private:
  // GPU side: the per-terrain resources made on first sight, the upload of the chunk
  // coordinates and heights after each new chunk, and the upload of the globals and the
  // terrain block into the uniform buffer of frame slot `frame`.
  void enterGpu(Obj terrain, TerrainCache& cache);
  void uploadChunks(TerrainCache& cache);
  void uploadUniforms(Obj terrain, TerrainCache& cache, uint32_t frame);
  // A new light buffer and set from `lights` (an empty list: one all-zero light).
  void replaceLights();
  // Builds (or builds again) "pipeline:terrain" and "pipeline:terrain_wireframe" for the
  // current light count.
  void buildLitPipelines();
  uint32_t pipelineLights = 0;  // the light count the lit pipelines loop over
};

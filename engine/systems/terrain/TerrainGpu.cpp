// The GPU side of the terrain system.
//
// initSystem (once, from the first enter) loads the six terrain shaders, makes "layout:terrain"
// (0 globals, 1 terrain block, 2 heights, 3 chunk coordinates, 4 the order in which the patch
// instances take the chunk slots) and the shared "layout:lights" and "layout:fog"
// (engine/render/SharedSets.h) where absent, and builds "pipeline:terrain" (with dynamic cull
// mode), "pipeline:terrain_wireframe" (line mode) and "pipeline:terrain_shadow_map" (depth
// only, with dynamic viewport, scissor and depth bias, as the shadow pass sets them once for
// all its pipelines), all three culling no face; the first two loop over as many lights as the
// terrain has (the fragment shader's specialization constant 0), and setLights with another
// number makes them again once the device is idle. A shader that does not load leaves the
// pipelines unbuilt and the terrain undrawn, with a message.
//
// Per terrain (enter): a 128-byte patch buffer, mapped height and chunk storage buffers of 100
// slots, a shadow-map set, and for each of the two frames in flight a 1024-byte mapped uniform
// buffer (globals at 0, the 96-byte terrain block at 256, the chunk order at 512) with a
// terrain set of its own, so that a frame never rewrites the uniforms the previous frame may
// still be reading, and a shadow set: the same block, heights and places with the system's
// fixed zero globals and slot order (written once), so that what the shadow pass reads does not
// change with the camera (the renderer keeps the shadow map while it does not). Terrain sets
// come from the terrain's own "pool:terrain" (32 sets; made with the layouts). Slots no chunk
// has filled hold a coordinate far outside any grid, which the tessellation stages drop, so a
// grid of fewer than 100 chunks draws only its chunks. When the terrain leaves the system
// (exit) its buffers are freed and its sets reused once no frame in flight reads them; when
// the system goes, every set it took goes back to its pool (DeferredRelease).
//
// Every draw uploads the globals (assigned by the scene) and the terrain block into the uniform
// buffer of the frame being recorded (its slot's fence has been waited for) and binds that
// frame's set; every new chunk uploads all coordinates and heights. setLights and setFog make
// new buffers and sets and give back the ones they replace. draw: the 100 patches per terrain
// and pass in four instanced draws of 25, in the geometry pass the chunks nearest the camera
// first (the order is made with each upload of the uniforms) and, filled, the faces turned away
// from an eye clear above the ground culled, in the shadow pass in slot order; lights and fog
// that no scene has set yet are a single dark light and no fog.
#include "engine/systems/terrain/TerrainSystem.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/matrix.hpp>

#include "engine/assets/AssetManager.h"
#include "engine/assets/Shader.h"
#include "engine/runtime/Engine.h"
#include "engine/render/Context.h"
#include "engine/render/Renderer.h"
#include "engine/render/SharedSets.h"
#include "engine/systems/mesh/LightSpace.h"

namespace {

struct TerrainUniform {
  glm::mat4 model{1.0f};
  glm::vec2 samples{0.0f};
  float zero[2] = {0.0f, 0.0f};
  glm::vec4 color{1.0f};
};
static_assert(sizeof(TerrainUniform) == 96, "the terrain block is 96 bytes");

// The chunk slot each patch instance draws, four to a 16-byte array element.
struct ChunkOrder {
  glm::uvec4 slots[TerrainSystem::kMaxChunks / 4];
};
static_assert(sizeof(ChunkOrder) == 400, "the chunk order is 400 bytes");

struct PatchVertex {
  float position[3];
  float normal[3];
  float texCoord[2];
};
static_assert(sizeof(PatchVertex) == 32, "a patch vertex is 32 bytes");

constexpr PatchVertex kPatch[4] = {{{-0.5f, 0.0f, -0.5f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f}},
                                   {{0.5f, 0.0f, -0.5f}, {0.0f, 1.0f, 0.0f}, {1.0f, 0.0f}},
                                   {{0.5f, 0.0f, 0.5f}, {0.0f, 1.0f, 0.0f}, {1.0f, 1.0f}},
                                   {{-0.5f, 0.0f, 0.5f}, {0.0f, 1.0f, 0.0f}, {0.0f, 1.0f}}};
constexpr float kShadowPatch[12] = {-0.5f, 0.0f, -0.5f, 0.5f, 0.0f, -0.5f, 0.5f, 0.0f, 0.5f, -0.5f, 0.0f, 0.5f};
constexpr float kUnfilled = 1.0e30f;
const std::string kTerrainLayout = "layout:terrain";
// The terrain and shadow sets (three uniform and two storage buffers each, four per terrain:
// one of each per frame in flight) come from a pool of their own; the shared "pool:default"
// has room for the uniform buffers of only three such sets.
const std::string kTerrainPool = "pool:terrain";
constexpr uint32_t kTerrainPoolSets = 32;

struct ShaderFile {
  const char* name;
  vk::ShaderStageFlagBits stage;
};
constexpr ShaderFile kShaders[] = {
    {"terrain/vert.glsl", vk::ShaderStageFlagBits::eVertex},
    {"terrain/tesc.glsl", vk::ShaderStageFlagBits::eTessellationControl},
    {"terrain/frag.glsl", vk::ShaderStageFlagBits::eFragment},
    {"terrain/tese.glsl", vk::ShaderStageFlagBits::eTessellationEvaluation},
    {"terrain/tesc_shadow_map.glsl", vk::ShaderStageFlagBits::eTessellationControl},
    {"terrain/tese_shadow_map.glsl", vk::ShaderStageFlagBits::eTessellationEvaluation},
};

uint32_t slotBytes(const Terrain& t) { return static_cast<uint32_t>(4.0f * t.samplesX * t.samplesZ); }

TerrainUniform terrainBlock(const Transform& base, const Terrain& t) {
  TerrainUniform block;
  block.model = glm::translate(glm::mat4(1.0f), base.position) * glm::mat4_cast(base.rotation) *
                glm::scale(glm::mat4(1.0f), glm::vec3(t.sizeX * base.scale.x, base.scale.y, t.sizeZ * base.scale.z));
  block.samples = glm::vec2(t.samplesX, t.samplesZ);
  block.color = glm::vec4(t.color, 1.0f);
  return block;
}

// Zero globals at 0 and the slot order (patch k draws chunk slot k) at 512 of one buffer.
void makeFixedShadowInputs(BufferManager& buffers, std::shared_ptr<BufferAccess const>& globals,
                           std::shared_ptr<BufferAccess const>& order) {
  const BufferHandle fixed = buffers.allocate(1024, vk::BufferUsageFlagBits::eUniformBuffer, false);
  ChunkOrder slots;
  for (size_t i = 0; i < TerrainSystem::kMaxChunks; ++i) slots.slots[i / 4][i % 4] = static_cast<uint32_t>(i);
  const std::vector<unsigned char> zero(512, 0);
  fixed.update(zero.data(), 512, 0);
  fixed.update(&slots, sizeof slots, 512);
  globals = fixed.access(1, sizeof(GlobalUniform), 0);
  order = fixed.access(1, sizeof(ChunkOrder), 512);
}

void buildPipeline(Renderer& renderer, const std::string& name, bool shadow, bool wireframe, uint32_t lights) {
  PipelineBuilder builder = renderer.pipelineManager->construct(name);
  if (shadow) {
    builder.setRenderingInfo({}, vk::Format::eD32Sfloat)
        .setDepthBias(true, 2.0f, 0.0f, 1.0f)
        .setMultisampling(vk::SampleCountFlagBits::e1, false, 1.0f)
        .setDynamicState({vk::DynamicState::eViewport, vk::DynamicState::eScissor, vk::DynamicState::eDepthBias});
  } else {
    builder.setDefaults();
    if (!wireframe) builder.setDynamicState({vk::DynamicState::eCullMode});
  }
  const char* names[] = {"terrain/vert.glsl", shadow ? "terrain/tesc_shadow_map.glsl" : "terrain/tesc.glsl",
                         shadow ? "terrain/tese_shadow_map.glsl" : "terrain/tese.glsl",
                         shadow ? nullptr : "terrain/frag.glsl"};
  for (const char* module : names) {
    if (module) builder.addShader(module, renderer.shaderManager->shaders.at(module).stage);
  }
  // Every face is drawn, as the ground may be seen from below (a camera under the hills, a
  // hill above the light's near plane, the light's rays entering under the grid's edge); the
  // geometry pass culls in the filled pipeline where no face turned away shows (draw).
  builder.setInputAssembly(vk::PrimitiveTopology::ePatchList, false)
      .setTessellationState(4, {})
      .setRasterizer(wireframe ? vk::PolygonMode::eLine : vk::PolygonMode::eFill, vk::CullModeFlagBits::eNone,
                     vk::FrontFace::eCounterClockwise, false, 1.0f)
      .setDepthStencil(true, true, vk::CompareOp::eLessOrEqual)
      .addDescriptorSetLayout(kTerrainLayout);
  if (shadow) {
    builder
        .addPushConstantRange(128, 0,
                              vk::ShaderStageFlagBits::eVertex | vk::ShaderStageFlagBits::eTessellationControl |
                                  vk::ShaderStageFlagBits::eTessellationEvaluation)
        .addVertexInputBinding(0, 12, vk::VertexInputRate::eVertex)
        .addVertexInputAttribute(0, 0, vk::Format::eR32G32B32Sfloat, 0);
  } else {
    builder.addDescriptorSetLayout(shared::shadowMapLayout())
        .addDescriptorSetLayout(shared::lightsLayout().name)
        .addDescriptorSetLayout(shared::fogLayout().name)
        .addPushConstantRange(64, 0,
                              vk::ShaderStageFlagBits::eVertex | vk::ShaderStageFlagBits::eTessellationEvaluation |
                                  vk::ShaderStageFlagBits::eFragment)
        .addVertexInputBinding(0, sizeof(PatchVertex), vk::VertexInputRate::eVertex)
        .addVertexInputAttribute(0, 0, vk::Format::eR32G32B32Sfloat, 0)
        .addVertexInputAttribute(1, 0, vk::Format::eR32G32B32Sfloat, 12)
        .addVertexInputAttribute(2, 0, vk::Format::eR32G32Sfloat, 24)
        .setSpecialization(vk::ShaderStageFlagBits::eFragment, {static_cast<int32_t>(lights)});
  }
  builder.build();
}

}  // namespace

void TerrainSystem::initSystem() {
  if (initialized) return;
  initialized = true;
  Renderer& renderer = *engine->renderer;
  AssetManager& assets = *engine->assetManager;
  engine->createDefaultGPUResources();
  bool loaded = true;
  for (const ShaderFile& shader : kShaders) loaded = resolve(assets.load<Shader>(shader.name, shader.stage)) && loaded;

  DescriptorManager& descriptors = *renderer.descriptorManager;
  using Stage = vk::ShaderStageFlagBits;
  if (!descriptors.hasLayout(kTerrainLayout)) {
    descriptors.layout(
        kTerrainLayout,
        {vk::DescriptorSetLayoutBinding(0, vk::DescriptorType::eUniformBuffer, 1,
                                        Stage::eTessellationControl | Stage::eTessellationEvaluation | Stage::eFragment),
         vk::DescriptorSetLayoutBinding(1, vk::DescriptorType::eUniformBuffer, 1,
                                        Stage::eTessellationControl | Stage::eTessellationEvaluation | Stage::eFragment),
         vk::DescriptorSetLayoutBinding(2, vk::DescriptorType::eStorageBuffer, 1,
                                        Stage::eTessellationControl | Stage::eTessellationEvaluation),
         vk::DescriptorSetLayoutBinding(3, vk::DescriptorType::eStorageBuffer, 1, Stage::eVertex),
         vk::DescriptorSetLayoutBinding(4, vk::DescriptorType::eUniformBuffer, 1, Stage::eVertex)});
  }
  shared::lightsLayout().make(descriptors);
  shared::fogLayout().make(descriptors);
  if (!descriptors.hasPool(kTerrainPool)) {
    descriptors.pool(kTerrainPool, kTerrainPoolSets,
                     {{vk::DescriptorType::eUniformBuffer, 3 * kTerrainPoolSets},
                      {vk::DescriptorType::eStorageBuffer, 2 * kTerrainPoolSets}});
  }
  if (!loaded) {
    std::printf("Terrain shaders missing: the terrain is not drawn\n");
    return;
  }
  buildLitPipelines();
  buildPipeline(renderer, "pipeline:terrain_shadow_map", true, false, 0);
}

void TerrainSystem::buildLitPipelines() {
  Renderer& renderer = *engine->renderer;
  pipelineLights = shaderLightCount(lights);
  buildPipeline(renderer, "pipeline:terrain", false, false, pipelineLights);
  buildPipeline(renderer, "pipeline:terrain_wireframe", false, true, pipelineLights);
}

void TerrainSystem::enterGpu(Obj terrain, TerrainCache& cache) {
  initSystem();
  Renderer& renderer = *engine->renderer;
  BufferManager& buffers = *renderer.bufferManager;
  DescriptorManager& descriptors = *renderer.descriptorManager;
  const Terrain& settings = *terrain.get<Terrain>();

  cache.quadBuffer = buffers.allocate(sizeof kPatch, vk::BufferUsageFlagBits::eVertexBuffer, false);
  cache.quadBuffer.update(kPatch, sizeof kPatch, 0);

  for (uint32_t frame = 0; frame < kFramesInFlight; ++frame) {
    const BufferHandle uniforms = buffers.allocate(1024, vk::BufferUsageFlagBits::eUniformBuffer, true);
    cache.globalBuffer[frame] = uniforms.access(1, sizeof(GlobalUniform), 0);
    cache.terrainBuffer[frame] = uniforms.access(1, sizeof(TerrainUniform), 256);
    cache.orderBuffer[frame] = uniforms.access(1, sizeof(ChunkOrder), 512);
    cache.terrainSet[frame] = deferred.acquireSet(renderer, descriptors, kTerrainPool, kTerrainLayout);
    cache.terrainSet[frame].write({cache.globalBuffer[frame], cache.terrainBuffer[frame]}, 0);
  }
  cache.shadowMapSet = deferred.acquireSet(renderer, descriptors, shared::imagePool(), shared::shadowMapLayout());
  cache.shadowMapSet.writeImage(renderer.shadowMap.imageId, shared::shadowMapSampler(), 0);

  const uint32_t perSlot = std::max<uint32_t>(slotBytes(settings), 4);
  const BufferHandle heights =
      buffers.allocate(perSlot * static_cast<uint32_t>(kMaxChunks), vk::BufferUsageFlagBits::eStorageBuffer, true);
  const BufferHandle chunks = buffers.allocate(8 * static_cast<uint32_t>(kMaxChunks), vk::BufferUsageFlagBits::eStorageBuffer, true);
  cache.heightBuffer = heights.access(static_cast<uint32_t>(kMaxChunks), perSlot, 0);
  cache.chunkBuffer = chunks.access(static_cast<uint32_t>(kMaxChunks), 8, 0);
  for (const DescriptorSetHandle& set : cache.terrainSet) set.write({cache.heightBuffer, cache.chunkBuffer}, 2);
  for (uint32_t frame = 0; frame < kFramesInFlight; ++frame) cache.terrainSet[frame].write(cache.orderBuffer[frame], 4);

  if (!fixedGlobals) makeFixedShadowInputs(buffers, fixedGlobals, fixedOrder);
  for (uint32_t frame = 0; frame < kFramesInFlight; ++frame) {
    cache.shadowSet[frame] = deferred.acquireSet(renderer, descriptors, kTerrainPool, kTerrainLayout);
    cache.shadowSet[frame].write({fixedGlobals, cache.terrainBuffer[frame]}, 0);
    cache.shadowSet[frame].write({cache.heightBuffer, cache.chunkBuffer}, 2);
    cache.shadowSet[frame].write(fixedOrder, 4);
  }

  const std::vector<float> zeros(perSlot / 4 * kMaxChunks, 0.0f);
  heights.update(zeros.data(), static_cast<uint32_t>(zeros.size() * 4), 0);
  const std::vector<glm::vec2> unfilled(kMaxChunks, glm::vec2(kUnfilled));
  chunks.update(unfilled.data(), static_cast<uint32_t>(unfilled.size() * 8), 0);
}

void TerrainSystem::uploadChunks(TerrainCache& cache) {
  if (!cache.chunkBuffer || !cache.heightBuffer) return;
  const size_t count = std::min(cache.chunkCoords.size(), kMaxChunks);
  cache.chunkBuffer->manager->update(cache.chunkBuffer->bufferId, cache.chunkCoords.data(),
                                     static_cast<uint32_t>(count * sizeof(glm::vec2)), cache.chunkBuffer->offset);
  const size_t bytes = std::min<size_t>(cache.heights.size() * 4,
                                        static_cast<size_t>(cache.heightBuffer->count) * cache.heightBuffer->elementSize);
  cache.heightBuffer->manager->update(cache.heightBuffer->bufferId, cache.heights.data(), static_cast<uint32_t>(bytes),
                                      cache.heightBuffer->offset);
}

void TerrainSystem::uploadUniforms(Obj terrain, TerrainCache& cache, uint32_t frame) {
  const auto& globalView = cache.globalBuffer[frame];
  const auto& blockView = cache.terrainBuffer[frame];
  if (!globalView || !blockView) return;
  globalView->manager->update(globalView->bufferId, &globals, sizeof globals, globalView->offset);
  const TerrainUniform block = terrainBlock(*terrain.get<Transform>(), *terrain.get<Terrain>());
  blockView->manager->update(blockView->bufferId, &block, sizeof block, blockView->offset);

  // Nearest chunks first: their ground covers what lies behind it before that is shaded.
  const auto& orderView = cache.orderBuffer[frame];
  if (!orderView) return;
  const glm::vec3 eye(globals.cameraPosition);
  const size_t filled = std::min(cache.chunkCoords.size(), kMaxChunks);
  std::array<std::pair<float, uint32_t>, kMaxChunks> byDistance{};
  for (size_t slot = 0; slot < filled; ++slot) {
    const glm::vec2 coord = cache.chunkCoords[slot];
    const glm::vec3 centre(block.model * glm::vec4(coord.x, 0.0f, coord.y, 1.0f));
    const glm::vec2 apart(centre.x - eye.x, centre.z - eye.z);
    byDistance[slot] = {glm::dot(apart, apart), static_cast<uint32_t>(slot)};
  }
  std::sort(byDistance.begin(), byDistance.begin() + static_cast<std::ptrdiff_t>(filled));
  ChunkOrder order;
  for (size_t i = 0; i < kMaxChunks; ++i) {
    order.slots[i / 4][i % 4] = i < filled ? byDistance[i].second : static_cast<uint32_t>(i);
  }
  orderView->manager->update(orderView->bufferId, &order, sizeof order, orderView->offset);
}

void TerrainSystem::exit(Obj terrain) {
  auto it = cache.find(terrain.id);
  if (it == cache.end()) return;
  TerrainCache& c = it->second;
  Renderer& renderer = *engine->renderer;
  deferred.releaseBuffer(renderer, c.quadBuffer.manager, c.quadBuffer.id);
  for (uint32_t frame = 0; frame < kFramesInFlight; ++frame) {
    if (c.globalBuffer[frame])
      deferred.releaseBuffer(renderer, c.globalBuffer[frame]->manager, c.globalBuffer[frame]->bufferId);
    deferred.releaseSet(renderer, c.terrainSet[frame], kTerrainPool, kTerrainLayout);
    deferred.releaseSet(renderer, c.shadowSet[frame], kTerrainPool, kTerrainLayout);
    c.shadowSet[frame] = DescriptorSetHandle{};
    c.globalBuffer[frame].reset();
    c.terrainBuffer[frame].reset();
    c.orderBuffer[frame].reset();
    c.terrainSet[frame] = DescriptorSetHandle{};
  }
  for (const auto* view : {&c.heightBuffer, &c.chunkBuffer}) {
    if (*view) deferred.releaseBuffer(renderer, (*view)->manager, (*view)->bufferId);
  }
  deferred.releaseSet(renderer, c.shadowMapSet, shared::imagePool(), shared::shadowMapLayout());
  c.heightBuffer.reset();
  c.chunkBuffer.reset();
  c.shadowMapSet = DescriptorSetHandle{};
}

void TerrainSystem::replaceLights() {
  Renderer& renderer = *engine->renderer;
  engine->createDefaultGPUResources();
  replaceLightSet(renderer, deferred, lights, lightSet, lightBuffer);
}

void TerrainSystem::setLights(const std::vector<LightUniform>& newLights) {
  initSystem();
  lights = newLights;
  replaceLights();
  // The lit pipelines loop over as many lights as they were made for: made again for another
  // count, once no frame in flight draws with them.
  if (shaderLightCount(lights) == pipelineLights || !engine->renderer->pipelineManager->has("pipeline:terrain")) return;
  engine->renderer->waitIdle();
  buildLitPipelines();
}

void TerrainSystem::setFog(const FogUniform& newFog) {
  initSystem();
  fog.color = newFog.color;
  fog.params = glm::vec4(newFog.params.x, newFog.params.y, 0.0f, 0.0f);
  Renderer& renderer = *engine->renderer;
  engine->createDefaultGPUResources();
  replaceFogSet(renderer, deferred, fog, fogSet, fogBuffer);
}

void TerrainSystem::setWireframe(bool on) { wireframe = on; }

glm::mat4 TerrainSystem::getLightSpaceMatrix() { return lightSpaceMatrix(engine->scene, shadowScale); }

namespace {

// The faces the geometry pass culls for a terrain with ground `cells` (null: not known as
// cells) seen through `globals`: those turned away from the eye when the eye is clear above
// the ground by the near plane's reach. Every ray from it then meets the ground's upper side,
// which the height field turns towards the eye, before any face turned away (or, at a
// silhouette, at the same depth as one), and beyond the near plane: culling those changes a
// pixel only where such a tie let the face drawn later show, and saves a software device
// their setup. Any other eye sees every face.
vk::CullModeFlags geometryCullMode(const HeightCells* cells, const GlobalUniform& globals) {
  if (!cells) return vk::CullModeFlagBits::eNone;
  const float reach = nearPlaneReach(globals.projection);
  const glm::vec3 eye(glm::inverse(globals.view)[3]);
  return clearAboveGround(*cells, eye, reach) ? vk::CullModeFlagBits::eBack : vk::CullModeFlagBits::eNone;
}

}  // namespace

void TerrainSystem::draw(Context* ctx, std::vector<Obj> terrains, RenderPassStage stage) {
  Renderer& renderer = *engine->renderer;
  const glm::mat4 lightSpace = getLightSpaceMatrix();
  if (!renderer.pipelineManager->has("pipeline:terrain_shadow_map")) return;
  if (stage == GEOMETRY_PASS) {
    if (!lightBuffer) replaceLights();
    if (!fogBuffer) setFog(FogUniform{});
  } else if (!shadowQuadBuffer.manager) {
    shadowQuadBuffer = renderer.bufferManager->allocate(sizeof kShadowPatch, vk::BufferUsageFlagBits::eVertexBuffer, false);
    shadowQuadBuffer.update(kShadowPatch, sizeof kShadowPatch, 0);
  }
  const uint32_t frame = renderer.frameIndex;
  for (Obj& terrain : terrains) {
    TerrainCache& c = cache.at(terrain.id);
    if (!c.terrainSet[frame].manager) continue;
    uploadUniforms(terrain, c, frame);
    if (stage == GEOMETRY_PASS) {
      ctx->setPipeline(wireframe ? "pipeline:terrain_wireframe" : "pipeline:terrain");
      if (!wireframe) ctx->setCullMode(geometryCullMode(heightCells(terrain), globals));
      ctx->addBuffer(c.quadBuffer.id, 4, 0);
      ctx->bindDescriptorSet(c.shadowMapSet.id, 1, {});
      ctx->bindDescriptorSet(lightSet.id, 2, {});
      ctx->bindDescriptorSet(fogSet.id, 3, {});
      ctx->pushConstants(&lightSpace, sizeof lightSpace, 0);
    } else {
      ctx->setPipeline("pipeline:terrain_shadow_map");
      const TerrainUniform block = terrainBlock(*terrain.get<Transform>(), *terrain.get<Terrain>());
      const glm::mat4 push[2] = {lightSpace, block.model};
      ctx->pushConstants(push, sizeof push, 0);
      ctx->addBuffer(shadowQuadBuffer.id, 4, 0);
    }
    ctx->bindDescriptorSet(stage == GEOMETRY_PASS ? c.terrainSet[frame].id : c.shadowSet[frame].id, 0, {});
    // In groups of chunks, in the geometry pass nearest first: a software device starts
    // shading the near ground while it still tessellates the far (Renderer::drewWork).
    for (uint32_t first = 0; first < kMaxChunks; first += kChunksPerDraw) {
      if (first > 0) ctx->addBuffer(stage == GEOMETRY_PASS ? c.quadBuffer.id : shadowQuadBuffer.id, 4, 0);
      ctx->draw(static_cast<uint32_t>(std::min<size_t>(kChunksPerDraw, kMaxChunks - first)), first);
    }
    if (stage == GEOMETRY_PASS && !wireframe) filledFrame = renderer.framesBegun;
  }
}

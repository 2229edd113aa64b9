// The mesh system ("mesh"): draws every entity with a Transform and a StaticMesh, instanced
// and batched by primitive, into the shadow map (stage 0) and the colour image (stage 1).
//
// Shared GPU resources, made lazily and kept for the life of the system: two instance buffers
// of `maxInstances` 80-byte records (one per frame in flight), the 144-byte global uniform
// ("layout:global", also bound by the debug lines and the projectiles), the 32-byte fog
// uniform ("layout:fog"), the light storage buffer ("layout:lights"), a set holding the
// renderer's shadow map, the shadow pipelines "pipeline:model_shadow_map" and
// "pipeline:skinned_model_shadow_map", and per (variant, material) the mesh pipeline
// "pipeline:mesh:<default|skinned>:<material>" with sets global, material, lights, fog,
// shadow map (and skinning). Scenes feed it with setGlobals (every frame), setFog and
// setLights (at set-up); each of the last two makes a new buffer, and the buffer and set it
// replaces are given back (freed or reused once no frame in flight reads them), so rebuilding
// scenes again and again does not drain the shared descriptor pools. An empty light list
// keeps one all-zero light, which lights nothing.
//
// enter: picks each primitive's material (the mesh-wide one when it is loaded, else the
// primitive's own; none: "No material found for primitive"), loads its shaders (material's
// or "model/<variant>.vert" and "model/PBR.frag"; a failure throws "Failed to load vertex
// shader: " / "Failed to load fragment shader: " + name), builds the pipeline when absent and
// caches the names (one name when all agree). A StaticMesh whose mesh is not loaded gets an
// empty cache and is never drawn.
//
// draw: once per frame, at the system's first draw of the frame (also the program's first
// frame and the first after a swapchain rebuild), the batches are collected: entities with
// `visible` false are skipped, and so are entities with a Body whose broadphase box misses
// the box around the first camera's frustum (no camera or no "physics" system: no culling);
// each visible entity adds one record {model, material slot} to the batch of each of its
// primitives; a new batch takes its pipeline, skin set and material set from the entity that
// made it. All records are uploaded into the frame's instance buffer in batch order (more
// than `maxInstances`: std::runtime_error "Not enough space in instance buffer for this
// frame!"). Then every batch is one instanced draw per pass: the geometry pass with its mesh
// pipeline, the shadow pass with a shadow pipeline and the light-space matrix. Main thread
// only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "engine/runtime/System.h"
#include "engine/render/BufferManager.h"
#include "engine/render/DescriptorManager.h"
#include "engine/systems/BufferSet.h"
#include "engine/systems/Components.h"
#include "engine/systems/GpuRecycler.h"
#include "engine/core/Transform.h"
#include "engine/systems/mesh/Uniforms.h"

struct Primitive;

struct MeshRenderCache {
  std::vector<std::string> pipelines;
};

class MeshRenderSystem : public System<MeshRenderCache, Transform, StaticMesh> {
 public:
  struct InstanceData {
    glm::mat4 model{1.0f};
    int32_t materialIndex = 0;
    int32_t padding[3] = {0, 0, 0};
  };
  static_assert(sizeof(InstanceData) == 80, "InstanceData is an 80-byte GPU record");

  struct BatchInfo {
    std::vector<InstanceData> instances;
    uint32_t instanceOffset = 0;
    std::string pipeline;
    DescriptorSetHandle skinSet;
    DescriptorSetHandle materialSet;
  };

  void setupInstanceResources();
  void setupGlobalResources();
  void setGlobals(GlobalUniform g);
  void setFog(const FogUniform& f);
  void setLights(const std::vector<LightUniform>& v);
  glm::mat4 getLightSpaceMatrix();

  std::optional<MeshRenderCache> enter(Obj obj) override;
  void draw(Context* context, std::vector<Obj> objs, RenderPassStage stage) override;
  void collectBatches(std::vector<Obj>& objs);
  void uploadInstanceBuffer();

  DescriptorSetHandle globalSet;
  std::shared_ptr<BufferAccess const> globalBuffer;
  GlobalUniform globals;
  std::vector<LightUniform> lights;
  BufferSet lightGpu = lightListSet();
  FogUniform fog;
  BufferSet fogGpu = fogSet();
  DescriptorSetHandle shadowMapSet;
  uint32_t maxInstances = 10000;
  std::vector<std::shared_ptr<BufferAccess const>> instanceBuffers;
  std::unordered_map<Primitive*, BatchInfo> batches;
  uint32_t lastFrame = 0;
  float shadowScale = 1.0f;
  GpuRecycler recycler;

 private:
  // New light and fog buffers and sets from `lights` and `fog`, with the layouts (and, for
  // the lights, the shadow-map set and the shadow pipelines) made where absent.
  void replaceLights();
  void replaceFog();
  void buildShadowPipelines();
  // Collection bookkeeping: a collection is due when the geometry pass of the last collected
  // frame has been drawn or the frame index has moved on.
  bool collected = false;
  uint64_t collectedAt = 0;
};

// The mesh system ("mesh"): draws every entity with a Transform and a StaticMesh, instanced
// and batched by primitive, into the shadow map (stage 0) and the colour image (stage 1).
//
// Shared GPU resources, made lazily and kept for the life of the system: two instance buffers
// of `maxInstances` 80-byte records (one per frame in flight), two 144-byte global uniforms
// with a set each ("layout:global", one per frame in flight; also bound by the debug lines and
// the projectiles through frameGlobalSet), the 32-byte fog
// uniform ("layout:fog"), the light storage buffer ("layout:lights"), a set holding the
// renderer's shadow map, the shadow pipelines "pipeline:model_shadow_map" and
// "pipeline:skinned_model_shadow_map", and per (variant, material) the mesh pipeline
// "pipeline:mesh:<default|skinned>:<material>" with sets global, material, lights, fog,
// shadow map (and skinning), the light-space matrix pushed to the vertex and fragment stages
// (the fragment shader derives the light-space position from it), culling faces wound
// clockwise on screen (the models are closed and wound counter-clockwise outwards), its
// fragment shader specialized for the number of lights (constant 0: the shader's light loop
// then has a fixed count, which a software device runs much faster than one bounded by the
// buffer's length); a doubleSided material's pipeline culls nothing and turns the normals of
// back faces round (constant 1). The front face is dynamic state, set per batch: an entity
// whose matrices mirror (negative determinant, such as a negative scale; for a skinned one,
// its skin's joint matrices) is batched apart and drawn with the other winding as its front,
// in both passes, so that it shows the faces it would show unmirrored; a skinned one whose
// joints mirror in part decides its front per fragment from the matrix that places each
// triangle, by the variant "<pipeline>:per_fragment" and the skinned shadow pipeline's
// "...:per_fragment" (the skinned vertex shader passes the material slot as -1 - slot where
// that matrix mirrors: a material's own fragment shader drawn after it reads a negative slot
// s as -1 - s); the shadow pipelines' "...:both_faces" variants draw doubleSided
// materials into the shadow map (MeshFacing.h; the variants are made when a batch first needs
// them). A
// primitive whose material is MASK with a base colour alpha below its cutoff is not drawn.
// Scenes feed it with setGlobals (every frame), setFog and setLights (at set-up); each of the
// last two makes a new buffer, and the buffer and set it replaces are given back (freed or
// reused once no frame in flight reads them), so rebuilding scenes again and again does not
// drain the shared descriptor pools; the system's sets go back to their pools when it goes
// (DeferredRelease). An empty light list
// keeps one all-zero light, which lights nothing. setLights with another number of lights than
// the pipelines were made for waits for the device to be idle and makes every mesh pipeline
// again (scenes call it at set-up, between frames).
//
// enter: picks each primitive's material (the mesh-wide one when it is loaded, else the
// primitive's own; none: "No material found for primitive"), loads its shaders (material's
// or "model/<variant>.vert" and "model/PBR.frag"; a failure throws "Failed to load vertex
// shader: " / "Failed to load fragment shader: " + name), builds the pipeline when absent and
// caches the names (one name when all agree). A StaticMesh whose mesh is not loaded gets an
// empty cache and is never drawn.
//
// setGlobals only keeps the values: they are written into the global uniform of the frame
// being recorded when a draw first asks for that frame's set (frameGlobalSet), once the
// frame's slot is no longer read by the GPU. Skins' joint matrices reach the GPU the same way
// (Skin::frameSet).
//
// Batches are keyed by the mesh's asset manager and name, the primitive's index and its
// facing, and keep only a weak reference to the mesh object: a batch whose mesh has been
// unloaded (or loaded anew under its name) is dropped at the next collection and never drawn,
// and ending a scene (clear) drops all of them. A batch without records in a frame issues no draw.
//
// draw: once per frame, at the system's first draw of the frame (also the program's first
// frame and the first after a swapchain rebuild), the batches are collected: entities with
// `visible` false are skipped, and so are entities with a Body whose broadphase box misses
// the box around the first camera's frustum (no camera or no "physics" system: no culling);
// each visible entity adds one record {model, material slot} to the batch of each of its
// primitives; a new batch takes its pipeline, skin set and material set from the entity that
// made it. Where culling applies (a camera and the physics system), every unskinned entity
// whose mesh has bounds, with or without a Body, is also tested per pass with its mesh's box
// placed by its model matrix: against the sides and the far plane of the globals'
// view-projection (the geometry pass) and against the sides and the far plane of the
// light-space matrix (the shadow pass; open towards the light). A
// record goes only to the passes whose volume the box meets (none: no record), except that a
// primitive whose material has its own vertex shader is drawn in both. A batch's records are
// those of the shadow pass alone, then those of both passes, then those of the geometry pass
// alone (shadowCount and geometryCount say how many each pass draws). With culling on, the
// geometry pass also leaves out such an entity when its placed box lies wholly behind the
// ground as seen from the globals' eye (TerrainHorizon, over the "terrain" system's first
// terrain): only under a perspective view and only while that terrain is drawn filled (its
// last filled geometry pass was in this frame or the one before). The shadow pass keeps it:
// a hidden entity can still cast a shadow onto ground in view. All records are
// uploaded into the frame's instance buffer in batch order (more than `maxInstances`:
// std::runtime_error "Not enough space in instance buffer for this frame!"). Then every batch
// is at most one instanced draw per pass: the geometry pass with its mesh pipeline, the
// shadow pass with a shadow pipeline and the light-space matrix (the Context notes what those
// read, the batch's records of the frame's instance buffer, the streams and the joints, for
// the renderer's kept shadow map: nothing of it is noted here). Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "engine/assets/AssetHandle.h"
#include "engine/core/Transform.h"
#include "engine/render/BufferManager.h"
#include "engine/render/DescriptorManager.h"
#include "engine/render/FrameLifetime.h"
#include "engine/render/PipelineManager.h"
#include "engine/runtime/System.h"
#include "engine/runtime/SystemRef.h"
#include "engine/systems/BufferSet.h"
#include "engine/systems/Components.h"
#include "engine/systems/DeferredRelease.h"
#include "engine/systems/SystemNames.h"
#include "engine/systems/mesh/MeshFacing.h"
#include "engine/systems/mesh/Uniforms.h"
#include "engine/systems/terrain/TerrainHorizon.h"

struct Primitive;
class Asset;
class AssetManager;
class PhysicsSystem;
class Skin;
class TerrainSystem;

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

  // Which primitive a batch draws: the mesh by its manager and name, the index of the
  // primitive in the mesh, and which faces of it are drawn which way round (MeshFacing.h).
  // Found without copying the name (BatchKeyRef).
  struct BatchKey {
    const AssetManager* assets = nullptr;
    std::string mesh;
    uint32_t primitive = 0;
    Facing facing = Facing::Front;
  };
  struct BatchKeyRef {
    const AssetManager* assets;
    std::string_view mesh;
    uint32_t primitive;
    Facing facing;
  };
  struct BatchKeyHash {
    using is_transparent = void;
    size_t operator()(const BatchKeyRef& k) const {
      return std::hash<std::string_view>()(k.mesh) ^ (std::hash<const void*>()(k.assets) << 1) ^
             (static_cast<size_t>(k.primitive) * 0x9e3779b97f4a7c15ull) ^ static_cast<size_t>(k.facing);
    }
    size_t operator()(const BatchKey& k) const { return (*this)(BatchKeyRef{k.assets, k.mesh, k.primitive, k.facing}); }
  };
  struct BatchKeyEqual {
    using is_transparent = void;
    static BatchKeyRef ref(const BatchKey& k) { return {k.assets, k.mesh, k.primitive, k.facing}; }
    static BatchKeyRef ref(const BatchKeyRef& k) { return k; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      const BatchKeyRef x = ref(a), y = ref(b);
      return x.assets == y.assets && x.primitive == y.primitive && x.facing == y.facing && x.mesh == y.mesh;
    }
  };

  struct BatchInfo {
    // This frame's records: first those for the shadow pass alone, then those for both
    // passes, then those for the geometry pass alone.
    std::vector<InstanceData> instances;
    uint32_t shadowCount = 0;    // records the shadow pass draws (the first ones)
    uint32_t geometryCount = 0;  // records the geometry pass draws (the last ones)
    // The three runs while they are collected; empty between collections.
    std::vector<InstanceData> shadowOnly, bothPasses, geometryOnly;
    uint32_t instanceOffset = 0;
    std::string pipeline;
    ShadowFaces shadow = ShadowFaces::Culled;  // the faces drawn into the shadow map
    DescriptorSetHandle skinSet;  // the skin's set of the frame being drawn; none when unskinned
    DescriptorSetHandle materialSet;
    std::weak_ptr<Asset> mesh;  // the mesh object the batch was made for
    AssetHandle<Skin> skin;     // the skin of the entity that made the batch, if it had one
  };

  void setupInstanceResources();
  void setupGlobalResources();
  void setGlobals(GlobalUniform g);
  // The global set of the frame being recorded, its buffer first brought up to `globals`.
  // Call only while recording a frame (from a draw); made where absent.
  const DescriptorSetHandle& frameGlobalSet();
  void setFog(const FogUniform& f);
  void setLights(const std::vector<LightUniform>& v);
  glm::mat4 getLightSpaceMatrix();

  std::optional<MeshRenderCache> enter(Obj obj) override;
  // Ending a scene also drops every batch.
  void clear(Scene* scene) override;
  void draw(Context* context, std::vector<Obj> objs, RenderPassStage stage) override;
  void collectBatches(std::vector<Obj>& objs);
  // This frame's horizon from the globals' eye, when culling is on and the ground may judge.
  void buildHorizon(bool cull);
  void uploadInstanceBuffer();

  PerFrame<DescriptorSetHandle> globalSet;
  PerFrame<std::shared_ptr<BufferAccess const>> globalBuffer;
  GlobalUniform globals;
  DescriptorSetHandle lightSet;  // the light list, replaced by setLights (BufferSet.h)
  std::shared_ptr<BufferAccess const> lightBuffer;
  std::vector<LightUniform> lights;
  DescriptorSetHandle fogSet;  // the fog, replaced by setFog (BufferSet.h)
  std::shared_ptr<BufferAccess const> fogBuffer;
  FogUniform fog;
  DescriptorSetHandle shadowMapSet;
  uint32_t maxInstances = 10000;
  PerFrame<std::shared_ptr<BufferAccess const>> instanceBuffers;
  std::unordered_map<BatchKey, BatchInfo, BatchKeyHash, BatchKeyEqual> batches;
  uint32_t lastFrame = 0;
  float shadowScale = 1.0f;
  DeferredRelease deferred;
  TerrainHorizon horizon;  // the ground seen from this frame's eye; inactive when not judged

 private:
  // What a mesh pipeline is made from, kept so that it can be made again.
  struct MeshPipeline {
    ShaderConfig shaders;
    bool skinned = false;
    bool doubleSided = false;  // the material's: both faces, back ones lit turned round
    bool perFragment = false;  // the variant of a draw that mirrors in part: front per fragment
  };
  // Builds (or builds again) the pipeline `name` for the current light count.
  void buildMeshPipeline(const std::string& name, const MeshPipeline& recipe);
  // The name of the variant of mesh pipeline `name` that decides the front per fragment, made
  // when absent.
  std::string perFragmentPipeline(const std::string& name);

  // New light and fog buffers and sets from `lights` and `fog`, with the layouts (and, for
  // the lights, the shadow-map set and the shadow pipelines) made where absent.
  void replaceLights();
  void replaceFog();
  // The shadow pipelines that draw `faces`: culling as the geometry pass does, both faces
  // (the names with ":both_faces"), or, skinned only, the faces culling would keep decided per
  // fragment (":per_fragment").
  void buildShadowPipelines(ShadowFaces faces);
  // The steps of collectBatches: batches of gone meshes out and this frame's records cleared;
  // what culls this frame; each entity's records; the records ordered by pass; the skins'
  // sets of this frame.
  struct Culling;
  void dropGoneBatches();
  Culling cullingOfThisFrame();
  void addRecords(Obj& obj, const Culling& culling);
  void arrangeRuns();
  void takeSkinSets();
  SystemRef<PhysicsSystem> physicsSystem{systemName::physics};  // the broadphase that culls, if any
  SystemRef<TerrainSystem> terrainSystem{systemName::terrain};  // the ground that hides, if any
  // Collection bookkeeping: a collection is due when the geometry pass of the last collected
  // frame has been drawn or the frame index has moved on.
  std::unordered_map<std::string, MeshPipeline> builtPipelines;
  uint32_t pipelineLights = 0;  // the light count the mesh pipelines loop over
  bool collected = false;
  uint64_t collectedAt = 0;
  // Which `globals` each frame slot's buffer holds: a count raised by every setGlobals.
  uint64_t globalsVersion = 1;
  PerFrame<uint64_t> globalsWritten;
};

#include "engine/systems/mesh/MeshRenderSystem.h"

#include <array>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "engine/assets/AssetManager.h"
#include "engine/assets/Material.h"
#include "engine/assets/Mesh.h"
#include "engine/assets/Shader.h"
#include "engine/assets/Skin.h"
#include "engine/runtime/Engine.h"
#include "engine/render/Context.h"
#include "engine/render/Renderer.h"
#include "engine/render/SharedSets.h"
#include "engine/systems/mesh/LightSpace.h"
#include "engine/systems/physics/PhysicsSystem.h"
#include "engine/systems/terrain/TerrainSystem.h"

namespace {

// The shadow pipelines, and the suffixes of the variants that draw both faces and that
// decide the front per fragment.
const std::string kBothFaces = ":both_faces";
const std::string kPerFragment = ":per_fragment";
const std::string kModelShadow = "pipeline:model_shadow_map";
const std::string kSkinnedShadow = "pipeline:skinned_model_shadow_map";

const std::string& suffixOf(ShadowFaces faces) {
  static const std::string none;
  return faces == ShadowFaces::Both ? kBothFaces : faces == ShadowFaces::PerFragment ? kPerFragment : none;
}

// The shadow pipeline a batch draws with.
const std::string& shadowPipeline(bool skinned, ShadowFaces faces) {
  static const std::string names[2][3] = {
      {kModelShadow, kModelShadow + kBothFaces, kModelShadow},
      {kSkinnedShadow, kSkinnedShadow + kBothFaces, kSkinnedShadow + kPerFragment}};
  return names[skinned ? 1 : 0][static_cast<size_t>(faces)];
}

// The stored mesh object a handle names, null when none is stored.
const std::shared_ptr<Asset>* storedMesh(const AssetHandle<Mesh>& handle) {
  return handle.manager ? handle.manager->stored<Mesh>(handle.name) : nullptr;
}

bool sameObject(const std::weak_ptr<Asset>& a, const std::shared_ptr<Asset>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

// The material a primitive is drawn with: the mesh-wide one when it is loaded, else its own.
Material* chooseMaterial(const Mesh& mesh, const Primitive& primitive, AssetHandle<Material>* chosen) {
  const AssetHandle<Material>& handle = resolve(mesh.material) ? mesh.material : primitive.material;
  if (chosen) *chosen = handle;
  return resolve(handle);
}

// A mesh's box [lo, hi] placed by a model matrix: a parallelepiped around `centre` spanned by
// the half axes a, b and c.
struct PlacedBox {
  glm::vec3 centre, a, b, c;

  PlacedBox(const glm::mat4& model, const glm::vec3& lo, const glm::vec3& hi) {
    const glm::vec3 half = 0.5f * (hi - lo);
    centre = glm::vec3(model * glm::vec4(0.5f * (hi + lo), 1.0f));
    a = glm::vec3(model[0]) * half.x;
    b = glm::vec3(model[1]) * half.y;
    c = glm::vec3(model[2]) * half.z;
  }

  // How far the box reaches from its centre along each world axis.
  glm::vec3 worldReach() const { return glm::abs(a) + glm::abs(b) + glm::abs(c); }
};

// The planes of a clip volume as row combinations of a view-projection: a point p lies on
// the inner side of plane q when dot(q, (p, 1)) >= 0.
struct Frustum {
  std::array<glm::vec4, 5> planes{};

  // -w <= x <= w, -w <= y <= w and z <= w of clip = m * p: the sides and the far plane. The
  // near plane is left out, so everything between the eye and the volume is kept.
  explicit Frustum(const glm::mat4& m) {
    const glm::vec4 r0(m[0][0], m[1][0], m[2][0], m[3][0]);
    const glm::vec4 r1(m[0][1], m[1][1], m[2][1], m[3][1]);
    const glm::vec4 r2(m[0][2], m[1][2], m[2][2], m[3][2]);
    const glm::vec4 r3(m[0][3], m[1][3], m[2][3], m[3][3]);
    planes = {r3 + r0, r3 - r0, r3 + r1, r3 - r1, r3 - r2};
  }

  // Whether the placed box lies wholly outside one plane; its reach along a plane's normal is
  // exact.
  bool excludes(const PlacedBox& box) const {
    for (const glm::vec4& q : planes) {
      const glm::vec3 n(q);
      const float reach = std::abs(glm::dot(n, box.a)) + std::abs(glm::dot(n, box.b)) + std::abs(glm::dot(n, box.c));
      const float distance = glm::dot(n, box.centre) + q.w;
      // A small allowance for rounding: a box that only touches the plane is kept.
      if (distance + reach * 1.0001f + 1e-4f * glm::length(n) < 0.0f) return true;
    }
    return false;
  }
};

}  // namespace

void MeshRenderSystem::setupInstanceResources() {
  for (auto& view : instanceBuffers) {
    const BufferHandle buffer = engine->renderer->bufferManager->allocate(
        maxInstances * sizeof(InstanceData), vk::BufferUsageFlagBits::eVertexBuffer, false);
    view = buffer.access(maxInstances, sizeof(InstanceData), 0);
  }
}

void MeshRenderSystem::setupGlobalResources() {
  Renderer& renderer = *engine->renderer;
  engine->createDefaultGPUResources();
  const std::string& layout = shared::globalLayout().make(*renderer.descriptorManager);
  if (globalBuffer[0]) return;
  for (uint32_t frame = 0; frame < kFramesInFlight; ++frame) {
    const BufferHandle buffer =
        renderer.bufferManager->allocate(sizeof(GlobalUniform), vk::BufferUsageFlagBits::eUniformBuffer, true);
    globalBuffer[frame] = buffer.access(1, sizeof(GlobalUniform), 0);
    globalSet[frame] = deferred.acquireSet(renderer, *renderer.descriptorManager, shared::uniformPool(), layout);
    globalSet[frame].write(globalBuffer[frame], 0);
    globalsWritten[frame] = 0;
  }
}

void MeshRenderSystem::setGlobals(GlobalUniform g) {
  if (!globalBuffer[0]) setupGlobalResources();
  globals = g;
  ++globalsVersion;
}

const DescriptorSetHandle& MeshRenderSystem::frameGlobalSet() {
  if (!globalBuffer[0]) setupGlobalResources();
  const uint32_t frame = engine->renderer->frameIndex;
  if (globalsWritten[frame] != globalsVersion) {
    const auto& view = globalBuffer[frame];
    view->manager->update(view->bufferId, &globals, sizeof globals, view->offset);
    globalsWritten[frame] = globalsVersion;
  }
  return globalSet[frame];
}

void MeshRenderSystem::replaceFog() {
  Renderer& renderer = *engine->renderer;
  engine->createDefaultGPUResources();
  replaceFogSet(renderer, deferred, fog, fogSet, fogBuffer);
}

void MeshRenderSystem::setFog(const FogUniform& f) {
  fog = f;
  replaceFog();
}

void MeshRenderSystem::replaceLights() {
  Renderer& renderer = *engine->renderer;
  DescriptorManager& descriptors = *renderer.descriptorManager;
  engine->createDefaultGPUResources();
  shared::skinningLayout().make(descriptors);
  // An empty list keeps one all-zero light.
  replaceLightSet(renderer, deferred, lights, lightSet, lightBuffer);
  if (!shadowMapSet.manager) {
    shadowMapSet = deferred.acquireSet(renderer, descriptors, shared::imagePool(), shared::shadowMapLayout());
    shadowMapSet.writeImage(renderer.shadowMap.imageId, shared::shadowMapSampler(), 0);
  }
  if (!renderer.pipelineManager->has(kModelShadow)) buildShadowPipelines(ShadowFaces::Culled);
}

void MeshRenderSystem::buildShadowPipelines(ShadowFaces faces) {
  Renderer& renderer = *engine->renderer;
  AssetManager& assets = *engine->assetManager;
  const bool perFragment = faces == ShadowFaces::PerFragment;
  for (const std::string name : {"model/model_shadow_map.vert", "model/skinned_model_shadow_map.vert"}) {
    const bool skinned = name.find("skinned") != std::string::npos;
    // Only a skinned draw mirrors in part.
    if (perFragment && !skinned) continue;
    const AssetHandle<Shader> handle = assets.load<Shader>(name, vk::ShaderStageFlagBits::eVertex);
    const Shader* shader = resolve(handle);
    if (!shader) throw std::runtime_error("Failed to load shadow shader: " + name);
    PipelineBuilder builder = renderer.pipelineManager->construct(
        "pipeline:" + std::filesystem::path(name).stem().string() + suffixOf(faces));
    // The per-fragment variant discards, in its fragment shader, what culling would have.
    const vk::CullModeFlags cull =
        faces == ShadowFaces::Culled ? vk::CullModeFlagBits::eFront : vk::CullModeFlagBits::eNone;
    builder.setRenderingInfo({}, vk::Format::eD32Sfloat)
        .setInputAssembly(vk::PrimitiveTopology::eTriangleList, false)
        .setRasterizer(vk::PolygonMode::eFill, cull, vk::FrontFace::eClockwise, false, 1.0f)
        .setDepthBias(true, 0.01f, 0.0f, 1.5f)
        .setMultisampling(vk::SampleCountFlagBits::e1, false, 1.0f)
        .setDepthStencil(true, true, vk::CompareOp::eLessOrEqual)
        .addShader(name, shader->stage)
        .addPushConstantRange(64, 0, vk::ShaderStageFlagBits::eVertex)
        .setDynamicState({vk::DynamicState::eViewport, vk::DynamicState::eScissor, vk::DynamicState::eDepthBias,
                          vk::DynamicState::eFrontFace})
        .addVertexInputBinding(0, 12, vk::VertexInputRate::eVertex)
        .addVertexInputAttribute(0, 0, vk::Format::eR32G32B32Sfloat, 0);
    if (skinned) {
      builder.addVertexInputBinding(1, 4, vk::VertexInputRate::eVertex)
          .addVertexInputBinding(2, 16, vk::VertexInputRate::eVertex)
          .addVertexInputAttribute(1, 1, vk::Format::eR8G8B8A8Uint, 0)
          .addVertexInputAttribute(2, 2, vk::Format::eR32G32B32A32Sfloat, 0)
          .addDescriptorSetLayout(shared::skinningLayout().name);
      // The instance's model matrix, for the vertices that no joint weighs.
      builder.addVertexInputBinding(3, sizeof(InstanceData), vk::VertexInputRate::eInstance);
      for (uint32_t column = 0; column < 4; ++column) {
        builder.addVertexInputAttribute(3 + column, 3, vk::Format::eR32G32B32A32Sfloat, 16 * column);
      }
      if (perFragment) {
        const std::string fragment = "model/skinned_model_shadow_map.frag";
        if (!resolve(assets.load<Shader>(fragment, vk::ShaderStageFlagBits::eFragment))) {
          throw std::runtime_error("Failed to load shadow shader: " + fragment);
        }
        builder.addShader(fragment, vk::ShaderStageFlagBits::eFragment);
      }
    } else {
      builder.addVertexInputBinding(1, sizeof(InstanceData), vk::VertexInputRate::eInstance);
      for (uint32_t column = 0; column < 4; ++column) {
        builder.addVertexInputAttribute(1 + column, 1, vk::Format::eR32G32B32A32Sfloat, 16 * column);
      }
    }
    builder.build();
  }
}

void MeshRenderSystem::setLights(const std::vector<LightUniform>& v) {
  lights = v;
  replaceLights();
  // The mesh pipelines were made for as many lights as there were: made again for the new
  // count, once no frame in flight draws with them.
  if (shaderLightCount(lights) == pipelineLights || builtPipelines.empty()) return;
  engine->renderer->waitIdle();
  for (const auto& [name, recipe] : builtPipelines) buildMeshPipeline(name, recipe);
}

void MeshRenderSystem::buildMeshPipeline(const std::string& name, const MeshPipeline& recipe) {
  Renderer& renderer = *engine->renderer;
  PipelineBuilder builder = renderer.pipelineManager->construct(name);
  // The models are closed and wound outwards: faces turned away from the camera are hidden
  // behind others and need not be drawn.
  // Both faces of a doubleSided material; a draw that mirrors in part culls in its fragment
  // shader, which knows the front (MeshFacing.h).
  builder.setDefaults().setDepthStencil(true, true, vk::CompareOp::eLessOrEqual).addShaders(recipe.shaders);
  const bool cullBack = !recipe.doubleSided && !recipe.perFragment;
  builder.setRasterizer(vk::PolygonMode::eFill, cullBack ? vk::CullModeFlagBits::eBack : vk::CullModeFlagBits::eNone,
                        vk::FrontFace::eCounterClockwise, false, 1.0f);
  builder.setDynamicState({vk::DynamicState::eFrontFace});  // per batch: mirrored ones turn it round
  builder.addDescriptorSetLayout(shared::globalLayout().name)
      .addDescriptorSetLayout("layout:material")
      .addDescriptorSetLayout(shared::lightsLayout().name)
      .addDescriptorSetLayout(shared::fogLayout().name)
      .addDescriptorSetLayout(shared::shadowMapLayout());
  if (recipe.skinned) builder.addDescriptorSetLayout(shared::skinningLayout().name);
  // The light-space matrix, read by the fragment stage (and by a material's own vertex shader).
  builder.addPushConstantRange(64, 0, vk::ShaderStageFlagBits::eVertex | vk::ShaderStageFlagBits::eFragment)
      .addVertexInputBinding(0, 12, vk::VertexInputRate::eVertex)
      .addVertexInputBinding(1, 12, vk::VertexInputRate::eVertex)
      .addVertexInputBinding(2, 8, vk::VertexInputRate::eVertex)
      .addVertexInputAttribute(0, 0, vk::Format::eR32G32B32Sfloat, 0)
      .addVertexInputAttribute(1, 1, vk::Format::eR32G32B32Sfloat, 0)
      .addVertexInputAttribute(2, 2, vk::Format::eR32G32Sfloat, 0);
  if (recipe.skinned) {
    builder.addVertexInputBinding(3, 4, vk::VertexInputRate::eVertex)
        .addVertexInputBinding(4, 16, vk::VertexInputRate::eVertex)
        .addVertexInputAttribute(3, 3, vk::Format::eR8G8B8A8Uint, 0)
        .addVertexInputAttribute(4, 4, vk::Format::eR32G32B32A32Sfloat, 0);
  }
  builder.addVertexInputBinding(5, sizeof(InstanceData), vk::VertexInputRate::eInstance);
  for (uint32_t column = 0; column < 4; ++column) {
    builder.addVertexInputAttribute(5 + column, 5, vk::Format::eR32G32B32A32Sfloat, 16 * column);
  }
  builder.addVertexInputAttribute(9, 5, vk::Format::eR32Sint, 64);
  pipelineLights = shaderLightCount(lights);
  std::vector<int32_t> constants = {static_cast<int32_t>(pipelineLights)};
  // The fragment shader turns the normals of back faces round (constant 1) for a doubleSided
  // material, and takes the front per fragment from the vertices' matrices (constant 2) in the
  // variant of a draw that mirrors in part, discarding the back faces of a single-sided one.
  if (recipe.doubleSided || recipe.perFragment) constants.push_back(recipe.doubleSided ? 1 : 0);
  if (recipe.perFragment) constants.push_back(1);
  builder.setSpecialization(vk::ShaderStageFlagBits::eFragment, constants).build();
}

std::string MeshRenderSystem::perFragmentPipeline(const std::string& name) {
  std::string variant = name + kPerFragment;
  if (!engine->renderer->pipelineManager->has(variant)) {
    MeshPipeline recipe = builtPipelines.at(name);
    recipe.perFragment = true;
    builtPipelines[variant] = recipe;
    buildMeshPipeline(variant, recipe);
  }
  return variant;
}

glm::mat4 MeshRenderSystem::getLightSpaceMatrix() { return lightSpaceMatrix(engine->scene, shadowScale); }

std::optional<MeshRenderCache> MeshRenderSystem::enter(Obj obj) {
  if (!instanceBuffers[0]) setupInstanceResources();
  if (!globalBuffer[0]) setupGlobalResources();
  if (!lightBuffer) replaceLights();
  // Until a scene sets its fog, no fog: all-zero parameters.
  if (!fogBuffer) replaceFog();

  Renderer& renderer = *engine->renderer;
  AssetManager& assets = *engine->assetManager;
  const std::string variant = obj.get<Skinning>() ? "skinned" : "default";
  MeshRenderCache cache;
  const Mesh* mesh = resolve(obj.get<StaticMesh>()->mesh);
  if (!mesh) return cache;

  for (const Primitive& primitive : mesh->primitives) {
    AssetHandle<Material> handle;
    const Material* material = chooseMaterial(*mesh, primitive, &handle);
    if (!material) throw std::runtime_error("No material found for primitive");
    ShaderConfig shaders = material->shaders;
    if (shaders.vertex.empty()) shaders.vertex = "model/" + variant + ".vert";
    if (shaders.fragment.empty()) shaders.fragment = "model/PBR.frag";
    const AssetHandle<Shader> vertex = assets.load<Shader>(shaders.vertex, vk::ShaderStageFlagBits::eVertex);
    if (!resolve(vertex)) throw std::runtime_error("Failed to load vertex shader: " + shaders.vertex);
    const AssetHandle<Shader> fragment = assets.load<Shader>(shaders.fragment, vk::ShaderStageFlagBits::eFragment);
    if (!resolve(fragment)) throw std::runtime_error("Failed to load fragment shader: " + shaders.fragment);

    const std::string name = "pipeline:mesh:" + variant + ":" + handle.name;
    // Kept also for a name made before (by an earlier mesh system of the same renderer), so
    // that its variants can be made from it.
    const MeshPipeline& recipe =
        builtPipelines.try_emplace(name, MeshPipeline{shaders, variant == "skinned", material->doubleSided})
            .first->second;
    if (!renderer.pipelineManager->has(name)) buildMeshPipeline(name, recipe);
    cache.pipelines.push_back(name);
  }
  bool same = !cache.pipelines.empty();
  for (const std::string& name : cache.pipelines) same = same && name == cache.pipelines.front();
  if (same) cache.pipelines.resize(1);
  return cache;
}

void MeshRenderSystem::buildHorizon(bool cull) {
  horizon.clear();
  if (!cull) return;
  auto* ground = terrainSystem.find(*engine);
  // The ground hides only where it is drawn filled: not in line mode, not once a scene has
  // stopped drawing it.
  const uint64_t frame = engine->renderer->framesBegun;
  if (!ground || ground->wireframe || ground->filledFrame == 0 || ground->filledFrame + 1 < frame) return;
  // Rays from one eye: a perspective view only. Ground nearer to the eye than the near
  // plane's corners may lie in front of that plane, undrawn.
  const glm::mat4& projection = globals.projection;
  const float nearReach = nearPlaneReach(projection);
  if (std::isnan(nearReach)) return;
  const HeightCells* cells = ground->heightCells();
  if (!cells) return;
  // The view's corner rays bound the azimuths worth gathering.
  const glm::vec3 eye(glm::inverse(globals.view)[3]);
  const glm::mat4 toWorld = glm::inverse(projection * globals.view);
  std::vector<glm::vec3> corners;
  for (const glm::vec2 corner : {glm::vec2(-1, -1), glm::vec2(1, -1), glm::vec2(-1, 1), glm::vec2(1, 1)}) {
    const glm::vec4 far = toWorld * glm::vec4(corner, 1.0f, 1.0f);
    if (far.w <= 0.0f) {
      corners.clear();  // no finite far corner: every azimuth
      break;
    }
    corners.push_back(glm::vec3(far) / far.w - eye);
  }
  horizon.build(*cells, eye, nearReach, corners);
}

// What one collection culls with: whether culling applies at all, the entities whose bodies
// the physics broadphase finds in view, and the volumes the two passes draw into.
struct MeshRenderSystem::Culling {
  bool on = false;
  std::unordered_set<unsigned> inView;
  Frustum view;
  Frustum light;
};

void MeshRenderSystem::collectBatches(std::vector<Obj>& objs) {
  dropGoneBatches();
  const Culling culling = cullingOfThisFrame();
  buildHorizon(culling.on);
  for (Obj& obj : objs) addRecords(obj, culling);
  arrangeRuns();
  takeSkinSets();
}

void MeshRenderSystem::dropGoneBatches() {
  // Batches of meshes that are gone (unloaded, or replaced by a new load of the name) go
  // before anything can reach their primitives.
  for (auto it = batches.begin(); it != batches.end();) {
    if (it->second.mesh.expired()) {
      it = batches.erase(it);
    } else {
      it->second.instances.clear();
      ++it;
    }
  }
}

MeshRenderSystem::Culling MeshRenderSystem::cullingOfThisFrame() {
  // Culling needs a camera and the physics broadphase; without either nothing is culled.
  bool cull = false;
  std::unordered_set<unsigned> inView;
  std::vector<Obj> cameras = engine->scene->query<CameraComp>();
  auto* physics = physicsSystem.find(*engine);
  if (!cameras.empty() && physics && physics->world) {
    Camera camera = cameras.front().get<CameraComp>()->camera;
    std::vector<Obj> seen = physics->cullFrustum(camera);
    inView = std::unordered_set<unsigned>(seen.size());
    for (const Obj& o : seen) inView.insert(o.id);
    cull = true;
  }

  // The volumes the two passes draw into: the geometry pass's view-projection, and the
  // shadow map's box, open towards the light.
  return Culling{cull, std::move(inView), Frustum(globals.projection * globals.view), Frustum(getLightSpaceMatrix())};
}

void MeshRenderSystem::addRecords(Obj& obj, const Culling& culling) {
  const StaticMesh& staticMesh = *obj.get<StaticMesh>();
  if (!staticMesh.visible) return;
  const bool culled = culling.on && obj.get<Body>();
  if (culled && culling.inView.count(obj.id) == 0) return;
  const std::shared_ptr<Asset>* stored = storedMesh(staticMesh.mesh);
  if (!stored || !*stored) return;
  const Mesh& mesh = static_cast<const Mesh&>(**stored);
  const glm::mat4 model = obj.get<Transform>()->getMatrix() * staticMesh.local.getMatrix();
  const bool mirrored = glm::determinant(glm::mat3(model)) < 0.0f;
  const Skinning* skinning = obj.get<Skinning>();
  Facing facing = staticFacing(mirrored);
  if (const Skin* skin = skinning ? resolve(skinning->skin) : nullptr) {
    facing = skinnedFacing(skin->mirroredJoints, skin->jointCount, mirrored, mesh.unweightedVertices);
  }
  // A mesh at rest inside its box, drawn by the default vertex shader, draws nothing in a
  // pass whose volume misses the placed box: with culling on, that holds for entities
  // without a body (scenery such as rocks and bushes) as much as for bodies.
  const bool boxed = culling.on && mesh.hasBounds && !skinning;
  bool seen = true, lit = true;
  if (boxed) {
    const PlacedBox box(model, mesh.boundsMin, mesh.boundsMax);
    const glm::vec3 reach = box.worldReach();
    seen = !culling.view.excludes(box) && !horizon.hides(box.centre - reach, box.centre + reach);
    lit = !culling.light.excludes(box);
  }
  if (!seen && !lit) return;
  for (size_t i = 0; i < mesh.primitives.size(); ++i) {
    const Primitive& primitive = mesh.primitives[i];
    const Material* material = chooseMaterial(mesh, primitive, nullptr);
    if (!material || !material->drawn()) continue;
    // A material's own vertex shader may move vertices anywhere: drawn in both passes.
    const bool own = !material->shaders.vertex.empty();
    const bool inGeometry = seen || own, inShadow = lit || own;
    const BatchKeyRef key{staticMesh.mesh.manager, staticMesh.mesh.name, static_cast<uint32_t>(i), facing};
    auto found = batches.find(key);
    if (found != batches.end() && !sameObject(found->second.mesh, *stored)) {
      batches.erase(found);
      found = batches.end();
    }
    if (found == batches.end() || found->second.pipeline.empty()) {
      const MeshRenderCache& entry = cache.at(obj.id);
      if (entry.pipelines.empty()) continue;
      found = batches.try_emplace(BatchKey{key.assets, std::string(key.mesh), key.primitive, key.facing}).first;
      BatchInfo& batch = found->second;
      batch.pipeline = entry.pipelines.size() == 1 ? entry.pipelines.front() : entry.pipelines.at(i);
      const FaceCulling culling = faceCulling(facing, material->doubleSided);
      if (culling.perFragment) batch.pipeline = perFragmentPipeline(batch.pipeline);
      batch.shadow = culling.shadow;
      if (!engine->renderer->pipelineManager->has(shadowPipeline(skinning != nullptr, batch.shadow))) {
        buildShadowPipelines(batch.shadow);
      }
      batch.skin = skinning ? skinning->skin : AssetHandle<Skin>{};
      batch.materialSet = material->descriptorSet;
      batch.mesh = *stored;
      batch.instanceOffset = 0;
      if (batch.instances.capacity() < 32) batch.instances.reserve(32);
    }
    InstanceData record;
    record.model = model;
    record.materialIndex = material->slot;
    BatchInfo& batch = found->second;
    (inGeometry ? (inShadow ? batch.bothPasses : batch.geometryOnly) : batch.shadowOnly).push_back(record);
  }
}

void MeshRenderSystem::arrangeRuns() {
  // Each batch's records: those for the shadow pass alone, for both passes, for the geometry
  // pass alone; the shadow pass draws the first two runs, the geometry pass the last two.
  for (auto& [key, batch] : batches) {
    batch.shadowCount = static_cast<uint32_t>(batch.shadowOnly.size() + batch.bothPasses.size());
    batch.geometryCount = static_cast<uint32_t>(batch.bothPasses.size() + batch.geometryOnly.size());
    batch.instances.insert(batch.instances.end(), batch.shadowOnly.begin(), batch.shadowOnly.end());
    batch.instances.insert(batch.instances.end(), batch.bothPasses.begin(), batch.bothPasses.end());
    batch.instances.insert(batch.instances.end(), batch.geometryOnly.begin(), batch.geometryOnly.end());
    batch.shadowOnly.clear();
    batch.bothPasses.clear();
    batch.geometryOnly.clear();
  }
}

void MeshRenderSystem::takeSkinSets() {
  // The joint matrices of this frame, in the skin's buffer of this frame.
  for (auto& [key, batch] : batches) {
    Skin* skin = batch.skin.manager ? resolve(batch.skin) : nullptr;
    batch.skinSet = skin ? skin->frameSet(lastFrame) : DescriptorSetHandle{};
  }
}

void MeshRenderSystem::clear(Scene* scene) {
  System::clear(scene);
  batches.clear();
}

void MeshRenderSystem::uploadInstanceBuffer() {
  static std::vector<InstanceData> staging;
  staging.clear();
  uint32_t n = 0;
  for (auto& [key, batch] : batches) {
    if (batch.instances.empty()) continue;
    batch.instanceOffset = n * sizeof(InstanceData);
    staging.insert(staging.end(), batch.instances.begin(), batch.instances.end());
    n += static_cast<uint32_t>(batch.instances.size());
  }
  if (staging.empty()) return;
  if (staging.size() > maxInstances) throw std::runtime_error("Not enough space in instance buffer for this frame!");
  const auto& view = instanceBuffers[lastFrame];
  view->manager->update(view->bufferId, staging.data(), n * sizeof(InstanceData), view->offset);
}

void MeshRenderSystem::draw(Context* ctx, std::vector<Obj> objs, RenderPassStage stage) {
  Renderer& renderer = *engine->renderer;
  if (!instanceBuffers[0]) setupInstanceResources();
  if (!collected || collectedAt != renderer.framesBegun) {
    lastFrame = renderer.frameIndex;
    collectBatches(objs);
    uploadInstanceBuffer();
    collected = true;
    collectedAt = renderer.framesBegun;
  }
  if (stage == GEOMETRY_PASS) collected = false;

  const glm::mat4 lightSpace = getLightSpaceMatrix();
  if (batches.empty()) return;
  const uint32_t instanceBuffer = instanceBuffers[lastFrame]->bufferId;
  const DescriptorSetHandle* frameGlobals = stage == GEOMETRY_PASS ? &frameGlobalSet() : nullptr;

  for (auto& [key, batch] : batches) {
    const uint32_t count = stage == GEOMETRY_PASS ? batch.geometryCount : batch.shadowCount;
    // The geometry pass's records follow those for the shadow pass alone.
    const uint32_t shadowAlone = static_cast<uint32_t>(batch.instances.size()) - batch.geometryCount;
    const uint32_t first =
        batch.instanceOffset + (stage == GEOMETRY_PASS ? shadowAlone * static_cast<uint32_t>(sizeof(InstanceData)) : 0u);
    // Nothing of this batch is drawn in this pass this frame: no draw.
    if (count == 0) continue;
    // Holding the mesh keeps its primitives for the draw; a mesh that went since the
    // collection is not drawn.
    const std::shared_ptr<Asset> owner = batch.mesh.lock();
    if (!owner) continue;
    Mesh& mesh = static_cast<Mesh&>(*owner);
    if (key.primitive >= mesh.primitives.size()) continue;
    Primitive* primitive = &mesh.primitives[key.primitive];
    // A skinned batch whose skin is not loaded has no joints to read: it is not drawn.
    const bool skinnedPipeline = batch.pipeline.rfind("pipeline:mesh:skinned:", 0) == 0;
    if (skinnedPipeline && !batch.skinSet.manager) continue;
    if (stage == GEOMETRY_PASS) {
      if (!frameGlobals->manager || !fogSet.manager || !lightSet.manager || !shadowMapSet.manager) return;
      ctx->setPipeline(batch.pipeline);
      ctx->setFrontFace(key.facing == Facing::Mirrored ? vk::FrontFace::eClockwise : vk::FrontFace::eCounterClockwise);
      ctx->bindDescriptorSet(frameGlobals->id, 0, {});
      ctx->bindDescriptorSet(batch.materialSet.id, 1, {});
      ctx->bindDescriptorSet(lightSet.id, 2, {});
      ctx->bindDescriptorSet(fogSet.id, 3, {});
      ctx->bindDescriptorSet(shadowMapSet.id, 4, {});
      if (batch.skinSet.manager) ctx->bindDescriptorSet(batch.skinSet.id, 5, {});
      if (primitive->views.empty()) {
        for (const auto* view : {&primitive->position, &primitive->normal, &primitive->texcoord, &primitive->joints,
                                 &primitive->weights}) {
          if (*view) primitive->views.push_back(*view);
        }
      }
      ctx->addBuffers(primitive->views);
      ctx->addBuffer(instanceBuffer, 1, first);
    } else {
      // The shadow pipelines cull as the geometry pass does, seen through the light's flip of y.
      const vk::FrontFace shadowFront =
          key.facing == Facing::Mirrored ? vk::FrontFace::eCounterClockwise : vk::FrontFace::eClockwise;
      if (batch.skinSet.manager) {
        ctx->setPipeline(shadowPipeline(true, batch.shadow));
        ctx->setFrontFace(shadowFront);
        ctx->bindDescriptorSet(batch.skinSet.id, 0, {});
        ctx->addBuffer(primitive->position->bufferId, primitive->position->count, primitive->position->offset);
        ctx->addBuffer(primitive->joints->bufferId, primitive->joints->count, primitive->joints->offset);
        ctx->addBuffer(primitive->weights->bufferId, primitive->weights->count, primitive->weights->offset);
        ctx->addBuffer(instanceBuffer, 1, first);
      } else {
        ctx->setPipeline(shadowPipeline(false, batch.shadow));
        ctx->setFrontFace(shadowFront);
        ctx->addBuffer(primitive->position->bufferId, primitive->position->count, primitive->position->offset);
        ctx->addBuffer(instanceBuffer, 1, first);
      }
    }
    ctx->pushConstants(&lightSpace, sizeof lightSpace, 0);
    if (primitive->indices) {
      ctx->setIndices(primitive->indices);
    } else {
      // The last stream bound set the vertex count; a primitive without indices is drawn
      // over all of its positions.
      ctx->vertexCount = primitive->position->count;
    }
    ctx->draw(count);
  }
}

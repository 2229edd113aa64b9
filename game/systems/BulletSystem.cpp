/*
 * Carries projectiles from spawning to the draw call. shoot creates the entity; enter copies its
 * lifetime into the cache and has initResources build the GPU side when a kind first appears.
 * update ages, moves and ray-tests, passing a strike to onHit, which calls the damage controllers
 * and kills the projectile. draw groups the entities by kind and uploads their matrices into the
 * slice initResources laid out for the current frame index. Buffer size and slices both derive
 * from capacities, so that table must not change once the first kind has its resources.
 */
#include "game/systems/BulletSystem.h"

#include <algorithm>
#include <map>
#include <string>

#include <glm/gtc/quaternion.hpp>

#include "engine/assets/AssetManager.h"
#include "engine/assets/Library.h"
#include "engine/assets/Mesh.h"
#include "engine/assets/Shader.h"
#include "engine/runtime/Engine.h"
#include "engine/runtime/Scene.h"
#include "engine/render/Context.h"
#include "engine/render/PipelineManager.h"
#include "engine/render/Renderer.h"
#include "engine/render/SharedSets.h"
#include "engine/systems/mesh/MeshRenderSystem.h"
#include "engine/systems/physics/PhysicsSystem.h"
#include "game/Components.h"
#include "game/controllers/EnemyController.h"
#include "game/controllers/PlayerController.h"
#include "game/controllers/TurretController.h"

namespace {

constexpr const char* kStorageLayout = "layout:bullet:storage";
constexpr const char* kVertexShader = "bullets/default.vert";
constexpr const char* kFragmentShader = "bullets/default.frag";

std::string pipelineName(BulletType type) { return "pipeline:bullet:" + std::to_string(static_cast<int32_t>(type)); }

}  // namespace

std::unordered_map<BulletType, uint32_t> bullets::defaultCapacities() {
  return {{BULLET_DEFAULT, 500}, {BULLET_LASER, 100}, {BULLET_MISSILE, 200}};
}

uint32_t bullets::regionRecords(const std::unordered_map<BulletType, uint32_t>& capacities) {
  uint32_t total = 0;
  for (const auto& [type, capacity] : capacities) total += capacity;
  return total;
}

// Compares kind numbers, so the unordered map's iteration order does not matter. With the default
// table kind 2 starts at 0, kind 1 at 200 x 64 = 12800 and kind 0 at (200 + 100) x 64 = 19200
// bytes; a kind not in the table gets 800 x 64 = 51200.
uint32_t bullets::sliceOffset(const std::unordered_map<BulletType, uint32_t>& capacities, BulletType type) {
  if (!capacities.count(type)) return regionRecords(capacities) * kRecordSize;
  uint32_t before = 0;
  for (const auto& [other, capacity] : capacities) {
    if (other > type) before += capacity;
  }
  return before * kRecordSize;
}

glm::quat bullets::shotRotation(glm::vec3 direction) { return glm::quatLookAtRH(direction, glm::vec3(0.0f, 1.0f, 0.0f)); }

const char* bullets::meshNodeName(BulletType type) {
  switch (type) {
    case BULLET_DEFAULT:
      return "Bullet";
    case BULLET_LASER:
      return "laser_beam";
    case BULLET_MISSILE:
      return "Missile";
  }
  return "";
}

// Consecutive segments overlap while the step stays the same: from 0 with a step of 2 the test
// covers 0 to 4, and the next frame covers 2 to 6.
bullets::Segment bullets::hitSegment(glm::vec3 oldPosition, glm::vec3 step) {
  return {oldPosition, oldPosition + 2.0f * step};
}

BulletSystem::BulletSystem() : BulletSystem(bullets::defaultCapacities()) {}

BulletSystem::BulletSystem(std::unordered_map<BulletType, uint32_t> capacities) : capacities(std::move(capacities)) {}

void BulletSystem::shoot(glm::vec3 position, glm::vec3 direction, Bullet bullet) {
  const unsigned number = bulletID++;
  Obj obj = engine->scene->spawn("bullet:" + std::to_string(number));
  obj.add(Transform{position, bullets::shotRotation(direction), glm::vec3(0.4f)});
  // The direction is stored without the speed, which update multiplies in each frame. Its length
  // therefore scales the flight: a direction of length 2 flies twice as fast as a unit one.
  obj.add(Movement{glm::vec3(0.0f, 0.0f, -1.0f), direction, glm::vec3(0.0f), 1.0f, false});
  obj.add(std::move(bullet));
}

std::optional<BulletCache> BulletSystem::enter(Obj obj) {
  const Bullet* bullet = obj.get<Bullet>();
  // initResources adds the kind to views even when it has no capacity or fails to load, so this
  // set-up runs once per kind and a failed kind is not tried again here.
  if (!views.count(bullet->type)) initResources(bullet->type);
  return BulletCache{bullet->lifetime};
}

void BulletSystem::update(std::vector<Obj> objs, float deltaTime) {
  auto* physics = physicsSystem.get(*engine);
  for (Obj& obj : objs) {
    Bullet* bullet = obj.get<Bullet>();
    Transform* transform = obj.get<Transform>();
    Movement* movement = obj.get<Movement>();
    BulletCache& entry = cache.at(obj.id);

    // Only the cached copy counts down; Bullet::lifetime keeps its starting value. A lifetime of 1
    // s at 0.25 s per update gives three moves, and the fourth update kills the projectile.
    entry.lifetime -= deltaTime;
    if (entry.lifetime <= 0.0f) {
      engine->scene->kill(obj);
      continue;
    }
    const glm::vec3 step = movement->velocity * bullet->speed * deltaTime;
    const glm::vec3 old = transform->position;
    transform->position += step;

    // Without a physics system a kind 0 projectile still moves and times out, but strikes nothing.
    if (bullet->type != BULLET_DEFAULT || !physics) continue;
    // The whole stretch flown this frame and the next step ahead: at low frame rates a long
    // step must not jump over a near target.
    const bullets::Segment segment = bullets::hitSegment(old, step);
    if (std::optional<RayHit> hit = physics->rayCast(segment.from, segment.to, bullet->owner, 32, 3)) {
      onHit(hit->obj, obj);
    }
  }
}

void BulletSystem::onHit(Obj hit, Obj bullet) {
  if (!hit.manager) return;
  // The turret test sits inside the enemy test, so a turret is damaged only if it also carries
  // Enemy; it then gets both calls, the turret controller's first.
  if (hit.get<Enemy>()) {
    if (hit.get<Turret>()) {
      if (auto* turrets = turretController.get(*engine)) turrets->damage(bullet, hit);
    }
    if (auto* enemies = enemyController.get(*engine)) enemies->damage(bullet, hit);
  } else if (hit.get<Player>()) {
    if (auto* player = playerController.get(*engine)) {
      player->damage(hit, bullet.get<Movement>()->velocity, bullet.get<Bullet>()->damage);
    }
  }
  // Must come last, because the calls above still read the projectile's components. If a
  // controller is absent no damage is dealt, yet the projectile is removed all the same.
  engine->scene->kill(bullet);
}

// Failure is reported as a handle without a manager. initResources tests for that and marks the
// kind as not drawable, so such projectiles still fly and hit.
AssetHandle<Mesh> BulletSystem::getMeshForType(BulletType type) {
  const std::string node = bullets::meshNodeName(type);
  if (node.empty()) return {};
  AssetManager& assets = *engine->assetManager;
  AssetHandle<Library> library = assets.load<Library>("assets", "assets/meshes/assets.glb");
  if (!library.manager) return {};
  return assets.load<Mesh>(node, library, node);
}

void BulletSystem::initResources(BulletType type) {
  Renderer& renderer = *engine->renderer;
  DescriptorManager& descriptors = *renderer.descriptorManager;
  meshes[type] = getMeshForType(type);

  const uint32_t region = bullets::regionRecords(capacities) * bullets::kRecordSize;
  // All kinds share this buffer: the first kind to arrive allocates it at full size, and later
  // kinds only take views into it.
  if (!storageBuffer.manager) {
    storageBuffer = renderer.bufferManager->allocate(region * kFramesInFlight,
                                                     vk::BufferUsageFlagBits::eStorageBuffer, true);
  }
  const uint32_t capacity = capacities.count(type) ? capacities.at(type) : 0;
  const uint32_t offset = bullets::sliceOffset(capacities, type);

  if (!descriptors.hasLayout(kStorageLayout)) {
    descriptors.layout(kStorageLayout, {vk::DescriptorSetLayoutBinding(0, vk::DescriptorType::eStorageBuffer, 1,
                                                                       vk::ShaderStageFlagBits::eVertex)});
  }
  auto& kindViews = views[type];
  auto& kindSets = sets[type];
  for (uint32_t frame = 0; frame < kFramesInFlight; ++frame) {
    // A kind without room gets no view: a storage descriptor cannot describe zero bytes.
    if (capacity == 0) continue;
    // The frame picks the region and the offset picks the slice inside it: with the default table,
    // kind 0 in frame 1 starts at 51200 + 19200 = 70400 bytes.
    kindViews[frame] = storageBuffer.access(capacity, bullets::kRecordSize, frame * region + offset);
    kindSets[frame] = deferred.acquireSet(renderer, descriptors, "pool:single:storage", kStorageLayout);
    kindSets[frame].write(kindViews[frame], 0);
  }

  AssetManager& assets = *engine->assetManager;
  AssetHandle<Shader> vertex = assets.load<Shader>(kVertexShader, vk::ShaderStageFlagBits::eVertex);
  AssetHandle<Shader> fragment = assets.load<Shader>(kFragmentShader, vk::ShaderStageFlagBits::eFragment);

  // The pipeline below needs the global layout for set 0, and a projectile may appear before the
  // mesh system has made it. Without a mesh system it stays missing, and the next check leaves the
  // kind undrawn.
  if (!descriptors.hasLayout(shared::globalLayout().name)) {
    if (auto* mesh = meshSystem.get(*engine)) mesh->setupGlobalResources();
  }

  // draw depends on the capacity test here: a true flag means that the kind's views and sets were
  // filled for every frame, so it can dereference them.
  drawable[type] = capacity > 0 && meshes[type].manager && vertex.manager && fragment.manager &&
                   descriptors.hasLayout(shared::globalLayout().name);
  if (!drawable[type]) return;

  ShaderConfig shaders;
  shaders.vertex = vertex.name;
  shaders.fragment = fragment.name;
  // The strides are tightly packed floats, 12 bytes for three and 8 for two. The model matrices
  // are not a vertex input; they arrive through the storage layout as set 1.
  renderer.pipelineManager->construct(pipelineName(type))
      .setDefaults()
      .setDepthStencil(true, true, vk::CompareOp::eLessOrEqual)
      .addShaders(shaders)
      .addDescriptorSetLayout(shared::globalLayout().name)
      .addDescriptorSetLayout(kStorageLayout)
      .addVertexInputBinding(0, 12, vk::VertexInputRate::eVertex)
      .addVertexInputBinding(1, 12, vk::VertexInputRate::eVertex)
      .addVertexInputBinding(2, 8, vk::VertexInputRate::eVertex)
      .addVertexInputAttributes({{0, 0, vk::Format::eR32G32B32Sfloat, 0},
                                 {1, 1, vk::Format::eR32G32B32Sfloat, 0},
                                 {2, 2, vk::Format::eR32G32Sfloat, 0}})
      .build();
}

bool BulletSystem::pipelineReady(BulletType type) {
  auto it = drawable.find(type);
  return it != drawable.end() && it->second;
}

void BulletSystem::draw(Context* context, std::vector<Obj> objs, RenderPassStage /*stage*/) {
  if (objs.empty()) return;
  auto* mesh = meshSystem.get(*engine);
  if (!mesh) return;
  // The camera globals of the frame being recorded (made where absent).
  const DescriptorSetHandle& globals = mesh->frameGlobalSet();

  // Grouping lets a kind set its pipeline and upload its matrices once, however many projectiles
  // it has. The ordered map draws the kinds from the lowest number up.
  std::map<BulletType, std::vector<Obj>> byKind;
  for (Obj& obj : objs) byKind[obj.get<Bullet>()->type].push_back(obj);

  Renderer& renderer = *engine->renderer;
  const uint32_t frame = renderer.frameIndex;
  std::vector<glm::mat4> matrices;
  for (auto& [type, list] : byKind) {
    if (!pipelineReady(type)) continue;
    Mesh* mesh = engine->assetManager->get<Mesh>(meshes.at(type).name);
    if (!mesh) continue;

    const auto& view = views.at(type)[frame];
    // The limit also keeps the upload inside the kind's slice: 500 matrices of kind 0 take 32000
    // bytes, which from offset 19200 end exactly at the region's 51200.
    const auto count = static_cast<uint32_t>(std::min<size_t>(list.size(), view->count));
    matrices.clear();
    for (uint32_t i = 0; i < count; ++i) matrices.push_back(list[i].get<Transform>()->getMatrix());

    context->setPipeline(pipelineName(type));
    renderer.bufferManager->update(view->bufferId, matrices.data(), count * bullets::kRecordSize, view->offset);
    context->bindDescriptorSet(globals.id, 0, {});
    context->bindDescriptorSet(sets.at(type)[frame].id, 1, {});
    for (Primitive& primitive : mesh->primitives) {
      // The list is built on first use and stays in the mesh, so later frames reuse it. Position,
      // normal and texcoord lead because the pipeline declares bindings 0, 1 and 2 in that order.
      if (primitive.views.empty()) {
        for (const auto& v : {primitive.position, primitive.normal, primitive.texcoord, primitive.joints,
                              primitive.weights}) {
          if (v) primitive.views.push_back(v);
        }
      }
      context->addBuffers(primitive.views);
      if (primitive.indices) context->setIndices(primitive.indices);
      context->draw(count);
    }
  }
}

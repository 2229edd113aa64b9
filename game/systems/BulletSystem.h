// The projectile system ("bullet"): spawns, moves, times out, ray-tests and draws the game's
// projectiles.
//
// A projectile is an entity "bullet:<n>" carrying exactly Transform, Movement and Bullet (no
// Body, no StaticMesh: physics does not move it and the mesh system does not draw it). n
// comes from the global counter `bulletID`, which only grows (numbers continue across games).
// `Movement::velocity` holds the shot's direction as given (not normalised); each update moves
// the projectile by velocity x speed x dt. The remaining lifetime lives in the cache value
// (made from Bullet::lifetime by enter); at 0 or less the projectile is killed before it moves.
//
// Kind 0 is ray-tested: after the move a ray over the whole segment from the old position
// through the new one to one more step ahead (ignoring the owner's body) finds what the
// projectile struck this frame or is about to strike; onHit hands the hit to the struck
// entity's controller (a turret: "turret-controller" then "enemy-controller"; another enemy:
// "enemy-controller"; the player: "player-controller" with the velocity as the blow's
// direction) and kills the projectile. A hit on an object without an entity store is
// ignored; a hit on anything else only removes the projectile. Kinds 1 and 2 fly through
// everything until their time runs out.
//
// Drawing: one instanced draw per mesh primitive per kind, with pipeline
// "pipeline:bullet:<kind>" (set 0 "layout:global", set 1 "layout:bullet:storage"), reading
// the model matrices from one storage buffer that stays mapped. The buffer holds one region
// of 800 records (51200 bytes) per frame in flight, so that a frame's upload never rewrites
// matrices an earlier frame may still read; each region is cut into the kinds' slices in the
// order kind 2 (200 records), kind 1 (100), kind 0 (500). Each kind has one storage view and
// one descriptor set per frame in flight. More projectiles of a kind than its capacity: only
// the first `capacity` are drawn. A kind that is not in the capacity table, whose mesh did not
// load or whose shaders did not load is not drawn (its pipeline is never built).
//
// Per-kind GPU resources are made on the first projectile of the kind and kept for the
// system's life (its descriptor sets go back to their pool when it goes); the GPU objects
// belong to the render backend, meshes to the AssetManager.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "engine/assets/AssetHandle.h"
#include "engine/core/ECS.h"
#include "engine/runtime/System.h"
#include "engine/runtime/SystemRef.h"
#include "engine/render/BufferManager.h"
#include "engine/render/DescriptorManager.h"
#include "engine/render/FrameLifetime.h"
#include "engine/core/Transform.h"
#include "engine/systems/DeferredRelease.h"
#include "engine/systems/physics/Body.h"
#include "game/SystemNames.h"

class EnemyController;
class Mesh;
class MeshRenderSystem;
class PhysicsSystem;
class PlayerController;
class TurretController;

enum BulletType : int32_t { BULLET_DEFAULT = 0, BULLET_LASER = 1, BULLET_MISSILE = 2 };

struct Bullet {
  float speed = 0.0f;
  float damage = 0.0f;
  float lifetime = 0.0f;
  BulletType type = BULLET_DEFAULT;
  Obj owner;
};

struct BulletCache {
  float lifetime = 0.0f;  // seconds left
};

// Names the projectiles; never reset.
inline unsigned bulletID = 0;

namespace bullets {

constexpr uint32_t kRecordSize = 64;  // one column-major 4 x 4 float matrix

// The capacities the game builds the system with: {0: 500, 1: 100, 2: 200}.
std::unordered_map<BulletType, uint32_t> defaultCapacities();

// Records of one frame's region: the sum of all capacities.
uint32_t regionRecords(const std::unordered_map<BulletType, uint32_t>& capacities);

// Byte offset of a kind's slice inside one frame's region: 64 x the capacities of the kinds
// laid out before it (kinds from the highest number down to 0). A kind not in the table
// starts at the end of the region (it has no room).
uint32_t sliceOffset(const std::unordered_map<BulletType, uint32_t>& capacities, BulletType type);

// The look-at rotation of a shot: third basis column -direction (not normalised), right =
// cross(up, third) / sqrt(max(0.00001, |cross|^2)), second = cross(third, right).
glm::quat shotRotation(glm::vec3 direction);

// The kind's mesh node in the "assets" library ("Bullet", "laser_beam", "Missile"); empty for
// other kinds.
const char* meshNodeName(BulletType type);

// The stretch a kind-0 projectile tests for hits after a move by `step` from `oldPosition`:
// the stretch just flown and the next step ahead.
struct Segment {
  glm::vec3 from;
  glm::vec3 to;
};
Segment hitSegment(glm::vec3 oldPosition, glm::vec3 step);

}  // namespace bullets

class BulletSystem : public System<BulletCache, Transform, Movement, Bullet> {
 public:
  BulletSystem();
  explicit BulletSystem(std::unordered_map<BulletType, uint32_t> capacities);

  void shoot(glm::vec3 position, glm::vec3 direction, Bullet bullet);

  std::optional<BulletCache> enter(Obj obj) override;
  void update(std::vector<Obj> objs, float deltaTime) override;
  void onHit(Obj hit, Obj bullet);
  void draw(Context* context, std::vector<Obj> objs, RenderPassStage stage) override;

  void initResources(BulletType type);
  AssetHandle<Mesh> getMeshForType(BulletType type);

  std::unordered_map<BulletType, uint32_t> capacities;
  BufferHandle storageBuffer;
  std::unordered_map<BulletType, AssetHandle<Mesh>> meshes;
  std::unordered_map<BulletType, PerFrame<std::shared_ptr<BufferAccess const>>> views;
  std::unordered_map<BulletType, PerFrame<DescriptorSetHandle>> sets;

 private:
  bool pipelineReady(BulletType type);
  std::unordered_map<BulletType, bool> drawable;
  DeferredRelease deferred;
  SystemRef<PhysicsSystem> physicsSystem{systemName::physics};
  SystemRef<TurretController> turretController{systemName::turretController};
  SystemRef<EnemyController> enemyController{systemName::enemyController};
  SystemRef<PlayerController> playerController{systemName::playerController};
  SystemRef<MeshRenderSystem> meshSystem{systemName::mesh};
};

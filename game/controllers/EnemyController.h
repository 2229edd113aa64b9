// The enemy controller ("enemy-controller"): every entity carrying Transform and Enemy
// (drones, turrets and the boss).
//
// enter sets the enemy's body up (no turning; drones float, turrets grip, the boss rolls),
// fills an empty Enemy::target with the first entity carrying Player and spawns the hidden
// health bar "<name>>healthbar" (Transform and StaticMesh "HealthbarMesh", no Body).
// update keeps the bars of damaged enemies above them, facing the camera; stops every enemy
// farther than 50 from its target (a drone's body velocity is set to zero as well, since
// physics does not steer a body towards a wish of zero and drones have no damping); flies drones within
// 50 at a point 2 above the target and blows a drone up when it touches the target (damage to
// the player, no kill, no drop). damage applies a projectile hit: health down, bar shown; on
// death a possible drop, the kind's death sound (the boss also drops five batches of three
// pick-ups), the bar and the enemy killed, the shared kill counter raised and the `score`
// text rewritten.
//
// `kills` and `killTarget` are shared with the application and the player controller;
// `score` is the game scene's "Score" text. The controller owns nothing else. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include "engine/core/ECS.h"
#include "engine/runtime/System.h"
#include "engine/runtime/SystemRef.h"
#include "engine/core/Transform.h"
#include "game/Components.h"
#include "game/SystemNames.h"

class AudioSystem;
class ItemSystem;
class PhysicsSystem;
class PlayerController;

struct EnemyControllerCache {
  btRigidBody* body = nullptr;
  Obj healthbar;
};

class EnemyController : public System<EnemyControllerCache, Transform, Enemy> {
 public:
  void initSystem() {}
  std::optional<EnemyControllerCache> enter(Obj enemy) override;
  void update(std::vector<Obj> objs, float deltaTime) override;
  void draw(Context* context, std::vector<Obj> objs, RenderPassStage stage) override;

  void damage(Obj bullet, Obj enemy);

  std::shared_ptr<uint32_t> kills;
  std::shared_ptr<uint32_t> killTarget;
  Obj score;

 private:
  void playSound(const char* id);

  SystemRef<PhysicsSystem> physicsSystem{systemName::physics};
  SystemRef<AudioSystem> audioSystem{systemName::audio};
  SystemRef<PlayerController> playerController{systemName::playerController};
  SystemRef<ItemSystem> itemSystem{systemName::itemSystem};
};

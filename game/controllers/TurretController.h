// The turret controller ("turret-controller"): every entity carrying Transform, Enemy and
// Turret.
//
// enter grips the turret's body, fills an empty Enemy::target with the player and spawns two
// companions without a Body: the head "<name>>head" (mesh "Turret_head", material
// "TurretHeadMat") and the laser "<name>>laser" (mesh "Turret_laser", material
// "TurretLaserMat", hidden, placed entirely by its StaticMesh local transform).
// update bobs and aims the head and runs the turret's state machine (see TurretRules.h):
// out of range (farther than 50: timers reset, no beam), blocked sight (charge reset, beam
// hidden), idle (waiting out idleTimer), charging (beam from head to target narrowing from
// 0.5) and firing (a projectile through "bullet", "turret_fire"). The sight ray ignores the
// target's body and passes through the turret's own body, in which it may start.
// damage runs before the enemy controller's: a killing hit removes head and laser and the
// turret from this system; any other hit pushes the turret along the projectile's flight.
//
// The controller owns nothing but its cache. Main thread only.
#pragma once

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
class BulletSystem;
class PhysicsSystem;

struct TurretControllerCache {
  btRigidBody* body = nullptr;
  float idleTimer = 0.0f;
  float chargeTimer = 0.0f;
  Obj laser;
  Obj head;
};

class TurretController : public System<TurretControllerCache, Transform, Enemy, Turret> {
 public:
  void initSystem() {}
  std::optional<TurretControllerCache> enter(Obj turret) override;
  void update(std::vector<Obj> objs, float deltaTime) override;
  void draw(Context* context, std::vector<Obj> objs, RenderPassStage stage) override;

  void damage(Obj bullet, Obj turret);

 private:
  SystemRef<PhysicsSystem> physicsSystem{systemName::physics};
  SystemRef<BulletSystem> bulletSystem{systemName::bullet};
  SystemRef<AudioSystem> audioSystem{systemName::audio};
};

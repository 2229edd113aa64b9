// The boss controller ("didozodi-controller"): every entity carrying Transform, Enemy and
// Didozodi (the boss "DerDidozodi").
//
// update, per boss: a boss below y = -10 is moved back to y = 69 above the same x and z (its
// rigid body is placed and stopped, so that the physics step does not undo it); while the
// touch cooldown is exactly 0 it chases its target (velocity d x speedFactor x dt, facing the
// target; the facing is written to the body too, turning it in place, since physics writes
// the body's turn back) and a touch hurts the player (10 x the horizontal unit vector as
// knock-back, the boss's damage) and starts 5 s of recovery without steering or touch damage
// (a recovering boss farther than 50 from its target is stopped, keeping its fall); while the
// voice timer is exactly 0 and the player is nearer than 25 it re-binds "didozodi_attack" to a
// random "Riravuv_<word>.mp3" of `voiceWords` and plays it, then waits 5 s. Both timers run
// down with the frame time and are held in [0, 10].
//
// `voiceWords` must not be empty (the application fills six). Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include "engine/core/ECS.h"
#include "engine/runtime/System.h"
#include "engine/runtime/SystemRef.h"
#include "engine/core/Transform.h"
#include "game/Components.h"
#include "game/SystemNames.h"

class AudioSystem;
class PhysicsSystem;
class PlayerController;

struct DidozodiControllerCache {
  btRigidBody* body = nullptr;
  float touchCooldown = 0.0f;
  float voiceTimer = 5.0f;
};

class DidozodiController : public System<DidozodiControllerCache, Transform, Enemy, Didozodi> {
 public:
  DidozodiController() = default;
  explicit DidozodiController(std::vector<std::string> words) : voiceWords(std::move(words)) {}

  std::optional<DidozodiControllerCache> enter(Obj boss) override;
  void update(std::vector<Obj> objs, float deltaTime) override;

  std::vector<std::string> voiceWords;

 private:
  SystemRef<PhysicsSystem> physicsSystem{systemName::physics};
  SystemRef<AudioSystem> audioSystem{systemName::audio};
  SystemRef<PlayerController> playerController{systemName::playerController};
};

// The player controller ("player-controller"): the robot "Zirirav" under the player's hands.
//
// Runs on the entities carrying Player, Transform, Control and Movement and controls the first
// of them (and only when it also carries a CameraTarget). Each update it freezes the player
// while the camera flies freely, turns input into running, jumping, dashing, aiming and
// shooting (through the "bullet" system), counts the timed pick-up effects down, turns the
// body and poses the model's "root" and "torso" nodes, steers the follow camera's distance,
// smoothing, field of view and turn-to-aim, and stores "player_won" in the current scene (which
// must then be an ActiveScene, as the play scene is) when the kill target is met and the
// player touches the rocket.
//
// Services for other systems (reached through Engine::getSystem("player-controller")):
// damage (knock-back and health loss), heal, buffDamage and buffMovementSpeed. They look the
// player's cache up with `at` (std::out_of_range for an entity never entered) and do nothing
// while the player is frozen. damage and heal refresh the health display.
//
// Shared state handed in by others: `kills` and `killTarget` (the application), `rocket`
// (the structure spawner), `healthbars` (the game scene, keyed by the player entity's id;
// assign with operator[] or insert_or_assign so that a new game's record replaces an old one).
// When the player leaves the system (killed, or the game's entities cleared) its health-bar
// record and the rocket are forgotten, so no record of a finished game is ever dereferenced.
//
// Ownership: the body belongs to the physics system, the library to the AssetManager; the
// controller holds only handles. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <glm/vec3.hpp>

#include "engine/assets/AssetHandle.h"
#include "engine/core/ECS.h"
#include "engine/runtime/System.h"
#include "engine/runtime/SystemRef.h"
#include "engine/core/Transform.h"
#include "engine/systems/intent/IntentSystem.h"
#include "engine/systems/physics/Body.h"
#include "game/Components.h"
#include "game/SystemNames.h"

class AudioSystem;
class BulletSystem;
class Library;
class PhysicsSystem;

struct PlayerControllerCache {
  btRigidBody* body = nullptr;
  float lastGroundedTime = 0.0f;
  float lastJumpTime = 0.0f;
  bool jumped = false;
  float lastDashTime = 0.0f;
  bool dashHeld = false;
  float fireCooldown = 0.0f;
  float damageBuffTime = 0.0f;
  float speedBuffTime = 0.0f;
  bool damageBuffActive = false;
  bool speedBuffActive = false;
  glm::vec3 facing{0.0f, 0.0f, 1.0f};
  bool aiming = false;
  int32_t shotCount = 0;
  glm::vec3 aimPoint{0.0f};
  bool cameraAiming = false;
  bool frozen = false;
  float mass = 0.0f;
  float baseSpeed = 0.0f;
  float baseDamageFactor = 0.0f;
  bool lowHealth = false;
};

class PlayerController : public System<PlayerControllerCache, Player, Transform, Control, Movement> {
 public:
  struct Healthbar {
    Obj bar;   // "player healthbar": its Transform's x scale is the bar's width
    Obj text;  // "player health": a UIElement holding a text
  };

  std::optional<PlayerControllerCache> enter(Obj player) override;
  void exit(Obj player) override;
  void update(std::vector<Obj> objs, float deltaTime) override;

  void damage(Obj player, glm::vec3 direction, float amount);
  void heal(Obj player, float amount);
  void buffDamage(Obj player, float factor, float seconds);
  void buffMovementSpeed(Obj player, float factor, float seconds);
  void updateHealthbar(Obj player, Player const* stats);
  // For a frame drawn before the controller's first update (the one that starts a game):
  // enters the player and poses its model as an update would with the robot standing (the
  // root at the entity, the torso along its movement direction). Nothing moves.
  void poseBeforeFirstUpdate();

  AssetHandle<Library> library;
  std::shared_ptr<uint32_t> kills;
  std::shared_ptr<uint32_t> killTarget;
  Obj rocket;
  std::unordered_map<unsigned, Healthbar> healthbars;

 private:
  // The steps of update, in the order it takes them (PlayerController.cpp).
  struct Frame;
  bool followFreeCamera(Frame& frame);  // true while the player is frozen
  void steer(Frame& frame);
  void jump(Frame& frame);
  void aim(Frame& frame);
  void tickBuffs(Frame& frame);
  void fire(Frame& frame);
  void run(Frame& frame);
  void turnBody(Frame& frame);
  void pose(Frame& frame);
  void poseModel(Obj player, const Transform& transform, glm::vec3 forward, bool moving);
  void turnCamera(Frame& frame);
  void widenView(Frame& frame);
  void checkWin(Frame& frame);
  void playSound(const char* id);

  SystemRef<PhysicsSystem> physicsSystem{systemName::physics};
  SystemRef<AudioSystem> audioSystem{systemName::audio};
  SystemRef<BulletSystem> bulletSystem{systemName::bullet};
};

#include "game/controllers/PlayerController.h"

#include <cmath>
#include <cstdio>

#include <glm/gtc/quaternion.hpp>

#include "engine/assets/AssetManager.h"
#include "engine/assets/Library.h"
#include "engine/assets/Skin.h"
#include "engine/runtime/Engine.h"
#include "engine/platform/Input.h"
#include "engine/runtime/Scene.h"
#include "engine/systems/Components.h"
#include "engine/systems/audio/AudioSystem.h"
#include "engine/systems/physics/PhysicsSystem.h"
#include "engine/systems/ui/UISystem.h"
#include "game/controllers/PlayerRules.h"
#include "game/systems/BulletSystem.h"

namespace {

constexpr glm::vec3 kUp(0.0f, 1.0f, 0.0f);

// Quaternions below are written (x, y, z, w); glm's constructor takes w first.
glm::quat xyzw(float x, float y, float z, float w) { return glm::quat(w, x, y, z); }

}  // namespace

void PlayerController::playSound(const char* id) {
  if (auto* audio = engine->getSystem<AudioSystem>("audio")) audio->playSound(id);
}

std::optional<PlayerControllerCache> PlayerController::enter(Obj player) {
  library = engine->assetManager->load<Library>("ZiriravLib", "assets/meshes/zirirav.glb");
  const Player* stats = player.get<Player>();
  PlayerControllerCache entry;
  if (auto* physics = engine->getSystem<PhysicsSystem>("physics")) entry.body = physics->getBody(player);
  if (btRigidBody* body = entry.body) {
    body->setActivationState(DISABLE_DEACTIVATION);
    body->setFriction(0.0f);
    body->setAngularFactor(btVector3(0.0f, 0.0f, 0.0f));
    body->setDamping(0.0f, 0.0f);
    body->setGravity(btVector3(0.0f, -19.62f, 0.0f));
    entry.mass = body->getInvMass() == 0.0f ? 0.0f : 1.0f / body->getInvMass();
  }
  entry.baseSpeed = stats->speed;
  entry.baseDamageFactor = stats->damageFactor;
  return entry;
}

void PlayerController::exit(Obj player) {
  // The game this player belonged to is over: its display and its rocket go with it.
  healthbars.erase(player.id);
  rocket = Obj{};
}

void PlayerController::update(std::vector<Obj> objs, float deltaTime) {
  if (objs.empty()) return;
  Obj player = objs.front();
  if (!player.get<CameraTarget>()) return;
  PlayerControllerCache& entry = cache.at(player.id);

  std::vector<Obj> cameras = engine->scene->query<CameraComp>();
  if (cameras.empty()) return;
  Obj cameraObj = cameras.front();
  CameraComp& camera = *cameraObj.get<CameraComp>();
  const glm::vec3 cameraPosition = cameraObj.get<Transform>()->position;

  Player& stats = *player.get<Player>();
  Transform& transform = *player.get<Transform>();
  Control& control = *player.get<Control>();
  Movement& movement = *player.get<Movement>();
  auto* physics = engine->getSystem<PhysicsSystem>("physics");
  Input& input = *engine->input;

  // Free camera: the player stands still as a fixed body until the camera follows again.
  if (camera.free) {
    if (!entry.frozen) {
      entry.frozen = true;
      if (entry.body) entry.body->setMassProps(0.0f, btVector3(0.0f, 0.0f, 0.0f));
      std::puts("Player is now frozen");
    }
    return;
  }
  if (entry.frozen) {
    entry.frozen = false;
    if (entry.body) entry.body->setMassProps(entry.mass, btVector3(0.0f, 0.0f, 0.0f));
    std::puts("Player was unfrozen");
  }

  if (movement.cameraAimed) movement.direction = glm::normalize(glm::vec3(camera.front.x, 0.0f, camera.front.z));

  if (input.key(Key::K, PRESS)) {
    stats.health = 0.0f;
    return;
  }

  // Wish direction from the movement axes.
  const glm::vec3 forward = glm::normalize(movement.direction);
  const glm::vec3 right = glm::normalize(glm::cross(forward, kUp));
  glm::vec3 wish = forward * control.vertical + right * control.horizontal;
  const float axes = glm::length(glm::vec2(control.horizontal, control.vertical));
  if (axes > 1.0f) {
    control.horizontal /= axes;
    control.vertical /= axes;
  }
  if (glm::length(wish) > 1.0f) wish = glm::normalize(wish);
  const bool moving = control.horizontal != 0.0f || control.vertical != 0.0f;
  if (entry.body) entry.body->setFriction(moving ? 0.0f : 2.0f);

  // Ground probe and jump.
  const auto now = static_cast<float>(engine->currentTime);
  player::JumpState jump{entry.lastGroundedTime, entry.lastJumpTime, entry.jumped};
  const bool jumps = player::jumpStep(jump, now, input.btn(BTN::B1),
                                      [&] { return physics && entry.body && physics->isGrounded(player); });
  entry.lastGroundedTime = jump.lastGroundedTime;
  entry.lastJumpTime = jump.lastJumpTime;
  entry.jumped = jump.jumped;
  if (jumps) movement.impulse.y = 100.0f;

  // Aim: the point under the screen's centre, frozen while the aim button is held.
  entry.aiming = entry.cameraAiming = input.btn(BTN::B5);
  if (!entry.aiming) {
    entry.aimPoint = cameraPosition + glm::normalize(camera.target - cameraPosition) * 100.0f;
    if (physics) {
      if (std::optional<RayHit> hit = physics->rayCast(cameraPosition, entry.aimPoint, Obj{}, 32, 3)) {
        entry.aimPoint = hit->point;
      }
    }
  }
  if (physics) {
    physics->debugDrawer.drawLine(btVector3(transform.position.x, transform.position.y, transform.position.z),
                                  btVector3(entry.aimPoint.x, entry.aimPoint.y, entry.aimPoint.z),
                                  btVector3(1.0f, 0.0f, 0.0f));
  }

  // Timed pick-up effects.
  if (player::tickBuff(stats.damageFactor, entry.damageBuffActive, entry.damageBuffTime, entry.baseDamageFactor,
                       deltaTime)) {
    playSound("damage_down");
  }
  if (player::tickBuff(stats.speed, entry.speedBuffActive, entry.speedBuffTime, entry.baseSpeed, deltaTime)) {
    playSound("speed_down");
  }

  // Fire.
  const bool trigger = input.btn(BTN::B4) || input.axis("trigger-right") > 0.0f;
  if (player::fireGate(entry.fireCooldown, deltaTime, trigger)) {
    const glm::vec3 muzzle = transform.position + camera.right * 2.0f * player::muzzleSide(entry.shotCount);
    glm::vec3 direction = glm::normalize(entry.aimPoint - muzzle);
    if (!entry.aiming) {
      direction.z += random(-0.01f, 0.01f);
      direction.y += random(-0.01f, 0.01f);
      direction.x += random(-0.01f, 0.01f);
    }
    if (auto* shots = engine->getSystem<BulletSystem>("bullet")) {
      shots->shoot(muzzle, direction, Bullet{100.0f, 12.0f * stats.damageFactor, 3.0f, BULLET_DEFAULT, player});
    }
    playSound("zirirav_fire");
    entry.shotCount += 1;
  }

  // Dash and run speed.
  player::DashState dash{entry.lastDashTime, entry.dashHeld};
  bool dashStarted = false;
  const bool dashInput = input.btn(BTN::B2) || input.axis("trigger-left") > 0.5f;
  const float elapsed = player::dashStep(dash, now, dashInput, moving, dashStarted);
  entry.lastDashTime = dash.lastDashTime;
  entry.dashHeld = dash.dashHeld;
  if (dashStarted) playSound("zirirav_dash");

  camera.followOffset.z = entry.aiming ? 4.0f : 8.0f;
  const player::SpeedResult speed =
      player::speedStep(stats.speed, stats.dashStrength, stats.dashDuration, elapsed, entry.aiming, entry.dashHeld);
  movement.impulse += wish * speed.dashImpulse;
  movement.velocity = glm::vec3(wish.x * speed.speed, movement.velocity.y + wish.y * speed.speed, wish.z * speed.speed);

  // Turn the body towards the way it runs, leaning while dashing.
  const glm::vec3 facing(-wish.x, 0.0f, -wish.z);
  if (glm::length(facing) > 0.0f) entry.facing = facing;
  glm::quat target = glm::quatLookAtRH(glm::normalize(entry.facing), kUp) * xyzw(0.0f, -0.70710677f, 0.0f, 0.70710677f) *
                     xyzw(-0.5f, -0.5f, -0.5f, 0.5f);
  if (entry.dashHeld) target = target * xyzw(0.5372996f, 0.0f, 0.0f, 0.8433914f);
  const float t = std::clamp(static_cast<float>(engine->deltaTime) * 10.0f, 0.0f, 1.0f);
  transform.rotation = glm::slerp(transform.rotation, target, t);

  // Pose the model: the root follows the entity, the torso looks where the camera looks.
  const glm::quat torso = glm::inverse(transform.rotation) * xyzw(0.0f, 0.70710677f, 0.0f, 0.70710677f) *
                          glm::quatLookAtRH(glm::normalize(glm::vec3(forward.x, 0.0f, forward.z)), kUp);
  if (Library* model = engine->assetManager->get<Library>(library.name)) {
    for (Library::Node& node : model->nodes) {
      if (node.name == "root") node.transform = transform;
      if (node.name == "torso") node.transform.rotation = torso;
    }
  }
  if (Animation* animation = player.get<Animation>()) animation->playing = moving;
  if (Skinning* skinning = player.get<Skinning>()) {
    if (Skin* skin = engine->assetManager->get<Skin>(skinning->skin.name)) skin->update();
  }

  // Camera turn towards the aim point and towards the rocket.
  camera.followSmoothing = 10.0f;
  if (entry.cameraAiming) {
    camera.yaw = player::turnHalfway(
        camera.yaw, std::atan2(entry.aimPoint.z - cameraPosition.z, entry.aimPoint.x - cameraPosition.x));
    camera.followSmoothing = 100.0f;
  }
  if (input.btn(BTN::B7) && rocket.manager) {
    if (const Transform* rocketTransform = rocket.get<Transform>()) {
      const glm::vec3 toRocket(rocketTransform->position.x - transform.position.x, 0.0f,
                               rocketTransform->position.z - transform.position.z);
      if (glm::length(toRocket) > 0.0f) {
        const glm::vec3 d = glm::normalize(toRocket);
        camera.yaw = player::turnHalfway(camera.yaw, std::atan2(d.z, d.x));
      }
    }
  }

  // Field of view widens with speed.
  const float wanted = player::wantedFov(movement.impulse, movement.velocity);
  if (camera.fov != wanted) {
    camera.fov = player::nextFov(camera.fov, wanted);
    camera.projectionDirty = true;
  }

  // Win: the kill target met and the rocket touched.
  if (kills && killTarget && *killTarget <= *kills && rocket.manager && physics && entry.body) {
    btRigidBody* rocketBody = physics->getBody(rocket);
    if (rocketBody && physics->checkCollision(entry.body, rocketBody)) {
      // Wins happen in the play scene, an ActiveScene (Scene has no virtual table to ask).
      static_cast<ActiveScene*>(engine->scene)->trigger = "player_won";
    }
  }
}

void PlayerController::damage(Obj player, glm::vec3 direction, float amount) {
  PlayerControllerCache& entry = cache.at(player.id);
  if (entry.frozen) return;
  Player* stats = player.get<Player>();
  player.get<Movement>()->impulse += direction * 250.0f;
  stats->health -= amount;
  if (player::lowHealthWarning(entry.lowHealth, stats->health)) playSound("zirirav_hurt");
  playSound("zirirav_hit");
  updateHealthbar(player, stats);
}

void PlayerController::heal(Obj player, float amount) {
  PlayerControllerCache& entry = cache.at(player.id);
  if (entry.frozen) return;
  Player* stats = player.get<Player>();
  stats->health = player::healedHealth(stats->health, amount, stats->maxHealth);
  if (player::lowHealthRelief(entry.lowHealth, stats->health)) playSound("zirirav_life_up");
  playSound("healing");
  updateHealthbar(player, stats);
}

void PlayerController::buffDamage(Obj player, float factor, float seconds) {
  PlayerControllerCache& entry = cache.at(player.id);
  if (entry.frozen) return;
  player::applyBuff(player.get<Player>()->damageFactor, entry.damageBuffActive, entry.damageBuffTime, factor, seconds);
  playSound("damage_up");
}

void PlayerController::buffMovementSpeed(Obj player, float factor, float seconds) {
  PlayerControllerCache& entry = cache.at(player.id);
  if (entry.frozen) return;
  player::applyBuff(player.get<Player>()->speed, entry.speedBuffActive, entry.speedBuffTime, factor, seconds);
  playSound("speed_up");
}

void PlayerController::updateHealthbar(Obj player, Player const* stats) {
  auto it = healthbars.find(player.id);
  if (it == healthbars.end()) return;
  Healthbar& display = it->second;
  // A record whose entities are gone (a finished game's) changes nothing.
  if (display.bar.manager) {
    if (Transform* bar = display.bar.get<Transform>()) bar->scale.x = player::healthbarWidth(stats->health, stats->maxHealth);
  }
  if (display.text.manager) {
    if (UIElement* text = display.text.get<UIElement>()) {
      if (auto* content = std::get_if<UIElement::Text>(&text->content)) {
        content->text = player::healthText(stats->health, stats->maxHealth);
      }
    }
  }
}

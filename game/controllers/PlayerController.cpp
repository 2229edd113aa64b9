/*
 * Plays one player's frame as a chain of steps over a shared Frame, with the rules in namespace
 * player working out the numbers and the steps applying them to components, body, camera and
 * sound. The order matters: steer fills in the wish that run and turnBody use, aim sets the point
 * fire shoots at, and widenView reads the impulse and velocity run has written. What outlasts a
 * frame sits in the cache entry made by enter. Damage, heals and buffs arrive between updates and
 * change that same entry and the Player stats, and tickBuffs later takes the buffs away again.
 */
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
  // Without an audio system the request is dropped, so game logic can ask for a sound
  // unconditionally.
  if (auto* audio = audioSystem.get(*engine)) audio->playSound(id);
}

// The entry records speed and damage factor as they stand at this moment, and tickBuffs later
// restores exactly these values. The player must therefore enter with its unbuffed stats. Without
// a physics body the entry is still made, with a null body that the steps test for.
std::optional<PlayerControllerCache> PlayerController::enter(Obj player) {
  library = engine->assetManager->load<Library>("ZiriravLib", "assets/meshes/zirirav.glb");
  const Player* stats = player.get<Player>();
  PlayerControllerCache entry;
  if (auto* physics = physicsSystem.get(*engine)) entry.body = physics->getBody(player);
  if (btRigidBody* body = entry.body) {
    // Bullet puts resting bodies to sleep; this keeps the player simulated even after it has stood
    // still for a while.
    body->setActivationState(DISABLE_DEACTIVATION);
    body->setFriction(0.0f);
    // Contacts must not spin or topple the body, because its turning is done by turnBody, which
    // writes the rotation itself.
    body->setAngularFactor(btVector3(0.0f, 0.0f, 0.0f));
    body->setDamping(0.0f, 0.0f);
    body->setGravity(btVector3(0.0f, -19.62f, 0.0f));
    // Bullet stores the inverse mass, with 0 for a static body, hence the guard against dividing
    // by it. An inverse of 0.5 is kept as mass 2, which followFreeCamera needs to undo a freeze.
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

// What the steps of one update share: the player, its cache and components, the camera, the
// neighbours, the clock, and what the steps before have worked out.
struct PlayerController::Frame {
  Obj player;
  // The references reach into the cache and the player's components, so a Frame is built anew in
  // each update and must not be kept beyond it.
  PlayerControllerCache& entry;
  Player& stats;
  Transform& transform;
  Control& control;
  Movement& movement;
  CameraComp& camera;
  glm::vec3 cameraPosition;
  PhysicsSystem* physics;
  Input& input;
  float now;        // engine time
  float deltaTime;  // the frame time handed to update
  // From the wish step.
  glm::vec3 forward{0.0f};
  glm::vec3 wish{0.0f};
  bool moving = false;
};

void PlayerController::update(std::vector<Obj> objs, float deltaTime) {
  if (objs.empty()) return;
  Obj player = objs.front();
  if (!player.get<CameraTarget>()) return;
  PlayerControllerCache& entry = cache.at(player.id);

  std::vector<Obj> cameras = engine->scene->query<CameraComp>();
  if (cameras.empty()) return;
  Obj cameraObj = cameras.front();
  Frame frame{player,
              entry,
              *player.get<Player>(),
              *player.get<Transform>(),
              *player.get<Control>(),
              *player.get<Movement>(),
              *cameraObj.get<CameraComp>(),
              cameraObj.get<Transform>()->position,
              physicsSystem.get(*engine),
              *engine->input,
              static_cast<float>(engine->currentTime),
              deltaTime};

  // Nothing below runs while the camera is free, so the fire cooldown and the buff times stand
  // still. The jump and dash windows compare engine times instead and are not held back by this
  // return.
  if (followFreeCamera(frame)) return;
  if (frame.movement.cameraAimed) {
    // Dropping the y part keeps running level however far the camera looks up or down. When the
    // camera does not set the aim, the direction already in Movement stays.
    frame.movement.direction = glm::normalize(glm::vec3(frame.camera.front.x, 0.0f, frame.camera.front.z));
  }
  // Only empties the health and ends this update; removing the player is left to whoever watches
  // the health.
  if (frame.input.key(Key::K, PRESS)) {
    frame.stats.health = 0.0f;
    return;
  }
  steer(frame);
  jump(frame);
  aim(frame);
  // Runs before fire and run, so a buff that ends in this frame no longer counts for this frame's
  // shot or speed.
  tickBuffs(frame);
  fire(frame);
  run(frame);
  turnBody(frame);
  pose(frame);
  turnCamera(frame);
  widenView(frame);
  checkWin(frame);
}

// Acts only on the change between free and following camera: the frozen flag makes the mass switch
// and the message happen once per change, while the return value holds for the whole time.
bool PlayerController::followFreeCamera(Frame& f) {
  PlayerControllerCache& entry = f.entry;
  // Free camera: the player stands still as a fixed body until the camera follows again.
  if (f.camera.free) {
    if (!entry.frozen) {
      entry.frozen = true;
      // Bullet treats a body of mass 0 as static, so neither gravity nor contacts move it.
      if (entry.body) entry.body->setMassProps(0.0f, btVector3(0.0f, 0.0f, 0.0f));
      std::puts("Player is now frozen");
    }
    return true;
  }
  if (entry.frozen) {
    entry.frozen = false;
    // A zero inertia vector means no response to torque in Bullet, which agrees with the angular
    // factor set in enter.
    if (entry.body) entry.body->setMassProps(entry.mass, btVector3(0.0f, 0.0f, 0.0f));
    std::puts("Player was unfrozen");
  }
  return false;
}

void PlayerController::steer(Frame& f) {
  // Wish direction from the movement axes.
  Control& control = f.control;
  f.forward = glm::normalize(f.movement.direction);
  // Forward cross up gives the right-hand side: (0, 0, -1) with up (0, 1, 0) yields (1, 0, 0).
  const glm::vec3 right = glm::normalize(glm::cross(f.forward, kUp));
  f.wish = f.forward * control.vertical + right * control.horizontal;
  const float axes = glm::length(glm::vec2(control.horizontal, control.vertical));
  // Keeps diagonals from being faster: axes (1, 1) have length 1.41 and become 0.71 each. Shorter
  // input is left alone, so a half-pushed stick still means half speed. The wish was built from
  // the unscaled axes and is limited separately below.
  if (axes > 1.0f) {
    control.horizontal /= axes;
    control.vertical /= axes;
  }
  if (glm::length(f.wish) > 1.0f) f.wish = glm::normalize(f.wish);
  f.moving = control.horizontal != 0.0f || control.vertical != 0.0f;
  // No friction while running, so contacts do not brake the velocity that run sets; high friction
  // when standing, so the body does not slide on.
  if (f.entry.body) f.entry.body->setFriction(f.moving ? 0.0f : 2.0f);
}

void PlayerController::jump(Frame& f) {
  // Ground probe and jump.
  const bool jumps = player::jumpStep(f.entry, f.now, f.input.btn(BTN::B1), [&] {
    return f.physics && f.entry.body && f.physics->isGrounded(f.player);
  });
  // Set rather than added, so leftover vertical impulse neither strengthens nor weakens a jump.
  if (jumps) f.movement.impulse.y = 100.0f;
}

void PlayerController::aim(Frame& f) {
  // Aim: the point under the screen's centre, frozen while the aim button is held.
  PlayerControllerCache& entry = f.entry;
  entry.aiming = entry.cameraAiming = f.input.btn(BTN::B5);
  // The point has to stay put while aiming because turnCamera turns the view towards it;
  // recomputed from the view, it would shift with each turn.
  if (!entry.aiming) {
    // This far point is both the end of the ray and the answer when the ray meets nothing.
    entry.aimPoint = f.cameraPosition + glm::normalize(f.camera.target - f.cameraPosition) * 100.0f;
    if (f.physics) {
      if (std::optional<RayHit> hit = f.physics->rayCast(f.cameraPosition, entry.aimPoint, Obj{}, 32, 3)) {
        entry.aimPoint = hit->point;
      }
    }
  }
  if (f.physics) {
    const glm::vec3& from = f.transform.position;
    f.physics->debugDrawer.drawLine(btVector3(from.x, from.y, from.z),
                                    btVector3(entry.aimPoint.x, entry.aimPoint.y, entry.aimPoint.z),
                                    btVector3(1.0f, 0.0f, 0.0f));
  }
}

void PlayerController::tickBuffs(Frame& f) {
  // Timed pick-up effects.
  PlayerControllerCache& entry = f.entry;
  // The base value is written back instead of dividing the factor out, so no rounding error builds
  // up. With 0.01 s left and a frame of 0.016 s the time stops at 0, the value returns and the
  // sound plays once, as the active flag is cleared.
  if (player::tickBuff(f.stats.damageFactor, entry.damageBuffActive, entry.damageBuffTime, entry.baseDamageFactor,
                       f.deltaTime)) {
    playSound("damage_down");
  }
  if (player::tickBuff(f.stats.speed, entry.speedBuffActive, entry.speedBuffTime, entry.baseSpeed, f.deltaTime)) {
    playSound("speed_down");
  }
}

void PlayerController::fire(Frame& f) {
  PlayerControllerCache& entry = f.entry;
  const bool trigger = f.input.btn(BTN::B4) || f.input.axis("trigger-right") > 0.0f;
  // Must be called every frame, trigger or not, because the cooldown falls inside it. At 0.016 s
  // per frame a held trigger fires again on the seventh frame, when 0.1 has dropped to -0.012.
  if (!player::fireGate(entry.fireCooldown, f.deltaTime, trigger)) return;
  const glm::vec3 muzzle = f.transform.position + f.camera.right * 2.0f * player::muzzleSide(entry.shotCount);
  // Aimed from the muzzle and not along the view, so shots from either side meet at the aim point.
  glm::vec3 direction = glm::normalize(entry.aimPoint - muzzle);
  if (!entry.aiming) {
    direction.z += random(-0.01f, 0.01f);
    direction.y += random(-0.01f, 0.01f);
    direction.x += random(-0.01f, 0.01f);
  }
  if (auto* shots = bulletSystem.get(*engine)) {
    // The damage is fixed at the moment of firing: a factor of 1.5 gives 18, even if the buff ends
    // while the bullet flies.
    shots->shoot(muzzle, direction, Bullet{100.0f, 12.0f * f.stats.damageFactor, 3.0f, BULLET_DEFAULT, f.player});
  }
  playSound("zirirav_fire");
  entry.shotCount += 1;
}

void PlayerController::run(Frame& f) {
  // Dash and run speed.
  PlayerControllerCache& entry = f.entry;
  bool dashStarted = false;
  const bool dashInput = f.input.btn(BTN::B2) || f.input.axis("trigger-left") > 0.5f;
  const float elapsed = player::dashStep(entry, f.now, dashInput, f.moving, dashStarted);
  if (dashStarted) playSound("zirirav_dash");

  f.camera.followOffset.z = entry.aiming ? 4.0f : 8.0f;
  // Must follow dashStep, which clears dashHeld on release; during the dash this call sets it
  // again, so a dash runs its full duration after a short tap. With strength 30, duration 0.5 and
  // 0.1 s elapsed, the impulse factor is 0.4 / 0.5 x 30 = 24.
  const player::SpeedResult speed = player::speedStep(f.stats.speed, f.stats.dashStrength, f.stats.dashDuration,
                                                      elapsed, entry.aiming, entry.dashHeld);
  Movement& movement = f.movement;
  const glm::vec3& wish = f.wish;
  movement.impulse += wish * speed.dashImpulse;
  // Horizontal velocity is replaced each frame while the vertical part is kept and added to.
  // Knock-back and dashes survive this because they go through impulse.
  movement.velocity = glm::vec3(wish.x * speed.speed, movement.velocity.y + wish.y * speed.speed, wish.z * speed.speed);
}

void PlayerController::turnBody(Frame& f) {
  // Turn the body towards the way it runs, leaning while dashing.
  PlayerControllerCache& entry = f.entry;
  const glm::vec3 facing(-f.wish.x, 0.0f, -f.wish.z);
  // Without input there is no direction to normalise, so the last facing stays and the robot keeps
  // looking the way it ran.
  if (glm::length(facing) > 0.0f) entry.facing = facing;
  // The rightmost factor applies first: the two fixed turns act on the model's own axes before the
  // look rotation. Changing the order would turn it about other axes.
  glm::quat target = glm::quatLookAtRH(glm::normalize(entry.facing), kUp) * xyzw(0.0f, -0.70710677f, 0.0f, 0.70710677f) *
                     xyzw(-0.5f, -0.5f, -0.5f, 0.5f);
  // A turn of 65 degrees about the model's own x axis. It lasts as long as dashHeld, so also after
  // the dash while the button stays down.
  if (entry.dashHeld) target = target * xyzw(0.5372996f, 0.0f, 0.0f, 0.8433914f);
  // At 0.016 s this covers 16% of the remaining turn per frame; from 0.1 s on the clamp makes it a
  // full turn, where slerp would otherwise overshoot.
  const float t = std::clamp(static_cast<float>(engine->deltaTime) * 10.0f, 0.0f, 1.0f);
  f.transform.rotation = glm::slerp(f.transform.rotation, target, t);
}

void PlayerController::pose(Frame& f) { poseModel(f.player, f.transform, f.forward, f.moving); }

void PlayerController::poseModel(Obj player, const Transform& transform, glm::vec3 forward, bool moving) {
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
}

void PlayerController::poseBeforeFirstUpdate() {
  std::vector<Obj> players = collect(engine->scene);
  // Has to come before the cache lookup, since this is what enters a player that is not cached
  // yet.
  syncObjs(players);
  if (players.empty() || !cache.contains(players.front().id)) return;
  Obj player = players.front();
  poseModel(player, *player.get<Transform>(), player.get<Movement>()->direction, false);
}

void PlayerController::turnCamera(Frame& f) {
  // Camera turn towards the aim point and towards the rocket.
  CameraComp& camera = f.camera;
  const glm::vec3& cameraPosition = f.cameraPosition;
  // Reset every frame, because aiming raises it below and nothing else here brings it back.
  camera.followSmoothing = 10.0f;
  if (f.entry.cameraAiming) {
    // Each frame halves the remaining angle, the short way round: from yaw 3.0 towards -3.0 the
    // wrapped difference is 0.28, so the yaw becomes 3.14 instead of swinging back through 0.
    camera.yaw = player::turnHalfway(
        camera.yaw, std::atan2(f.entry.aimPoint.z - cameraPosition.z, f.entry.aimPoint.x - cameraPosition.x));
    camera.followSmoothing = 100.0f;
  }
  if (!f.input.btn(BTN::B7) || !rocket.manager) return;
  if (const Transform* rocketTransform = rocket.get<Transform>()) {
    const glm::vec3 toRocket(rocketTransform->position.x - f.transform.position.x, 0.0f,
                             rocketTransform->position.z - f.transform.position.z);
    // Directly above or below the rocket there is no horizontal direction, so the yaw is left as
    // it is.
    if (glm::length(toRocket) > 0.0f) {
      const glm::vec3 d = glm::normalize(toRocket);
      camera.yaw = player::turnHalfway(camera.yaw, std::atan2(d.z, d.x));
    }
  }
}

void PlayerController::widenView(Frame& f) {
  // Field of view widens with speed.
  const float wanted = player::wantedFov(f.movement.impulse, f.movement.velocity);
  if (f.camera.fov != wanted) {
    f.camera.fov = player::nextFov(f.camera.fov, wanted);
    f.camera.projectionDirty = true;
  }
}

void PlayerController::checkWin(Frame& f) {
  // Win: the kill target met and the rocket touched.
  PhysicsSystem* physics = f.physics;
  // The pointers are tested before they are read. Reaching the target exactly is enough: 10 kills
  // for a target of 10 pass.
  if (!kills || !killTarget || *killTarget > *kills || !rocket.manager || !physics || !f.entry.body) return;
  btRigidBody* rocketBody = physics->getBody(rocket);
  if (rocketBody && physics->checkCollision(f.entry.body, rocketBody)) {
    // Wins happen in the play scene, an ActiveScene (Scene has no virtual table to ask).
    static_cast<ActiveScene*>(engine->scene)->trigger = "player_won";
  }
}

void PlayerController::damage(Obj player, glm::vec3 direction, float amount) {
  PlayerControllerCache& entry = cache.at(player.id);
  if (entry.frozen) return;
  Player* stats = player.get<Player>();
  // The push depends on the direction's length and not on the amount of damage: a unit vector adds
  // 250.
  player.get<Movement>()->impulse += direction * 250.0f;
  stats->health -= amount;
  // Checked after the loss: falling from 25 to 15 sounds the warning once, and further hits leave
  // it silent until a heal lifts the health above 20.
  if (player::lowHealthWarning(entry.lowHealth, stats->health)) playSound("zirirav_hurt");
  playSound("zirirav_hit");
  updateHealthbar(player, stats);
}

void PlayerController::heal(Obj player, float amount) {
  PlayerControllerCache& entry = cache.at(player.id);
  if (entry.frozen) return;
  Player* stats = player.get<Player>();
  // Capped at the maximum: 90 plus 25 with a maximum of 100 gives 100.
  stats->health = player::healedHealth(stats->health, amount, stats->maxHealth);
  if (player::lowHealthRelief(entry.lowHealth, stats->health)) playSound("zirirav_life_up");
  playSound("healing");
  updateHealthbar(player, stats);
}

void PlayerController::buffDamage(Obj player, float factor, float seconds) {
  PlayerControllerCache& entry = cache.at(player.id);
  if (entry.frozen) return;
  // A second pick-up during the buff only extends it: with 5 s left, another 10 s makes 15 s, and
  // its factor is ignored. So factors never stack.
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
    // The bar follows the exact ratio while the text drops fractions: 45.5 of 100 gives a width of
    // 136.5 and the text "45/100".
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

#include "game/controllers/DidozodiController.h"

#include <cstdlib>

#include <glm/gtc/quaternion.hpp>

#include "engine/runtime/Engine.h"
#include "engine/systems/audio/AudioSystem.h"
#include "engine/systems/physics/PhysicsSystem.h"
#include "game/controllers/DidozodiRules.h"
#include "game/controllers/PlayerController.h"

namespace {

constexpr glm::vec3 kUp(0.0f, 1.0f, 0.0f);

// Gives the body, its interpolation start and its motion state the rotation, keeping each
// one's position.
void turnInPlace(btRigidBody& body, const glm::quat& rotation) {
  const btQuaternion turn(rotation.x, rotation.y, rotation.z, rotation.w);
  btTransform pose = body.getWorldTransform();
  pose.setRotation(turn);
  body.setWorldTransform(pose);
  btTransform from = body.getInterpolationWorldTransform();
  from.setRotation(turn);
  body.setInterpolationWorldTransform(from);
  if (btMotionState* motion = body.getMotionState()) {
    btTransform shown;
    motion->getWorldTransform(shown);
    shown.setRotation(turn);
    motion->setWorldTransform(shown);
  }
}

}  // namespace

std::optional<DidozodiControllerCache> DidozodiController::enter(Obj boss) {
  DidozodiControllerCache entry;
  if (auto* physics = physicsSystem.get(*engine)) entry.body = physics->getBody(boss);
  entry.touchCooldown = 0.0f;
  entry.voiceTimer = didozodi::kVoicePause;
  return entry;
}

void DidozodiController::update(std::vector<Obj> objs, float deltaTime) {
  auto* physics = physicsSystem.get(*engine);
  auto* audio = audioSystem.get(*engine);
  for (Obj& boss : objs) {
    Transform* transform = boss.get<Transform>();
    Enemy* stats = boss.get<Enemy>();
    Movement* movement = boss.get<Movement>();
    DidozodiControllerCache& entry = cache.at(boss.id);

    // Fallen off the world: back up above the same point. The body is moved and stopped
    // itself, since the physics step writes the body's pose over the Transform.
    if (transform->position.y < didozodi::kFallLimit) {
      transform->position.y = didozodi::kReappearHeight;
      if (physics && entry.body) {
        physics->syncTransformToPhysics(transform, entry.body);
        entry.body->setLinearVelocity(btVector3(0.0f, 0.0f, 0.0f));
        entry.body->setAngularVelocity(btVector3(0.0f, 0.0f, 0.0f));
        entry.body->activate(true);
      }
      if (movement) movement->velocity = glm::vec3(0.0f);
    }

    const Transform* target = stats->target.manager ? stats->target.get<Transform>() : nullptr;
    if (!target || !movement) continue;
    const glm::vec3 d = target->position - transform->position;

    if (didozodi::mayChase(entry.touchCooldown)) {
      movement->velocity = d * stats->speedFactor * deltaTime;
      transform->rotation = glm::quatLookAtRH(glm::normalize(d), kUp);
      // The boss rolls, so physics writes the body's turn back: turn the body as well, in
      // place. The Transform holds the interpolated pose, up to a physics step behind the
      // body: written back as a position it would hold the boss back by a share of its
      // speed that depends on the frame time.
      if (entry.body) turnInPlace(*entry.body, transform->rotation);

      btRigidBody* targetBody = physics ? physics->getBody(stats->target) : nullptr;
      if (physics && entry.body && targetBody && physics->checkCollision(entry.body, targetBody)) {
        if (audio) audio->playSound("drone_explosion");
        if (auto* player = playerController.get(*engine)) {
          const glm::vec3 flat(d.x, 0.0f, d.z);
          player->damage(stats->target, 10.0f * (glm::length(flat) > 0.0f ? glm::normalize(flat) : flat),
                         stats->damage);
        }
        entry.touchCooldown = didozodi::kTouchCooldown;
      }
    } else if (glm::length(d) > didozodi::kStopRange && entry.body) {
      // Recovering out of reach: the enemy controller's stop (a wish of zero) is not steered
      // by physics, so stop the body itself; it keeps falling.
      entry.body->setLinearVelocity(btVector3(0.0f, entry.body->getLinearVelocity().y(), 0.0f));
    }

    if (didozodi::maySpeak(entry.voiceTimer, glm::length(d)) && !voiceWords.empty()) {
      const std::string& word = voiceWords[static_cast<size_t>(std::rand()) % voiceWords.size()];
      if (audio) {
        audio->setSound("didozodi_attack", didozodi::voiceFile(word));
        audio->playSound("didozodi_attack");
      }
      entry.voiceTimer += didozodi::kVoicePause;
    }

    entry.touchCooldown = didozodi::tick(entry.touchCooldown, deltaTime);
    entry.voiceTimer = didozodi::tick(entry.voiceTimer, deltaTime);
  }
}

/*
 * Runs what enemies have in common, plus the flight of drones. enter prepares the body, the target
 * and a health bar entity, and keeps body and bar in the cache entry that update and damage look
 * up by the enemy's id. update moves things each frame and ends a drone that rams its target,
 * whereas damage is called for a projectile hit and is the path that gives drops and score. Both
 * paths kill the bar together with its enemy, since the bar is an entity of its own.
 */
#include "game/controllers/EnemyController.h"

#include <cstdlib>
#include <random>

#include <glm/gtc/quaternion.hpp>

#include "engine/assets/AssetManager.h"
#include "engine/assets/Mesh.h"
#include "engine/runtime/Engine.h"
#include "engine/runtime/Scene.h"
#include "engine/systems/Components.h"
#include "engine/systems/audio/AudioSystem.h"
#include "engine/systems/physics/PhysicsSystem.h"
#include "engine/systems/ui/UISystem.h"
#include "game/controllers/EnemyRules.h"
#include "game/controllers/PlayerController.h"
#include "game/systems/BulletSystem.h"
#include "game/systems/ItemSystem.h"

namespace {

constexpr glm::vec3 kUp(0.0f, 1.0f, 0.0f);

}  // namespace

// Without an audio system the call does nothing, so the game logic around it runs on unchanged.
void EnemyController::playSound(const char* id) {
  if (auto* audio = audioSystem.get(*engine)) audio->playSound(id);
}

void EnemyController::draw(Context* /*context*/, std::vector<Obj> /*objs*/, RenderPassStage /*stage*/) {}

std::optional<EnemyControllerCache> EnemyController::enter(Obj enemy) {
  EnemyControllerCache entry;
  if (auto* physics = physicsSystem.get(*engine)) entry.body = physics->getBody(enemy);
  Enemy* stats = enemy.get<Enemy>();
  if (btRigidBody* body = entry.body) {
    // Turning is locked for every kind first; the boss gets it back three lines below, so this
    // order matters.
    body->setAngularFactor(btVector3(0.0f, 0.0f, 0.0f));
    if (stats->type == 0) body->setGravity(btVector3(0.0f, 0.0f, 0.0f));
    if (stats->type == 1) body->setFriction(2.0f);
    if (stats->type == 2) body->setAngularFactor(btVector3(1.0f, 1.0f, 1.0f));
  }
  // An empty handle has no manager. If no player exists yet, the target stays empty and update
  // skips the movement of this enemy.
  if (!stats->target.manager) {
    std::vector<Obj> players = engine->scene->query<Player>();
    if (!players.empty()) stats->target = players.front();
  }

  AssetHandle<Mesh> mesh = engine->assetManager->load<Mesh>("HealthbarMesh");
  entry.healthbar = engine->scene->spawn(enemy.name + ">healthbar");
  entry.healthbar.add(Transform{});
  // The quaternion (w first) is a quarter turn about x, as 0.7071 is the cosine and sine of 45
  // degrees. The final false keeps the bar hidden until damage shows it.
  entry.healthbar.add(StaticMesh{mesh,
                                 Transform{glm::vec3(0.0f), glm::quat(0.70710677f, 0.70710677f, 0.0f, 0.0f),
                                           glm::vec3(1.5f, 1.0f, 0.3f)},
                                 false});
  return entry;
}

void EnemyController::update(std::vector<Obj> objs, float /*deltaTime*/) {
  std::vector<Obj> cameras = engine->scene->query<CameraComp>();
  const Transform* camera = cameras.empty() ? nullptr : cameras.front().get<Transform>();
  auto* physics = physicsSystem.get(*engine);

  for (Obj& enemy : objs) {
    Enemy* stats = enemy.get<Enemy>();
    Movement* movement = enemy.get<Movement>();
    Transform* transform = enemy.get<Transform>();
    EnemyControllerCache& entry = cache.at(enemy.id);
    const Transform* target = stats->target.manager ? stats->target.get<Transform>() : nullptr;

    // Unhurt enemies are skipped, as their bar is still hidden.
    if (stats->health != stats->maxHealth) {
      if (Transform* bar = entry.healthbar.get<Transform>()) {
        const float height = stats->type == 1 ? 4.0f : stats->type == 2 ? 15.0f : 2.0f;
        bar->position = transform->position + glm::vec3(0.0f, height, 0.0f);
        if (camera) bar->rotation = glm::quatLookAtRH(glm::normalize(camera->position - bar->position), kUp);
        // With 30 of 40 health the share is 0.75: the bar's x scale becomes 0.75, or 7.5 for the
        // boss, so it shrinks in width only.
        const float share = stats->health / stats->maxHealth;
        bar->scale = stats->type == 2 ? glm::vec3(10.0f * share, 10.0f, 10.0f) : glm::vec3(share, 1.0f, 1.0f);
      }
    }
    if (!target) continue;

    const glm::vec3 d = target->position - transform->position;
    // Exactly 50 still counts as in range. Beyond it the loop goes on to the next enemy before any
    // steering or touch test.
    if (glm::length(d) > 50.0f) {
      if (movement) {
        movement->velocity = glm::vec3(0.0f);
        // Physics does not steer towards a wish of zero and drones are undamped: stop the
        // drone's body itself, or it drifts on for ever. (The boss controller does the same
        // for a boss it is not steering.)
        if (entry.body && stats->type == 0) entry.body->setLinearVelocity(btVector3(0.0f, 0.0f, 0.0f));
      }
      continue;
    }
    // Turrets and the boss take part only in the bar and the range stop; their own controllers do
    // the rest.
    if (stats->type != 0 || !movement) continue;

    // The wanted speed grows with distance: an offset of (10, 0, 0) and a factor of 0.5 give (5,
    // 1, 0). The facing below uses d without the lift, so the drone looks at the target itself.
    movement->velocity = (d + glm::vec3(0.0f, 2.0f, 0.0f)) * stats->speedFactor;
    transform->rotation = glm::quatLookAtRH(glm::normalize(d), kUp);

    btRigidBody* targetBody = physics ? physics->getBody(stats->target) : nullptr;
    // Without a physics system targetBody is null, so the condition is decided before physics is
    // dereferenced.
    if (!entry.body || !targetBody || !physics->checkCollision(entry.body, targetBody)) continue;
    playSound("drone_explosion");
    if (auto* player = playerController.get(*engine)) {
      // The push is horizontal with length 2: d = (3, -1, 4) gives (1.2, 0, 1.6). A drone straight
      // above or below has a flat vector of zero, which cannot be normalized and is passed on as
      // it is.
      const glm::vec3 flat(d.x, 0.0f, d.z);
      player->damage(stats->target, 2.0f * (glm::length(flat) > 0.0f ? glm::normalize(flat) : flat), stats->damage);
    }
    Obj bar = entry.healthbar;
    engine->scene->kill(bar);
    engine->scene->kill(enemy);
  }
}

void EnemyController::damage(Obj bullet, Obj enemy) {
  const Bullet* shot = bullet.get<Bullet>();
  Enemy* stats = enemy.get<Enemy>();
  EnemyControllerCache& entry = cache.at(enemy.id);
  const glm::vec3 position = enemy.get<Transform>()->position;

  stats->health -= shot->damage;
  if (StaticMesh* bar = entry.healthbar.get<StaticMesh>()) bar->visible = true;
  // Health of exactly 0 is already death; everything below runs only for the killing hit.
  if (stats->health > 0.0f) return;

  auto* items = itemSystem.get(*engine);
  // A draw of 119 leaves 19 and drops, 120 leaves 20 and does not. The kind is drawn only after a
  // success.
  if (enemies::dropsItem(std::rand())) {
    const ItemType kind = enemies::dropKind(std::rand());
    if (items) items->createItem(kind, position);
  }
  switch (stats->type) {
    case 0:
      playSound("drone_death");
      break;
    case 1:
      playSound("turret_death");
      break;
    case 2: {
      playSound("didozodi_left");
      std::random_device device("default");
      std::mt19937 generator(device());
      // Five positions with three kinds each make fifteen pick-ups, on top of the possible random
      // drop above.
      for (const glm::vec3& at : enemies::bossBatches(generator, position)) {
        for (ItemType kind : enemies::kBossBatch) {
          if (items) items->createItem(kind, at);
        }
      }
      break;
    }
    default:
      break;
  }

  Obj bar = entry.healthbar;
  engine->scene->kill(bar);
  engine->scene->kill(enemy);
  // Raised before the text is written, so the display includes this kill.
  if (kills) *kills += 1;

  // The score handle is empty until it has been set from outside; kills are counted all the same.
  if (score.manager && kills && killTarget) {
    if (UIElement* element = score.get<UIElement>()) {
      if (auto* text = std::get_if<UIElement::Text>(&element->content)) {
        // With a target of 50, the 50th kill still reads "50 / 50" and the 51st switches to "50 +
        // 1".
        text->text = enemies::scoreText(*kills, *killTarget);
      }
    }
  }
}

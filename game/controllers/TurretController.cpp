/*
 * Runs turrets that watch a target, charge a visible laser and shoot. Each turret gets two
 * companion entities, a head and a laser, which enter spawns and the cache entry holds. update
 * moves the head, tests range and line of sight, and passes the result with the timers to
 * turrets::step, whose answer decides whether the laser shows and a bullet leaves. damage must be
 * called before the hit is taken off the turret's health, because it works out for itself whether
 * the hit kills and then removes the companions.
 */
#include "game/controllers/TurretController.h"

#include <glm/gtc/quaternion.hpp>

#include "engine/assets/AssetManager.h"
#include "engine/assets/Library.h"
#include "engine/assets/Material.h"
#include "engine/assets/Mesh.h"
#include "engine/runtime/Engine.h"
#include "engine/runtime/Scene.h"
#include "engine/systems/Components.h"
#include "engine/systems/audio/AudioSystem.h"
#include "engine/systems/physics/PhysicsSystem.h"
#include "game/controllers/TurretRules.h"
#include "game/systems/BulletSystem.h"

namespace {

constexpr glm::vec3 kUp(0.0f, 1.0f, 0.0f);

btVector3 toBt(glm::vec3 v) { return btVector3(v.x, v.y, v.z); }

}  // namespace

void TurretController::draw(Context* /*context*/, std::vector<Obj> /*objs*/, RenderPassStage /*stage*/) {}

std::optional<TurretControllerCache> TurretController::enter(Obj turret) {
  TurretControllerCache entry;
  if (auto* physics = physicsSystem.get(*engine)) entry.body = physics->getBody(turret);
  if (btRigidBody* body = entry.body) {
    body->setFriction(3.0f);
    // Hits may push the turret but not tip it over; damage relies on this when it applies an
    // impulse off centre.
    body->setAngularFactor(btVector3(0.0f, 0.0f, 0.0f));
  }
  Enemy* stats = turret.get<Enemy>();
  const Turret* timers = turret.get<Turret>();
  // A target set beforehand is kept. If there is no player yet the target stays empty, and update
  // passes the turret over until something sets one.
  if (!stats->target.manager) {
    std::vector<Obj> players = engine->scene->query<Player>();
    if (!players.empty()) stats->target = players.front();
  }

  AssetManager& assets = *engine->assetManager;
  AssetHandle<Library> library = assets.load<Library>("assets", "assets/meshes/assets.glb");
  AssetHandle<Mesh> headMesh;
  AssetHandle<Mesh> laserMesh;
  if (library.manager) {
    headMesh = assets.load<Mesh>("Turret_head", library, "Turret_head");
    laserMesh = assets.load<Mesh>("Turret_laser", library, "Turret_laser");
  }
  AssetHandle<Material> headMaterial =
      assets.load<Material>("TurretHeadMat", MaterialProperties{glm::vec4(1.0f), 1.0f, 0.0f, {}, {}, {}});
  AssetHandle<Material> laserMaterial = assets.load<Material>(
      "TurretLaserMat", MaterialProperties{glm::vec4(1.0f, 0.0f, 0.0f, 1.0f), 1.0f, 0.0f, {}, {}, {}});
  // The mesh is looked up by name and may be missing, for instance when the library did not load.
  // Turrets share these names, so each one entering assigns the same materials again.
  if (Mesh* mesh = assets.get<Mesh>("Turret_head")) mesh->material = headMaterial;
  if (Mesh* mesh = assets.get<Mesh>("Turret_laser")) mesh->material = laserMaterial;

  entry.head = engine->scene->spawn(turret.name + ">head");
  entry.head.add(StaticMesh{headMesh, Transform{}, true});
  entry.head.add(*turret.get<Transform>());
  entry.laser = engine->scene->spawn(turret.name + ">laser");
  entry.laser.add(StaticMesh{laserMesh, Transform{}, false});
  // The laser entity stays at the identity transform, which lets update write world coordinates
  // straight into the mesh's local transform.
  entry.laser.add(Transform{});

  entry.idleTimer = turrets::startIdle(turret.id, *timers);
  entry.chargeTimer = timers->chargeTime;
  return entry;
}

void TurretController::update(std::vector<Obj> objs, float deltaTime) {
  auto* physics = physicsSystem.get(*engine);
  const auto now = static_cast<float>(engine->currentTime);
  for (Obj& turret : objs) {
    Enemy* stats = turret.get<Enemy>();
    const Turret* timers = turret.get<Turret>();
    const Transform* transform = turret.get<Transform>();
    TurretControllerCache& entry = cache.at(turret.id);
    const Transform* target = stats->target.manager ? stats->target.get<Transform>() : nullptr;
    Transform* head = entry.head.get<Transform>();
    StaticMesh* laser = entry.laser.get<StaticMesh>();
    // Without a target or a companion the whole turret is skipped, so its idle and charge timers
    // stand still too.
    if (!target || !head || !laser) continue;

    // The head's place before this frame's move serves as the origin for the direction, the sight
    // ray, the laser's length and the shot, so the bullet leaves along the same line the ray has
    // tested.
    const glm::vec3 old = head->position;
    const glm::vec3 dir = glm::normalize(target->position - old);

    head->position = transform->position;
    // Computed from the turret's own height each frame, so the bobbing does not add up over time.
    head->position.y = transform->position.y + turrets::bobHeight(now, stats->speedFactor, turret.id);
    // The head only trails the target, by 16% of the remaining turn at 0.016 s; the shot uses dir
    // and does not wait for it.
    head->rotation = glm::slerp(head->rotation, glm::quatLookAtRH(dir, kUp), deltaTime * 10.0f);

    turrets::Sight sight = turrets::Sight::Clear;
    // Range comes first, so no ray is cast for a distant target. Without physics a target in range
    // counts as in clear sight.
    if (glm::distance(transform->position, target->position) > turrets::kRange) {
      sight = turrets::Sight::OutOfRange;
    } else if (physics) {
      // Towards the head from the target (whose own body the ray passes through): the first
      // thing met is what stands between them, unless it is the turret itself, in whose body
      // the head may sit.
      std::optional<RayHit> hit = physics->rayCast(target->position, old, stats->target, 32, 3);
      if (hit && (!entry.body || hit->body != entry.body)) sight = turrets::Sight::Blocked;
    }

    // The step works on a local record, so both timers must be copied back into the cache or they
    // would start from the same values every frame.
    turrets::Timers state{entry.idleTimer, entry.chargeTimer};
    const turrets::Frame frame = turrets::step(state, *timers, sight, deltaTime);
    entry.idleTimer = state.idle;
    entry.chargeTimer = state.charge;

    if (frame.laserVisible || frame.fire) {
      laser->local.position = head->position;
      laser->local.rotation = head->rotation;
      // quatLookAtRH points the local -Z axis at the target, so the length goes in as a negative z
      // scale: 12 units away gives -12.
      laser->local.scale = glm::vec3(frame.laserWidth, frame.laserWidth, -glm::distance(old, target->position));
    }
    laser->visible = frame.laserVisible;
    if (!frame.fire) continue;

    if (auto* shots = bulletSystem.get(*engine)) {
      shots->shoot(old, dir, Bullet{100.0f, stats->damage, 3.0f, BULLET_DEFAULT, turret});
    }
    if (auto* audio = audioSystem.get(*engine)) audio->playSound("turret_fire");
  }
}

void TurretController::damage(Obj bullet, Obj turret) {
  const Bullet* shot = bullet.get<Bullet>();
  const Movement* flight = bullet.get<Movement>();
  const Enemy* stats = turret.get<Enemy>();
  TurretControllerCache& entry = cache.at(turret.id);

  // The health is only compared here, not changed. A hit that leaves exactly 0 counts as a kill.
  if (stats->health - shot->damage <= 0.0f) {
    // The enemy controller is about to kill the turret: its companions go first.
    Obj laser = entry.laser;
    // Both handles are copied out of the cache entry before anything is killed, and the entry is
    // not touched again once the turret has been removed.
    Obj head = entry.head;
    engine->scene->kill(laser);
    engine->scene->kill(head);
    remove(turret);
    return;
  }
  btRigidBody* body = entry.body;
  if (!body) return;
  // An impulse does not wake a sleeping body in Bullet, so it is woken first.
  body->activate(true);
  if (body->getInvMass() == 0.0f) return;
  // A velocity of length 1 and a bullet speed of 100 give an impulse of 10, which changes the
  // speed of a body of mass 2 by 5.
  const glm::vec3 impulse = flight->velocity * shot->speed * 0.1f;
  // Bullet expects the point of impact relative to the body's centre, not in world coordinates.
  const glm::vec3 offset = bullet.get<Transform>()->position - turret.get<Transform>()->position;
  body->applyImpulse(toBt(impulse), toBt(offset));
}

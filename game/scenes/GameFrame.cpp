// The play scene's frame: objective, waves, systems, fall reset, boss, camera matrices.
#include <cstdio>
#include <vector>

#include "engine/assets/AssetManager.h"
#include "engine/runtime/Engine.h"
#include "engine/systems/Components.h"
#include "engine/core/Transform.h"
#include "engine/systems/audio/AudioSystem.h"
#include "engine/systems/mesh/MeshRenderSystem.h"
#include "engine/systems/physics/Body.h"
#include "engine/systems/physics/PhysicsSystem.h"
#include "engine/systems/terrain/TerrainSystem.h"
#include "engine/systems/ui/UISystem.h"
#include "game/Components.h"
#include "game/scenes/CameraGlobals.h"
#include "game/scenes/Game.h"
#include "game/scenes/GameRules.h"
#include "game/scenes/SceneSystems.h"

void Game::update(float dt) {
  const float step = clampedStep(dt);

  // The flag lets the hint and the sound happen once per game. The leading :: picks the rule from
  // GameRules.cpp, because the member of the same name hides it here.
  if (!objectiveReached && ::objectiveReached(*killCount, *killTarget)) {
    if (UIElement* hint = rocketHint.get<UIElement>()) hint->hidden = false;
    objectiveReached = true;
    if (auto* audio = audioSystem.get(*engine)) audio->playSound("reached_objective");
  }

  waveTimer -= static_cast<double>(step);
  if (waveTimer <= 0.0) {
    // waveAmount counts waves from 0, while the printed number starts at 1. The first wave asks
    // for 10 enemies, which become 5 drones and 5 turrets; an odd amount loses one in the halving.
    const int32_t n = waveCount;
    ++waveCount;
    uint32_t amount = waveAmount(n);
    // Counted before this wave spawns, so the cap sees only the enemies already there.
    const size_t living = query<Enemy>().size();
    level = raisedLevel(level, *killCount, totalSpawned);
    amount = cappedWaveAmount(amount, living);
    std::printf("Wave #%d of enemies spawned! amount: #%d, level: #%f\n", waveCount, static_cast<int>(amount),
                static_cast<double>(level));
    if (auto* audio = audioSystem.get(*engine)) audio->playSound("wave_alert");
    const uint32_t half = waveHalf(amount);
    spawnEnemies(half, half);
    waveTimer = kWaveInterval;
  }

  Player* stats = player.get<Player>();
  // A missing Player component ends the game just as spent health does. The return skips the
  // systems and the camera for this frame.
  if (!stats || stats->health <= 0.0f) {
    trigger = "player_died";
    return;
  }

  if (!paused) {
    auto* physics = physicsSystem.get(*engine);
    if (physics) physics->sync();
    runUpdate(*engine, kGameSystems, *this);

    if (btRigidBody* body = physics ? physics->getBody(player) : nullptr) {
      // A player below -50 is put back above the origin. Bullet keeps a separate interpolation
      // transform for the poses it reports between steps, so both are set; otherwise the old place
      // could still show. The velocity is not changed.
      if (body->getWorldTransform().getOrigin().y() < -50.0f) {
        btTransform reset;
        reset.setIdentity();
        reset.setOrigin(btVector3(0.0f, 50.0f, 0.0f));
        body->setWorldTransform(reset);
        body->setInterpolationWorldTransform(reset);
      }
    }

    // Comes due 10 kills before the target and happens once per game. Without a terrain system the
    // ground counts as height 0, so the boss starts at height 50.
    if (!bossSpawned && bossDue(*killCount, *killTarget)) {
      auto* ground = terrainSystem.get(*engine);
      const float h = ground ? ground->getHeight({0.0f, 0.0f}, terrain, true) : 0.0f;
      Transform place;
      place.position = {0.0f, h + 50.0f, 0.0f};
      place.scale = {10.0f, 10.0f, 10.0f};
      Enemy boss;
      boss.type = 2;
      boss.maxHealth = 2500.0f;
      boss.health = 2500.0f;
      boss.speedFactor = 1000000.0f;
      boss.damage = 30.0f;
      spawn("DerDidozodi")
          .add(place)
          .add(StaticMesh{AssetHandle<Mesh>{"Sphere", engine->assetManager.get()}, Transform{}, true})
          .add(Body{1000.0f, DirectCollider{SphereCollider{10.0f}}})
          .add(boss)
          .add(Movement{})
          .add(Didozodi{});
      bossSpawned = true;
      if (auto* audio = audioSystem.get(*engine)) audio->playSound("didozodi_spawned");
    }
  }

  // Must follow runUpdate, so that the systems get the camera as this frame left it. A true result
  // also proves that the CameraComp read below exists.
  if (!shareCamera()) return;
  if (auto* ground = terrainSystem.get(*engine)) ground->setWireframe(wireframe);
  camera.get<CameraComp>()->free = freeCamera;
}

bool Game::shareCamera() {
  CameraComp* view = camera.get<CameraComp>();
  Transform* place = camera.get<Transform>();
  if (!view || !place) return false;
  cameraGlobals.share(*engine, view->camera, place->position);
  return true;
}

void Game::draw(Context& /*context*/, RenderPassStage stage) { runPass(*engine, kGameSystems, stage, *this); }

// The play scene's spawners: drones and turrets at random points of the terrain, and the
// scenery with the rocket at the same seeded points in every game.
#include <random>
#include <string>

#include "engine/assets/AssetManager.h"
#include "engine/assets/Library.h"
#include "engine/assets/Mesh.h"
#include "engine/runtime/Engine.h"
#include "engine/systems/Components.h"
#include "engine/core/Transform.h"
#include "engine/systems/physics/Body.h"
#include "engine/systems/physics/PhysicsSystem.h"
#include "engine/systems/terrain/TerrainSystem.h"
#include "game/Components.h"
#include "game/controllers/PlayerController.h"
#include "game/scenes/Content.h"
#include "game/scenes/Game.h"
#include "game/scenes/GameRules.h"

namespace {

// Fills what drones (type 0) and turrets (type 1) have in common, starting at full health. The
// turret timers in the strength are not copied here; spawnEnemies puts them into the Turret
// component.
Enemy enemyOf(int32_t type, const EnemyStrength& strength) {
  Enemy enemy;
  enemy.type = type;
  enemy.maxHealth = strength.health;
  enemy.health = strength.health;
  enemy.speedFactor = strength.speedFactor;
  enemy.damage = strength.damage;
  return enemy;
}

}  // namespace

// Spawns one wave at the current level, drones first and then turrets. The terrain entity must
// exist by now, since heights are read from it, and init loads both meshes before its first call.
void Game::spawnEnemies(unsigned drones, unsigned turrets) {
  // Raised before the generator is seeded, because the seed uses it: with seed 7 and a total going
  // from 0 to 4, the generator starts from 11, and the next wave starts from another number.
  // Moving this line would change the positions a given seed produces.
  totalSpawned += drones + turrets;
  AssetHandle<Mesh> droneMesh{"Drone", engine->assetManager.get()};
  AssetHandle<Mesh> turretMesh{"Turret", engine->assetManager.get()};

  std::mt19937 generator(seed ? *seed + totalSpawned : std::random_device("default")());
  // Both ends are included, so a coordinate is one of 201 whole numbers, and two enemies may draw
  // the same point.
  std::uniform_int_distribution<int> coordinate(-100, 100);
  auto* ground = terrainSystem.get(*engine);
  auto heightAt = [&](float x, float z) { return ground ? ground->getHeight({x, z}, terrain, true) : 0.0f; };

  // Worked out once per wave, so its drones are equally strong whatever happens to the level
  // later.
  const EnemyStrength drone = droneStrength(level);
  for (unsigned k = 0; k < drones; ++k) {
    // x and z are drawn in separate statements to fix their order; as arguments of one call the
    // order would be unspecified.
    const float x = static_cast<float>(coordinate(generator));
    const float z = static_cast<float>(coordinate(generator));
    const float h = heightAt(x, z);
    Transform place;
    place.position = {x, h + 20.0f, z};
    // Numbering restarts at 0 in each call, so names can repeat from wave to wave.
    spawn("Drone#" + std::to_string(k))
        .add(place)
        .add(StaticMesh{droneMesh, Transform{}, true})
        .add(enemyOf(0, drone))
        .add(Body{10.0f, DirectCollider{SphereCollider{1.0f}}})
        .add(Movement{});
  }

  const EnemyStrength turret = turretStrength(level);
  // Continues the drones' random sequence, so a different number of drones also moves the turrets.
  for (unsigned k = 0; k < turrets; ++k) {
    const float x = static_cast<float>(coordinate(generator));
    const float z = static_cast<float>(coordinate(generator));
    const float h = heightAt(x, z);
    Transform place;
    place.position = {x, h + 0.1f, z};
    // Two parts in the turret's own frame: a cylinder at its origin and a sphere centred 2.25
    // above it.
    MultiCollider shape{{TransformedCollider{CylinderCollider{1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}},
                         TransformedCollider{SphereCollider{1.0f}, {0.0f, 2.25f, 0.0f}}}};
    spawn("Turret#" + std::to_string(k))
        .add(place)
        .add(StaticMesh{turretMesh, Transform{}, true})
        .add(enemyOf(1, turret))
        .add(Turret{turret.cooldown, turret.startDelay, turret.chargeTime})
        .add(Body{20.0f, Collider{shape}});
  }

  if (auto* physics = physicsSystem.get(*engine)) physics->sync();
}

void Game::spawnStructures() {
  AssetManager& assets = *engine->assetManager;
  AssetHandle<Library> library = loadLibrary(assets, "assets", "assets/meshes/assets.glb");
  const std::vector<StructureKind>& kinds = structureKinds();
  std::vector<AssetHandle<Mesh>> meshes;
  // Kept in the order of kinds, because placement.kind indexes both lists.
  for (const StructureKind& kind : kinds) meshes.push_back(assets.load<Mesh>(kind.mesh, library));

  auto* ground = terrainSystem.get(*engine);
  auto standOnGround = [&](float x, float z, glm::vec3 scale) {
    Transform place;
    const float h = ground ? ground->getHeight({x, z}, terrain, true) : 0.0f;
    const glm::vec3 n = ground ? ground->getNormal({x, z}, terrain) : glm::vec3(0.0f, 1.0f, 0.0f);
    place.position = {x, h, z};
    place.rotation = groundRotation(n);
    place.scale = scale;
    return place;
  };

  // The fixed 42 is used even when the game has a seed of its own. Only x and z repeat; height and
  // tilt follow this game's ground.
  const SceneryLayout layout = sceneryLayout(42);
  for (const StructurePlacement& placement : layout.structures) {
    const StructureKind& kind = kinds[placement.kind];
    Obj structure = spawn(kind.name + "#" + std::to_string(placement.index));
    structure.add(standOnGround(placement.x, placement.z, kind.scale))
        .add(StaticMesh{meshes[placement.kind], Transform{}, true});
    if (kind.collider) structure.add(Body{0.0f, *kind.collider});
  }

  AssetHandle<Mesh> rocketMesh = assets.load<Mesh>("Rocket", library);
  // A single part, wrapped in a MultiCollider so that it can carry an offset: the entity's origin
  // is on the ground and the cylinder's centre is 10 above it.
  MultiCollider hull{{TransformedCollider{CylinderCollider{5.0f, 10.0f}, {0.0f, 10.0f, 0.0f}}}};
  Obj rocket = spawn("rocket");
  // The rocket's place is a two-component vector of x and z, so its y member is the world's z.
  rocket.add(standOnGround(layout.rocket.x, layout.rocket.y, {3.0f, 3.0f, 3.0f}))
      .add(StaticMesh{rocketMesh, Transform{}, true})
      .add(Body{0.0f, Collider{hull}});
  // The controller comes from the engine, not from this scene, so each game has to hand it the new
  // rocket.
  if (auto* controller = engine->getSystem<PlayerController>(systemName::playerController)) controller->rocket = rocket;
}

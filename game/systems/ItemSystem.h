// The item system ("item-system"): the pick-ups that dying enemies drop.
//
// createItem spawns "<kind name>#<n>" 1 unit above the given point with Item, Transform
// (scale 0.6), StaticMesh (the kind's mesh) and Body (mass 5, sphere of radius 1); n counts
// per kind from 0 and is never reset. enter makes the body never sleep, barely slide and
// never turn. update spins every pick-up at 50 degrees per second about its own up axis and,
// when one touches the player, applies its effect through "player-controller" (weapon: damage
// x 1.5 for 10 s; healing: 20 health; movement: speed x 2 for 15 s) and kills it.
//
// initSystem loads the meshes "Ram", "Battery" and "OilCan" of the "assets" library; the
// first update runs it, and createItem needs it (the mesh lookup throws std::out_of_range for
// a kind without a mesh, as it does for an invalid kind after its warning). Meshes belong to
// the AssetManager. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <glm/vec3.hpp>

#include "engine/assets/AssetHandle.h"
#include "engine/core/ECS.h"
#include "engine/runtime/System.h"
#include "engine/runtime/SystemRef.h"
#include "engine/core/Transform.h"
#include "game/Components.h"
#include "game/SystemNames.h"

class Mesh;
class PhysicsSystem;
class PlayerController;

struct ItemCache {
  btRigidBody* body = nullptr;
};

namespace items {

// "WeaponUpgrade", "Healing", "MovementUpgrade"; "InvalidItem" for any other value.
const char* kindName(ItemType type);

// The spin of one frame: rotation x (0, sin h, 0, cos h) with h = 50 x dt x 0.017453292 x 0.5.
glm::quat spin(glm::quat rotation, float deltaTime);

}  // namespace items

class ItemSystem : public System<ItemCache, Item, Transform> {
 public:
  void createItem(ItemType type, glm::vec3 position);
  void initSystem();
  std::optional<ItemCache> enter(Obj item) override;
  void update(std::vector<Obj> objs, float deltaTime) override;

  bool initialized = false;
  std::unordered_map<ItemType, AssetHandle<Mesh>> meshes;
  std::unordered_map<ItemType, uint32_t> counters;

 private:
  SystemRef<PhysicsSystem> physicsSystem{systemName::physics};
  SystemRef<PlayerController> playerController{systemName::playerController};
};

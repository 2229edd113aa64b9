/*
 * Creates pick-ups, spins them and hands their effect to the player on contact. The first update
 * loads the meshes that createItem looks up, so it has to run before anything is dropped. enter
 * tunes the physics body once, while update asks physics for the bodies again each frame instead
 * of using the cached pointer.
 */
#include "game/systems/ItemSystem.h"

#include <cmath>
#include <cstdio>
#include <string>

#include <glm/gtc/quaternion.hpp>

#include "engine/assets/AssetManager.h"
#include "engine/assets/Library.h"
#include "engine/assets/Mesh.h"
#include "engine/runtime/Engine.h"
#include "engine/runtime/Scene.h"
#include "engine/systems/Components.h"
#include "engine/systems/physics/PhysicsSystem.h"
#include "game/controllers/PlayerController.h"

const char* items::kindName(ItemType type) {
  switch (type) {
    case WEAPON_UPGRADE:
      return "WeaponUpgrade";
    case HEALING:
      return "Healing";
    case MOVEMENT_UPGRADE:
      return "MovementUpgrade";
  }
  return "InvalidItem";
}

// A quaternion takes half the turning angle, hence the factor 0.5: at 0.1 s the turn is 5 degrees
// and h is about 0.0436. glm's constructor takes w first, so the cosine leads.
glm::quat items::spin(glm::quat rotation, float deltaTime) {
  const float h = 50.0f * deltaTime * 0.017453292f * 0.5f;
  return rotation * glm::quat(std::cos(h), 0.0f, std::sin(h), 0.0f);
}

void ItemSystem::initSystem() {
  AssetManager& assets = *engine->assetManager;
  AssetHandle<Library> library = assets.load<Library>("assets", "assets/meshes/assets.glb");
  const std::pair<ItemType, const char*> kinds[] = {{HEALING, "Battery"}, {WEAPON_UPGRADE, "Ram"},
                                                    {MOVEMENT_UPGRADE, "OilCan"}};
  for (const auto& [type, node] : kinds) {
    AssetHandle<Mesh> mesh = library.manager ? assets.load<Mesh>(node, library, node) : AssetHandle<Mesh>{};
    // If the library fails to load, the kind still gets an entry with an empty handle, so the
    // lookup in createItem succeeds. try_emplace leaves existing entries alone if this runs again.
    meshes.try_emplace(type, mesh);
  }
  initialized = true;
}

void ItemSystem::createItem(ItemType type, glm::vec3 position) {
  const std::string kind = items::kindName(type);
  if (kind == "InvalidItem") std::puts("Warning: Created invalid item type");
  // A kind's counter starts at 0 on first use, giving names such as "Healing#0" and then
  // "Healing#1".
  const uint32_t n = counters[type]++;
  Obj item = engine->scene->spawn(kind + "#" + std::to_string(n));
  item.add(Item{type});
  item.add(Transform{glm::vec3(position.x, position.y + 1.0f, position.z), glm::quat(1.0f, 0.0f, 0.0f, 0.0f),
                     glm::vec3(0.6f)});
  item.add(StaticMesh{meshes.at(type), Transform{}, true});
  item.add(Body{5.0f, DirectCollider{SphereCollider{1.0f}}});
}

std::optional<ItemCache> ItemSystem::enter(Obj item) {
  ItemCache entry;
  if (auto* physics = physicsSystem.get(*engine)) entry.body = physics->getBody(item);
  // The body is null without a physics system or a body for the item; the item is accepted anyway
  // and simply goes untuned.
  if (btRigidBody* body = entry.body) {
    body->setActivationState(DISABLE_DEACTIVATION);
    body->setFriction(1000.0f);
    body->setAngularFactor(btVector3(0.0f, 0.0f, 0.0f));
  }
  return entry;
}

void ItemSystem::update(std::vector<Obj> objs, float deltaTime) {
  if (!initialized) initSystem();
  auto* physics = physicsSystem.get(*engine);
  auto* player = playerController.get(*engine);
  for (Obj& item : objs) {
    Transform* transform = item.get<Transform>();
    transform->rotation = items::spin(transform->rotation, deltaTime);

    std::vector<Obj> players = engine->scene->query<Player>();
    // The spin is already applied here, so pick-ups keep turning with no player or physics. Only
    // the first player found can collect.
    if (players.empty() || !physics) continue;
    Obj target = players.front();
    btRigidBody* itemBody = physics->getBody(item);
    btRigidBody* playerBody = physics->getBody(target);
    if (!itemBody || !playerBody || !physics->checkCollision(itemBody, playerBody)) continue;

    switch (item.get<Item>()->type) {
      case WEAPON_UPGRADE:
        if (player) player->buffDamage(target, 1.5f, 10.0f);
        break;
      case HEALING:
        if (player) player->heal(target, 20.0f);
        break;
      case MOVEMENT_UPGRADE:
        if (player) player->buffMovementSpeed(target, 2.0f, 15.0f);
        break;
      default:
        std::puts("Warning: Picked up invalid item type");
        break;
    }
    // Reached for any touched item: one of an invalid kind, or one touched while the player
    // controller is absent, disappears without an effect.
    engine->scene->kill(item);
  }
}

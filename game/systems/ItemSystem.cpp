#include "game/systems/ItemSystem.h"

const char* items::kindName(ItemType) { return "InvalidItem"; }
glm::quat items::spin(glm::quat rotation, float) { return rotation; }
void ItemSystem::createItem(ItemType, glm::vec3) {}
void ItemSystem::initSystem() {}
std::optional<ItemCache> ItemSystem::enter(Obj) { return ItemCache{}; }
void ItemSystem::update(std::vector<Obj>, float) {}

#include "game/systems/BulletSystem.h"

std::unordered_map<BulletType, uint32_t> bullets::defaultCapacities() {
  return {{BULLET_DEFAULT, 500}, {BULLET_LASER, 100}, {BULLET_MISSILE, 200}};
}
uint32_t bullets::regionRecords(const std::unordered_map<BulletType, uint32_t>&) { return 0; }
uint32_t bullets::sliceOffset(const std::unordered_map<BulletType, uint32_t>&, BulletType) { return 0; }
glm::quat bullets::shotRotation(glm::vec3) { return glm::quat(1.0f, 0.0f, 0.0f, 0.0f); }
const char* bullets::meshNodeName(BulletType) { return ""; }

BulletSystem::BulletSystem() : BulletSystem(bullets::defaultCapacities()) {}
BulletSystem::BulletSystem(std::unordered_map<BulletType, uint32_t> capacities) : capacities(std::move(capacities)) {}
void BulletSystem::shoot(glm::vec3, glm::vec3, Bullet) {}
std::optional<BulletCache> BulletSystem::enter(Obj) { return BulletCache{}; }
void BulletSystem::update(std::vector<Obj>, float) {}
void BulletSystem::onHit(Obj, Obj) {}
void BulletSystem::draw(Context*, std::vector<Obj>, RenderPassStage) {}
void BulletSystem::initResources(BulletType) {}
AssetHandle<Mesh> BulletSystem::getMeshForType(BulletType) { return {}; }
bool BulletSystem::pipelineReady(BulletType) { return false; }

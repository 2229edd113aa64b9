#include "game/controllers/PlayerController.h"

std::optional<PlayerControllerCache> PlayerController::enter(Obj) { return PlayerControllerCache{}; }
void PlayerController::exit(Obj) {}
void PlayerController::update(std::vector<Obj>, float) {}
void PlayerController::damage(Obj, glm::vec3, float) {}
void PlayerController::heal(Obj, float) {}
void PlayerController::buffDamage(Obj, float, float) {}
void PlayerController::buffMovementSpeed(Obj, float, float) {}
void PlayerController::updateHealthbar(Obj, Player const*) {}
void PlayerController::playSound(const char*) {}

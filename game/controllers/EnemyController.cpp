#include "game/controllers/EnemyController.h"

std::optional<EnemyControllerCache> EnemyController::enter(Obj) { return EnemyControllerCache{}; }
void EnemyController::update(std::vector<Obj>, float) {}
void EnemyController::draw(Context*, std::vector<Obj>, RenderPassStage) {}
void EnemyController::damage(Obj, Obj) {}

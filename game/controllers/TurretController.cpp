#include "game/controllers/TurretController.h"

std::optional<TurretControllerCache> TurretController::enter(Obj) { return TurretControllerCache{}; }
void TurretController::update(std::vector<Obj>, float) {}
void TurretController::draw(Context*, std::vector<Obj>, RenderPassStage) {}
void TurretController::damage(Obj, Obj) {}

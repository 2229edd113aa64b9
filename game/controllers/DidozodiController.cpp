#include "game/controllers/DidozodiController.h"

std::optional<DidozodiControllerCache> DidozodiController::enter(Obj) { return DidozodiControllerCache{}; }
void DidozodiController::update(std::vector<Obj>, float) {}

// Every name under which the game registers a system: the stock systems' (from the engine)
// and the game's own. Code of the game names systems only through these.
#pragma once

#include "engine/systems/SystemNames.h"

namespace systemName {

inline constexpr char bullet[] = "bullet";
inline constexpr char playerController[] = "player-controller";
inline constexpr char enemyController[] = "enemy-controller";
inline constexpr char turretController[] = "turret-controller";
inline constexpr char didozodiController[] = "didozodi-controller";
inline constexpr char itemSystem[] = "item-system";

}  // namespace systemName

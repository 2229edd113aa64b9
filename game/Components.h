// The gameplay components: the plain records that make an entity the player, an enemy, a
// turret, the boss or a pick-up, and the numbers the game's systems work with.
//
// They are aggregates stored by value in a scene's component pools, copied freely, and hold
// no pointers into other components (Enemy::target is an entity handle, not a pointer into a
// pool). Who reads and writes them:
// - Player: the player controller; the game scene's death test; the enemy, turret and item
//   systems find the player as the first entity carrying it; projectile hits on it go to the
//   player controller.
// - Enemy: kind 0 drone, 1 turret, 2 boss. `speedFactor` is the drone's (and boss's) factor
//   from the offset to the target to the wanted velocity and the turret's bobbing rate;
//   `damage` is a touch's or a turret shot's damage. The controllers fill an empty `target`
//   with the first entity carrying Player when they first meet the enemy.
// - Turret: the turret controller's timers (seconds).
// - Didozodi: marker of the boss, carried with an Enemy of kind 2.
// - Item: the pick-up kind of an item entity.
//
// EVERY_ITEM_TYPE and ITEM_TYPE_COUNT are inline variables: one object each for the whole
// program, built before main (the vector first, then the count from it).
//
// `random(min, max)` (engine/core/Utils.h) is the one uniform float of the program; the
// shot spread draws it once per axis.
//
// Main thread only, like the whole game.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/ECS.h"
#include "engine/core/Utils.h"

struct Player {
  float health = 100.0f;
  float maxHealth = 100.0f;
  float speed = 10.0f;
  float dashStrength = 25.0f;
  float dashDuration = 0.5f;
  float damageFactor = 1.0f;
};

struct Enemy {
  int32_t type = 0;  // 0 drone, 1 turret, 2 boss
  Obj target;
  float maxHealth = 0.0f;
  float health = 0.0f;
  float speedFactor = 0.0f;
  float damage = 0.0f;
};

struct Turret {
  float cooldown = 0.0f;
  float startDelay = 0.0f;
  float chargeTime = 0.0f;
};

struct Didozodi {};

enum ItemType : int32_t { WEAPON_UPGRADE = 0, HEALING = 1, MOVEMENT_UPGRADE = 2 };

struct Item {
  ItemType type = WEAPON_UPGRADE;
};

inline const std::vector<ItemType> EVERY_ITEM_TYPE{WEAPON_UPGRADE, HEALING, MOVEMENT_UPGRADE};
inline const uint64_t ITEM_TYPE_COUNT = EVERY_ITEM_TYPE.size();

// Pure rules of the enemies: the score text and the drops. (Their strength by the game's
// level is the spawner's: droneStrength and turretStrength in game/scenes/GameRules.h.)
//
// scoreText(k, t): "Enemies \"freed\" : k / t" while k <= t, "For the love of the game : t + (k - t)"
// once k > t.
//
// Drops: a dying enemy drops a pick-up when a draw of the C generator modulo 100 is below 20,
// of the kind given by a second draw modulo ITEM_TYPE_COUNT. The boss drops five batches, each
// at the boss's position moved by an x and then a z offset drawn evenly from -5 to 5, each of
// three pick-ups of kinds 1, 2 and 0 in this order. Header only, no state.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <utility>

#include <glm/vec3.hpp>

#include "game/Components.h"

namespace enemies {

inline std::string scoreText(uint32_t kills, uint32_t target) {
  if (kills <= target) return "Enemies \"freed\" : " + std::to_string(kills) + " / " + std::to_string(target);
  return "For the love of the game : " + std::to_string(target) + " + " + std::to_string(kills - target);
}

inline bool dropsItem(int draw) { return draw % 100 < 20; }

inline ItemType dropKind(int draw) {
  return static_cast<ItemType>(static_cast<uint64_t>(draw) % ITEM_TYPE_COUNT);
}

constexpr std::array<ItemType, 3> kBossBatch{HEALING, MOVEMENT_UPGRADE, WEAPON_UPGRADE};

// The five batch positions of the boss's drop around `position`.
template <typename Generator>
std::array<glm::vec3, 5> bossBatches(Generator& generator, glm::vec3 position) {
  std::uniform_int_distribution<int> offset(-5, 5);
  std::array<glm::vec3, 5> batches{};
  for (glm::vec3& batch : batches) {
    const int x = offset(generator);
    const int z = offset(generator);
    batch = glm::vec3(position.x + static_cast<float>(x), position.y, position.z + static_cast<float>(z));
  }
  return batches;
}

}  // namespace enemies

#include "game/controllers/EnemyRules.h"

#include <gtest/gtest.h>

namespace {

TEST(ScoreText, BothSidesOfTheTarget) {
  EXPECT_EQ(enemies::scoreText(1, 50), "Enemies \"freed\" : 1 / 50");
  EXPECT_EQ(enemies::scoreText(50, 50), "Enemies \"freed\" : 50 / 50");
  EXPECT_EQ(enemies::scoreText(51, 50), "For the love of the game : 50 + 1");
}

}  // namespace

#include "engine/core/ECS.h"

#include <gtest/gtest.h>

namespace {

struct Position {
  float x = 0.0f;
};
struct Tag {};

TEST(ECManager, IssuesIdsThatAreNeverReused) {
  ECManager store;
  EXPECT_EQ(store.createEntity(), 0u);
  EXPECT_EQ(store.createEntity(), 1u);
  EXPECT_EQ(store.createEntity(), 2u);
  store.killEntity(1);
  EXPECT_EQ(store.createEntity(), 3u);
}

}  // namespace

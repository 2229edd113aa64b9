#include "engine/systems/Components.h"

#include <gtest/gtest.h>

#include <cstddef>

#include <glm/gtc/type_ptr.hpp>

namespace {

glm::vec3 apply(const glm::mat4& m, glm::vec3 p) { return glm::vec3(m * glm::vec4(p, 1.0f)); }

TEST(Transform, MatrixScalesThenTurnsThenMoves) {
  const Transform identity{};
  EXPECT_EQ(identity.getMatrix(), glm::mat4(1.0f));
  EXPECT_EQ(identity.rotation.w, 1.0f);
  EXPECT_EQ(identity.scale, glm::vec3(1.0f));

  const Transform moved{glm::vec3(1.0f, 2.0f, 3.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(2.0f)};
  const glm::vec3 p = apply(moved.getMatrix(), glm::vec3(1.0f, 0.0f, 0.0f));
  EXPECT_NEAR(p.x, 3.0f, 1e-6f);
  EXPECT_NEAR(p.y, 2.0f, 1e-6f);
  EXPECT_NEAR(p.z, 3.0f, 1e-6f);

  Transform turned;
  turned.rotation = glm::quat(0.7071068f, 0.0f, 0.7071068f, 0.0f);  // w first: 90 degrees about +Y
  const glm::vec3 q = apply(turned.getMatrix(), glm::vec3(1.0f, 0.0f, 0.0f));
  EXPECT_NEAR(q.x, 0.0f, 1e-6f);
  EXPECT_NEAR(q.z, -1.0f, 1e-6f);

  // The quaternion is stored x, y, z, w.
  const float* raw = glm::value_ptr(turned.rotation);
  EXPECT_EQ(raw[1], 0.7071068f);
  EXPECT_EQ(raw[3], 0.7071068f);
}

// The order of the light record's members, as the lit shaders read them (its size is
// asserted beside it).
static_assert(offsetof(LightUniform, color) == 0);
static_assert(offsetof(LightUniform, direction) == 16);
static_assert(offsetof(LightUniform, position) == 32);
static_assert(offsetof(LightUniform, params) == 48);

}  // namespace

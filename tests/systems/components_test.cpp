#include "engine/systems/Components.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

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

TEST(LightUniform, IsThePacked64ByteRecord) {
  static_assert(offsetof(LightUniform, color) == 0);
  static_assert(offsetof(LightUniform, direction) == 16);
  static_assert(offsetof(LightUniform, position) == 32);
  static_assert(offsetof(LightUniform, params) == 48);
  const LightUniform light{glm::vec4(1.0f, 0.5f, 0.25f, 1.0f), glm::vec4(0.0f, -1.0f, 0.0f, 0.0f), glm::vec4(0.0f),
                           glm::vec4(0.0f)};
  float copied[16];
  std::memcpy(copied, &light, sizeof light);
  EXPECT_EQ(copied[1], 0.5f);
  EXPECT_EQ(copied[5], -1.0f);
}

TEST(Animation, CopiesChannelsWhole) {
  Animation a;
  a.name = "walk";
  a.duration = 2.0f;
  a.channels.push_back(NodeAnimation{3, {{0.0f, glm::vec3(1.0f)}}, {{0.5f, glm::quat(1.0f, 0.0f, 0.0f, 0.0f)}}});
  Animation b = a;
  a.channels[0].translations[0].value = glm::vec3(9.0f);
  EXPECT_EQ(b.channels[0].node, 3);
  EXPECT_EQ(b.channels[0].translations[0].value, glm::vec3(1.0f));
  EXPECT_EQ(b.channels[0].rotations[0].time, 0.5f);
  EXPECT_TRUE(b.loop);
  EXPECT_TRUE(b.playing);
  EXPECT_EQ(b.speed, 1.0f);
}

}  // namespace

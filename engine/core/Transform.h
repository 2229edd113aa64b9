// Transform: where an entity is, how it is turned and how large it is.
//
// position, rotation (a unit quaternion, stored x, y, z, w) and scale. A value-initialised
// Transform is the identity: position (0, 0, 0), rotation (0, 0, 0, 1), scale (1, 1, 1).
// getMatrix() is translate(position) * rotation * scale, so a point is scaled first, then
// turned, then moved. The same type places glTF nodes and mesh offsets relative to a parent.
#pragma once

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

struct Transform {
  glm::vec3 position{0.0f, 0.0f, 0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};  // glm's constructor takes w first
  glm::vec3 scale{1.0f, 1.0f, 1.0f};

  glm::mat4 getMatrix() const;
};

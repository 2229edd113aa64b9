// Components of the physics system.
//
// Body: a rigid body for the entity. mass 0 makes a static body, above 0 a dynamic one whose
// inertia comes from the shape. `collider` is either a MultiCollider (a compound of children,
// each at an offset in the body's frame, none rotated) or one single shape. The order of the
// alternatives is part of the contract: the inner index selects the shape kind.
//
// TerrainCollider::heights holds samplesX * samplesZ heights in 0..1, row by row (x index i,
// z index j at j * samplesX + i). The height field reads it in place, so the vector is shared
// and the physics system keeps a reference for as long as the body exists. sizeX / sizeZ are
// the field's extents before the entity's scale; the sample counts are whole numbers (at
// least 2) held as floats.
//
// PlaneCollider and MeshCollider make no shape: a Body carrying one gets no rigid body.
//
// Movement: steering of a dynamic body. `velocity` is the wanted linear velocity (overwritten
// by PhysicsSystem::sync with the body's actual one), `impulse` a one-shot push applied at
// the next update and then cleared, `gain` how hard the body is pulled to `velocity`.
// `direction` and `cameraAimed` belong to the game's controllers.
#pragma once

#include <memory>
#include <variant>
#include <vector>

#include <glm/vec3.hpp>

struct BoxCollider {
  glm::vec3 size{1.0f};  // full edge lengths
};

struct SphereCollider {
  float radius = 0.5f;
};

struct CapsuleCollider {
  float radius = 0.5f;
  float height = 1.0f;  // length of the cylindrical middle, along Y
};

struct CylinderCollider {
  float radius = 0.5f;
  float halfHeight = 0.5f;
};

struct PlaneCollider {};

struct MeshCollider {};

struct TerrainCollider {
  std::shared_ptr<std::vector<float>> heights;
  float sizeX = 0.0f;
  float sizeZ = 0.0f;
  float samplesX = 0.0f;
  float samplesZ = 0.0f;
};

using DirectCollider = std::variant<BoxCollider, SphereCollider, CapsuleCollider, CylinderCollider, PlaneCollider,
                                    MeshCollider, TerrainCollider>;

struct TransformedCollider {
  DirectCollider collider;
  glm::vec3 offset{0.0f};
};

struct MultiCollider {
  std::vector<TransformedCollider> children;
};

using Collider = std::variant<MultiCollider, DirectCollider>;

struct Body {
  float mass = 0.0f;
  Collider collider;
};

struct Movement {
  glm::vec3 direction{0.0f, 0.0f, -1.0f};
  glm::vec3 velocity{0.0f};
  glm::vec3 impulse{0.0f};
  float gain = 1.0f;
  bool cameraAimed = false;
};

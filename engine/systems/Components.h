// Components that draw, animate and light entities and that describe cameras.
//
// Plain values kept in the component pools; they carry no behaviour, the systems that read
// them give each field its meaning:
// - StaticMesh: the mesh drawn at the entity; `local` places it relative to the entity's
//   Transform; `visible` false hides it, true draws it (culled by the body's broadphase box
//   when the entity has a Body).
// - Skinning: the skin whose joint matrices the skinned pipelines read; `updateSkin` asks the
//   skinning system to recompute and upload them after posing.
// - Animation / NodeAnimation / Keyframe (engine/assets/Animation.h, where the glTF library
//   builds them): one clip over a glTF library's nodes, keys in ascending time; the clip's
//   clock lives in the skinning system, not here.
// - LightUniform: one light, also the 64-byte std430 record copied into light buffers.
// - ShadowCaster, ShadowCasterOrigin: tags choosing the shadow light and the shadow centre.
// - CameraComp: a camera and how the camera system steers it (free flight or follow).
// - CameraTarget: the entity the follow camera trails, looked at at position + offset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "engine/assets/Animation.h"
#include "engine/core/Camera.h"
#include "engine/systems/AssetSeam.h"
#include "engine/core/Transform.h"

struct StaticMesh {
  AssetHandle<Mesh> mesh;
  Transform local;
  bool visible = true;
};

struct Skinning {
  AssetHandle<Skin> skin;
  bool updateSkin = false;
};

struct LightUniform {
  glm::vec4 color{0.0f};
  glm::vec4 direction{0.0f};  // w: 0 directional, 1 point, 2 spot
  glm::vec4 position{0.0f};
  glm::vec4 params{0.0f};
};
static_assert(sizeof(LightUniform) == 64, "LightUniform is a 64-byte GPU record");

struct ShadowCaster {};
struct ShadowCasterOrigin {};

struct CameraComp {
  bool free = false;
  bool viewDirty = true;
  bool projectionDirty = true;
  glm::vec3 lastPosition{0.0f};
  Camera camera;
  glm::vec3 front{0.0f, 0.0f, -1.0f};
  glm::vec3 up{0.0f, 1.0f, 0.0f};
  glm::vec3 right{1.0f, 0.0f, 0.0f};
  glm::vec3 target{0.0f};
  glm::vec3 followOffset{0.0f};
  float pitch = 0.0f;
  float yaw = 0.0f;
  float fov = 90.0f;
  float near = 0.1f;
  float far = 1000.0f;
  float followSmoothing = 10.0f;
  float speed = 0.0f;
  float sensitivity = 0.0f;
};

struct CameraTarget {
  glm::vec3 offset{0.0f};
};

// The uniform records that scenes give to the mesh and terrain systems.
//
// GlobalUniform (144 bytes, binding 0 of "layout:global"): view, projection, camera position
// (w 1). FogUniform (32 bytes, binding 0 of "layout:fog"): colour (rgb; w is the sky's cover,
// handed to the sky box by the scenes) and params (x: the distance at which the fog reaches
// its full amount, y: that amount, from 0 to 1; z and w unused).
//
// shaderLightCount: how many lights the lit shaders loop over for a light list (their
// specialization constant 0): an empty list is kept as one all-zero light.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "engine/systems/Components.h"

struct GlobalUniform {
  glm::mat4 view{1.0f};
  glm::mat4 projection{1.0f};
  glm::vec4 cameraPosition{0.0f, 0.0f, 0.0f, 1.0f};
};
static_assert(sizeof(GlobalUniform) == 144, "GlobalUniform is a 144-byte GPU record");

struct FogUniform {
  glm::vec4 color{0.0f};
  glm::vec4 params{0.0f};
};
static_assert(sizeof(FogUniform) == 32, "FogUniform is a 32-byte GPU record");

inline uint32_t shaderLightCount(const std::vector<LightUniform>& lights) {
  return lights.empty() ? 1u : static_cast<uint32_t>(lights.size());
}

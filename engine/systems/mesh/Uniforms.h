// The uniform records that scenes give to the mesh and terrain systems.
//
// GlobalUniform (144 bytes, binding 0 of "layout:global"): view, projection, camera position
// (w 1). FogUniform (32 bytes, binding 0 of "layout:fog"): colour (rgb; w is the sky's cover,
// handed to the sky box by the scenes) and params (x: the distance at which the fog reaches
// its full amount, y: that amount, from 0 to 1; z and w unused).
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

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

/*
 * Builds the matrix that takes world positions into the shadow map, from the scene's light and
 * origin or from defaults set beforehand.
 */
#include "engine/systems/mesh/LightSpace.h"

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "engine/runtime/Scene.h"
#include "engine/systems/Components.h"
#include "engine/core/Transform.h"

glm::mat4 lightSpaceMatrix(Scene* scene, float shadowScale) {
  glm::vec3 d(0.0f, -1.0f, 0.0f);
  glm::vec3 c(0.0f);
  if (scene) {
    std::vector<Obj> lights = scene->query<LightUniform, ShadowCaster>();
    if (!lights.empty()) d = glm::vec3(lights.front().get<LightUniform>()->direction);
    std::vector<Obj> origins = scene->query<ShadowCasterOrigin, Transform>();
    if (!origins.empty()) c = origins.front().get<Transform>()->position;
  }
  if (glm::length(d) < 1e-6f) d = glm::vec3(0.0f, -1.0f, 0.0f);
  const float f = 100.0f * shadowScale;
  glm::mat4 p(0.0f);
  p[0][0] = 1.0f / f;
  p[1][1] = -1.0f / f;
  // View space looks along -z, so depth s maps to (s + f) / (200 + f): with f = 100, -100 gives 0,
  // 0 gives 1/3 and 200 gives 1.
  p[2][2] = -1.0f / (200.0f + f);
  p[3][2] = f / (200.0f + f);
  p[3][3] = 1.0f;
  const glm::vec3 n = glm::normalize(d);
  const glm::vec3 up = std::abs(n.y) > 0.999f ? glm::vec3(0.0f, 0.0f, 1.0f) : glm::vec3(0.0f, 1.0f, 0.0f);
  return p * glm::lookAtRH(c - d, c, up);
}

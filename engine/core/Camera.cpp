/*
 * Builds a camera's projection and view matrices and unprojects the clip-space box into frustum
 * corners. Both updates end by recomputing the corners, which mean something only once both
 * matrices are set. A custom projection must follow setExtent, which replaces it.
 */
#include "engine/core/Camera.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

void Camera::setExtent(uint32_t newWidth, uint32_t newHeight) {
  width = newWidth;
  height = newHeight;
  updateProjection(90.0f, 0.1f, 1000.0f);
}

void Camera::updateProjection(float fov, float near, float far) {
  projection = glm::mat4(0.0f);
  if (type == 0) {
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    // Tangent of half the angle: 90 degrees gives t = 1, so a 1280 by 768 extent gets an X scale
    // of 0.6.
    const float t = std::tan(fov * 0.017453292f * 0.5f);
    projection[0][0] = 1.0f / (aspect * t);
    projection[1][1] = -1.0f / t;
    projection[2][2] = -(far + near) / (far - near);
    projection[2][3] = -1.0f;
    projection[3][2] = -(2.0f * far * near) / (far - near);
  } else {
    projection = glm::orthoRH_ZO(0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, -far, far);
  }
  updateFrustumCornersWorldSpace();
}

void Camera::updateView(glm::vec3 eye, glm::vec3 target) {
  view = glm::lookAtRH(eye, target, glm::vec3(0.0f, 1.0f, 0.0f));
  updateFrustumCornersWorldSpace();
}

void Camera::updateFrustumCornersWorldSpace() {
  const glm::mat4 inverse = glm::inverse(projection * view);
  frustumCorners.clear();
  // z changes fastest and x slowest: index 1 is (-1, -1, 1), index 4 is (1, -1, 0).
  for (float x : {-1.0f, 1.0f}) {
    for (float y : {-1.0f, 1.0f}) {
      for (float z : {0.0f, 1.0f}) {
        glm::vec4 p = inverse * glm::vec4(x, y, z, 1.0f);
        frustumCorners.push_back(glm::vec3(p) / p.w);
      }
    }
  }
}

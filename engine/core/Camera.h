// A plain camera value: projection and view matrices and the eight world-space corners of
// the view frustum, for a perspective (type 0) or orthographic (any other type) projection
// over an extent in pixels. It has no behaviour beyond computing these; its owner decides
// when. Start from a zero-initialised Camera, set `type`, then call setExtent,
// updateProjection and updateView. Every operation that changes a matrix recomputes the
// corners.
//
// The perspective matrix is right-handed, maps depth to -1..1 and has its Y scale negated
// (m[1][1] = -1/tan(fov/2)); the orthographic one maps pixels (0..width, 0..height) to
// clip (-1..1, 1..-1) and depth -far..far to 1..0.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

// An extent in pixels: width, then height.
struct CameraExtent {
  uint32_t width = 0;
  uint32_t height = 0;
};

struct Camera {
  int32_t type = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  glm::mat4 projection{0.0f};
  glm::mat4 view{0.0f};
  std::vector<glm::vec3> frustumCorners;

  glm::mat4 getProjection() const { return projection; }
  glm::mat4 getView() const { return view; }
  CameraExtent getExtent() const { return {width, height}; }
  std::vector<glm::vec3>& getFrustumCornersWorldSpace() { return frustumCorners; }

  // Stores the extent and resets the projection to 90 degrees, near 0.1, far 1000.
  void setExtent(CameraExtent extent) { setExtent(extent.width, extent.height); }
  void setExtent(uint32_t newWidth, uint32_t newHeight);
  void updateProjection(float fov, float near, float far);
  void updateView(glm::vec3 eye, glm::vec3 target);
  void updateFrustumCornersWorldSpace();
};

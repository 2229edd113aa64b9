// Camera matrices and frustum corners against hand-computed numbers.
#include "engine/core/Camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <glm/glm.hpp>

namespace {

constexpr float kEps = 1e-4f;

// At 90 degrees 1/tan(45) is 1, so m[0][0] is 720/1280 = 0.5625 and m[1][1] is -1, the sign
// flipping Y. glm indexes the column first, so m[3][2] is the depth offset: -2 * 1000 * 0.1 /
// 999.9 = -0.20002.
TEST(Camera, PerspectiveNumbers) {
  Camera camera{};
  camera.type = 0;
  camera.setExtent(CameraExtent{1280, 720});
  camera.updateProjection(90.0f, 0.1f, 1000.0f);
  const glm::mat4 m = camera.getProjection();
  EXPECT_NEAR(m[0][0], 0.5625f, kEps);
  EXPECT_NEAR(m[1][1], -1.0f, kEps);
  EXPECT_NEAR(m[2][2], -1000.1f / 999.9f, 1e-6f);
  EXPECT_EQ(m[2][3], -1.0f);
  EXPECT_NEAR(m[3][2], -0.20002f, 1e-5f);
  EXPECT_EQ(m[3][3], 0.0f);
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 4; ++row) {
      const bool used = (column == row && column < 3) || (column == 2 && row == 3) || (column == 3 && row == 2);
      if (!used) {
        EXPECT_EQ(m[column][row], 0.0f) << column << "," << row;
      }
    }
  }
  // The nearest visible depth (clip z 0) lies at 2 far near / (far + near).
  glm::vec4 clip = m * glm::vec4(0.0f, 0.0f, -2.0f * 1000.0f * 0.1f / 1000.1f, 1.0f);
  EXPECT_NEAR(clip.z / clip.w, 0.0f, 1e-4f);
}

// setExtent goes back to 90 degrees, near 0.1 and far 1000 even when the size is unchanged, so a
// caller's own updateProjection has to come after it. Here the Y scale drops from 1/tan(30) =
// 1.732 to 1.
TEST(Camera, SetExtentResetsTheProjection) {
  Camera camera{};
  camera.setExtent(CameraExtent{800, 600});
  camera.updateProjection(60.0f, 1.0f, 50.0f);
  EXPECT_NEAR(camera.projection[1][1], -1.0f / std::tan(glm::radians(30.0f)), kEps);
  camera.setExtent(CameraExtent{800, 600});
  EXPECT_NEAR(camera.projection[1][1], -1.0f, kEps);
  EXPECT_NEAR(camera.projection[0][0], 0.75f, kEps);
  EXPECT_NEAR(camera.projection[3][2], -0.20002f, 1e-5f);
  const CameraExtent extent = camera.getExtent();
  EXPECT_EQ(extent.width, 800u);
  EXPECT_EQ(extent.height, 600u);
}

// Pixel (0, 0) lands at clip (-1, 1) and (800, 600) at (1, -1). Depth is 0.5 - 0.0005 z, so z =
// -1000 gives 1 and z = 1000 gives 0.
TEST(Camera, OrthographicMapsPixelsToClipSpace) {
  Camera camera{};
  camera.type = 1;
  camera.setExtent(CameraExtent{800, 600});
  const glm::mat4 m = camera.getProjection();
  EXPECT_NEAR(m[2][2], -0.0005f, 1e-7f);
  const glm::vec4 topLeft = m * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
  const glm::vec4 bottomRight = m * glm::vec4(800.0f, 600.0f, 0.0f, 1.0f);
  EXPECT_NEAR(topLeft.x, -1.0f, kEps);
  EXPECT_NEAR(topLeft.y, 1.0f, kEps);
  EXPECT_NEAR(topLeft.z, 0.5f, kEps);
  EXPECT_NEAR(bottomRight.x, 1.0f, kEps);
  EXPECT_NEAR(bottomRight.y, -1.0f, kEps);
  EXPECT_NEAR(bottomRight.z, 0.5f, kEps);
  EXPECT_NEAR((m * glm::vec4(0.0f, 0.0f, -1000.0f, 1.0f)).z, 1.0f, kEps);
  EXPECT_NEAR((m * glm::vec4(0.0f, 0.0f, 1000.0f, 1.0f)).z, 0.0f, kEps);
  // The field of view and the near plane play no part.
  camera.updateProjection(30.0f, 5.0f, 1000.0f);
  EXPECT_EQ(camera.getProjection(), m);
}

// The camera looks down its own -Z, so a target 5 units away lands at z = -5. The view does not
// flip Y; in perspective the projection does that.
TEST(Camera, LookAtPutsTheTargetInFrontOfTheEye) {
  Camera camera{};
  camera.setExtent(CameraExtent{100, 100});
  camera.updateView(glm::vec3(0.0f, 0.0f, 5.0f), glm::vec3(0.0f));
  const glm::vec4 origin = camera.getView() * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
  EXPECT_NEAR(origin.x, 0.0f, kEps);
  EXPECT_NEAR(origin.y, 0.0f, kEps);
  EXPECT_NEAR(origin.z, -5.0f, kEps);
  const glm::vec4 above = camera.getView() * glm::vec4(0.0f, 1.0f, 0.0f, 1.0f);
  EXPECT_NEAR(above.y, 1.0f, kEps);  // +Y stays up
}

// Corners run with x outermost and z innermost: index = 4x + 2y + z, taking 0 for the low end of
// each range and 1 for the high, so corner 5 is (1, -1, 1). Updates must refill the same vector,
// not append to it.
TEST(Camera, FrustumCornersInTheirOrderAndUpToDate) {
  for (int type : {0, 1}) {
    SCOPED_TRACE(type);
    Camera camera{};
    camera.type = type;
    camera.setExtent(CameraExtent{640, 480});
    std::vector<glm::vec3>& corners = camera.getFrustumCornersWorldSpace();
    ASSERT_EQ(corners.size(), 8u);
    camera.updateView(glm::vec3(3.0f, 2.0f, 10.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    ASSERT_EQ(corners.size(), 8u);  // the reference sees the update
    const glm::mat4 viewProjection = camera.getProjection() * camera.getView();
    int index = 0;
    for (float x : {-1.0f, 1.0f}) {
      for (float y : {-1.0f, 1.0f}) {
        for (float z : {0.0f, 1.0f}) {
          glm::vec4 clip = viewProjection * glm::vec4(corners[static_cast<size_t>(index)], 1.0f);
          clip /= clip.w;
          EXPECT_NEAR(clip.x, x, 1e-2f) << index;
          EXPECT_NEAR(clip.y, y, 1e-2f) << index;
          EXPECT_NEAR(clip.z, z, 1e-2f) << index;
          ++index;
        }
      }
    }
    camera.updateProjection(45.0f, 0.5f, 100.0f);
    EXPECT_EQ(corners.size(), 8u);
  }
}

TEST(Camera, PerspectiveNearCornersSitAtTheVisibleNearDepth) {
  Camera camera{};
  camera.setExtent(CameraExtent{100, 100});
  // An eye at the origin looking down -Z makes world and view space the same, so corner z can be
  // compared with view depths directly.
  camera.updateView(glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, -1.0f));
  const std::vector<glm::vec3>& corners = camera.getFrustumCornersWorldSpace();
  // z 0 is the near face at about twice the near plane, z 1 the far plane.
  EXPECT_NEAR(corners[0].z, -2.0f * 1000.0f * 0.1f / 1000.1f, 1e-3f);
  // The tolerance is a whole unit because depth is squeezed at the far end: clip z is about 1.0002
  // - 0.2 / d, so at d = 1000 one unit moves it by only 2e-7, close to float resolution.
  EXPECT_NEAR(corners[1].z, -1000.0f, 1.0f);
  // A 90 degree square frustum: the far corners are as wide as they are deep.
  EXPECT_NEAR(std::fabs(corners[1].x), 1000.0f, 1.0f);
}

}  // namespace

/*
 * Drives the camera system through a real engine and compares the resulting places, angles and
 * matrices with values worked out by hand. Turning, the wanted place and the pull-in are called
 * directly; movement, smoothing, the wall ray and the projection go through whole system runs on
 * spawned entities. In the fixture a run flushes the scene, then steps physics and then the
 * camera, all sharing one engine. The smoothing cases build their own engines without physics
 * instead.
 */
#include "engine/systems/camera/CameraSystem.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/runtime/Scene.h"
#include "engine/systems/RenderSeam.h"
#include "engine/systems/physics/PhysicsSystem.h"
#include "tests/systems/TestEngine.h"

namespace {

constexpr float kHalfPi = 1.5707964f;

void expectNear(glm::vec3 actual, glm::vec3 expected, float tolerance = 1e-5f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// The game scene's follow camera.
CameraComp gameCamera() {
  // The expected numbers below rest on these values: yaw -90 degrees and distance 8 put the wanted
  // place at (0, 0, 8) from the target, and smoothing 10 makes a step of 0.05 s cover half the
  // way.
  CameraComp c;
  c.free = false;
  c.viewDirty = true;
  c.projectionDirty = true;
  c.followOffset = glm::vec3(0.0f, 0.0f, 8.0f);
  c.pitch = 0.0f;
  c.yaw = -kHalfPi;
  c.fov = 90.0f;
  c.near = 0.1f;
  c.far = 1000.0f;
  c.followSmoothing = 10.0f;
  c.speed = 200.0f;
  c.sensitivity = 0.09f;
  // A placeholder size; the projection test expects a run to replace it with the frame's size.
  c.camera.setExtent(100, 100);
  c.camera.updateProjection(c.fov, c.near, c.far);
  return c;
}

// The engine is declared before the systems, so it exists when the constructor registers their
// addresses, and it is destroyed after them.
class CameraTest : public testing::Test {
 protected:
  CameraTest() {
    engine.addSystem("camera", &cameraSystem);
    engine.addSystem("physics", &physics);
    physics.initBullet(glm::vec3(0.0f, -4.905f, 0.0f));
  }

  Obj cameraEntity(CameraComp comp, glm::vec3 position, bool withControl = true) {
    Obj obj = engine.scene->spawn("camera");
    obj.add(Transform{position, glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(1.0f)});
    obj.add(comp);
    if (withControl) obj.add(Control{});
    return obj;
  }

  // The camera looks at position plus offset: (0, 2, 0) with offset (0, 3, 0) is followed at
  // height 5.
  Obj targetEntity(glm::vec3 position, glm::vec3 offset) {
    Obj obj = engine.scene->spawn("target");
    obj.add(Transform{position, glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(1.0f)});
    obj.add(CameraTarget{offset});
    return obj;
  }

  void run(float dt) {
    // Entities and components added since the last run must be in place before the systems look
    // for them.
    engine.scene->flush();
    engine.deltaTime = dt;
    engine.execute("physics");
    // Set again so that the camera gets exactly `dt`, whatever the physics run left there.
    engine.deltaTime = dt;
    engine.execute("camera");
  }

  TestEngine engine;
  CameraSystem cameraSystem;
  PhysicsSystem physics;
};

TEST_F(CameraTest, WantedPlacesAndFront) {
  CameraComp c = gameCamera();
  Control still;
  glm::quat rotation;
  cameraSystem.updateRotation(c, still, rotation);
  expectNear(CameraSystem::wantedPlace(c), glm::vec3(0.0f, 0.0f, 8.0f));
  expectNear(c.front, glm::vec3(0.0f, 0.0f, -1.0f));
  c.yaw = 0.0f;
  // `front` is stored and must be recomputed after the yaw is changed by hand. `wantedPlace` works
  // from the angles, which is why the pitch check below needs no such call.
  cameraSystem.updateCameraVectors(c);
  expectNear(CameraSystem::wantedPlace(c), glm::vec3(-8.0f, 0.0f, 0.0f));
  expectNear(c.front, glm::vec3(1.0f, 0.0f, 0.0f));
  c.yaw = -kHalfPi;
  c.pitch = 0.5f;
  EXPECT_GT(CameraSystem::wantedPlace(c).y, 0.0f) << "a positive pitch lifts the camera";
}

TEST_F(CameraTest, TurningStepsClampAndInversion) {
  CameraComp follow = gameCamera();
  Control control;
  glm::quat rotation;
  control.mouse = glm::dvec2(10.0, 0.0);
  cameraSystem.updateRotation(follow, control, rotation);
  // 10 counts times sensitivity 0.09 are 0.9 degrees, or 0.015708 radians.
  EXPECT_NEAR(follow.yaw - -kHalfPi, 0.015707963f, 1e-7f);

  control.mouse = glm::dvec2(0.0, 1.0e6);
  cameraSystem.updateRotation(follow, control, rotation);
  // The limit is 89.99 degrees, just short of straight up. The next movement is three times as
  // large, so it would reach the lower limit even from an unclamped pitch.
  EXPECT_FLOAT_EQ(follow.pitch, 1.5706217f);
  control.mouse = glm::dvec2(0.0, -3.0e6);
  cameraSystem.updateRotation(follow, control, rotation);
  EXPECT_FLOAT_EQ(follow.pitch, -1.5706217f);

  CameraComp flying = gameCamera();
  flying.free = true;
  // Reset so that both cameras start from pitch 0 and differ only in `free`.
  follow = gameCamera();
  control.mouse = glm::dvec2(0.0, 10.0);
  cameraSystem.updateRotation(follow, control, rotation);
  cameraSystem.updateRotation(flying, control, rotation);
  EXPECT_GT(follow.pitch, 0.0f);
  EXPECT_FLOAT_EQ(flying.pitch, -follow.pitch) << "the free camera inverts the vertical direction";

  // The rotation is yaw about +Y times pitch about +X.
  const glm::quat expected = glm::angleAxis(flying.yaw, glm::vec3(0, 1, 0)) * glm::angleAxis(flying.pitch, glm::vec3(1, 0, 0));
  // A quaternion and its negative are the same rotation, hence the absolute value. `rotation`
  // holds the flying camera's result, as that call came last.
  EXPECT_NEAR(std::fabs(glm::dot(rotation, expected)), 1.0f, 1e-6f);
}

TEST_F(CameraTest, FreeCameraClimbsOnlyOnPressFrames) {
  CameraComp c = gameCamera();
  c.free = true;
  Obj cam = cameraEntity(c, glm::vec3(0.0f));
  // A press frame climbs speed 200 times 0.01 s, which is 2 units; REPEAT and RELEASE leave the
  // height alone.
  const std::vector<std::pair<InputAction, float>> frames = {{PRESS, 2.0f}, {REPEAT, 2.0f}, {PRESS, 4.0f}, {RELEASE, 4.0f}};
  for (const auto& [action, expectedY] : frames) {
    cam.get<Control>()->buttons[BTN::B1] = action;
    run(0.01f);
    EXPECT_NEAR(cam.get<Transform>()->position.y, expectedY, 1e-4f);
  }
  cam.get<Control>()->buttons.clear();
  cam.get<Control>()->vertical = 1.0f;  // forward: (0, 0, -1) at yaw -90 degrees
  run(0.01f);
  expectNear(cam.get<Transform>()->position, glm::vec3(0.0f, 4.0f, -2.0f), 1e-4f);
  // The look-at point lies one unit along `front` from the new position: z = -2 - 1.
  expectNear(cam.get<CameraComp>()->target, glm::vec3(0.0f, 4.0f, -3.0f), 1e-4f);
}

TEST_F(CameraTest, FollowSmoothing) {
  struct Case {
    float dt;
    float expectedZ;
  };
  // From the target (at the origin) towards the wanted place (0, 0, 8).
  const Case cases[] = {{0.05f, 4.0f}, {0.1f, 8.0f}, {0.5f, 8.0f}, {0.0f, 0.0f}};
  for (const Case& c : cases) {
    // A fresh engine for each case, so no camera position carries over from the one before.
    TestEngine own;
    CameraSystem system;
    own.addSystem("camera", &system);
    Obj target = own.scene->spawn("target");
    target.add(Transform{});
    target.add(CameraTarget{glm::vec3(0.0f)});
    Obj cam = own.scene->spawn("camera");
    cam.add(Transform{});
    cam.add(gameCamera());
    cam.add(Control{});
    own.scene->flush();
    own.deltaTime = c.dt;
    testing::internal::CaptureStdout();
    own.execute("camera");  // no physics system registered: no ray
    testing::internal::GetCapturedStdout();
    expectNear(cam.get<Transform>()->position, glm::vec3(0.0f, 0.0f, c.expectedZ), 1e-4f);
  }
}

TEST_F(CameraTest, WallStopsTheCameraOneUnitInFront) {
  Obj target = targetEntity(glm::vec3(0.0f, 2.0f, 0.0f), glm::vec3(0.0f, 3.0f, 0.0f));
  target.add(Body{0.0f, DirectCollider{SphereCollider{2.0f}}});  // the target's own body is ignored
  Obj wall = engine.scene->spawn("wall");
  wall.add(Transform{glm::vec3(0.0f, 5.0f, 5.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(1.0f)});
  wall.add(Body{0.0f, DirectCollider{BoxCollider{glm::vec3(10.0f, 10.0f, 1.0f)}}});  // near face at z = 4.5
  Obj cam = cameraEntity(gameCamera(), glm::vec3(0.0f, 5.0f, 20.0f));
  run(0.01f);
  // The ray from (0, 5, 0) meets the wall at z = 4.5 and the camera backs off to 3.5. Smoothing
  // alone would move it only a tenth of the way from z = 20, so the wall overrides it.
  expectNear(cam.get<Transform>()->position, glm::vec3(0.0f, 5.0f, 3.5f), 1e-3f);

  physics.remove(wall);
  engine.scene->manager->killEntity(wall.id);
  // Smoothing resumes from where the wall left the camera, not from the target: 3.5 + 0.5 * (8 -
  // 3.5) = 5.75.
  run(0.05f);
  expectNear(cam.get<Transform>()->position, glm::vec3(0.0f, 5.0f, 5.75f), 1e-3f);  // half way to (0, 5, 8)
}

TEST(CameraPullIn, BacksOffOneUnitAndNeverMakesNaN) {
  expectNear(CameraSystem::pullIn(glm::vec3(0.0f, 0.0f, 5.0f), glm::vec3(0.0f)), glm::vec3(0.0f, 0.0f, 4.0f));
  // The hit is 5 units away in direction (0.6, 0.8, 0); one unit back gives (3 - 0.6, 4 - 0.8, 0).
  expectNear(CameraSystem::pullIn(glm::vec3(3.0f, 4.0f, 0.0f), glm::vec3(0.0f)), glm::vec3(2.4f, 3.2f, 0.0f));
  // A hit at the target itself: a zero vector has no direction to normalise.
  const glm::vec3 at = CameraSystem::pullIn(glm::vec3(1.0f, 2.0f, 3.0f), glm::vec3(1.0f, 2.0f, 3.0f));
  EXPECT_FALSE(std::isnan(at.x) || std::isnan(at.y) || std::isnan(at.z));
  EXPECT_EQ(at, glm::vec3(1.0f, 2.0f, 3.0f));
}

TEST_F(CameraTest, ProjectionFollowsTheFrameAndIsRebuiltEveryRun) {
  Obj cam = cameraEntity(gameCamera(), glm::vec3(0.0f), false);  // no Control: neither turned nor moved
  run(0.01f);
  const FrameSize size = frameSize(&engine);
  ASSERT_GT(size.width, 0u);
  CameraComp* comp = cam.get<CameraComp>();
  EXPECT_EQ(comp->camera.width, size.width);
  EXPECT_EQ(comp->camera.height, size.height);
  EXPECT_FALSE(comp->viewDirty);
  // Wiped by hand, so only a rebuild in the next run can make it non-zero.
  comp->camera.projection = glm::mat4(0.0f);
  run(0.01f);
  EXPECT_NE(comp->camera.projection, glm::mat4(0.0f)) << "projectionDirty stays set";
  // The entry is -1 / tan(45 degrees), which does not depend on the frame's aspect ratio.
  EXPECT_FLOAT_EQ(comp->camera.projection[1][1], -1.0f) << "90 degrees, y flipped";
  EXPECT_EQ(cam.get<Transform>()->position, glm::vec3(0.0f));
}

}  // namespace

// The player's robot and the follow camera as the actor tests set them up, without models:
// the robot (named "Zirirav") with its control, movement, camera target, capsule body of
// 10 kg and player stats at `height`; the camera 8 units behind its target at `targetHeight`,
// placed at (0, 6, 12).
#pragma once

#include <glm/gtc/quaternion.hpp>

#include "engine/runtime/Scene.h"
#include "engine/systems/Components.h"
#include "game/Components.h"

inline Obj spawnTestRobot(Scene& scene, float height) {
  Obj robot = scene.spawn("Zirirav");
  robot.add(Transform{glm::vec3(0.0f, height, 0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(1.0f)});
  robot.add(Control{});
  robot.add(Movement{});
  robot.add(CameraTarget{glm::vec3(0.0f, 3.0f, 0.0f)});
  robot.add(Body{10.0f, DirectCollider{CapsuleCollider{1.0f, 1.8f}}});
  robot.add(Player{});
  return robot;
}

inline Obj spawnTestCamera(Scene& scene, float targetHeight) {
  Obj camera = scene.spawn("camera");
  CameraComp comp;
  comp.followOffset = glm::vec3(0.0f, 0.0f, 8.0f);
  comp.target = glm::vec3(0.0f, targetHeight, 0.0f);
  camera.add(comp);
  camera.add(Transform{glm::vec3(0.0f, 6.0f, 12.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(1.0f)});
  return camera;
}

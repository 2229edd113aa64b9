/*
 * Turns an entity's input into a viewpoint, then refreshes the camera's projection and view. With
 * a Control, the mouse changes yaw and pitch, these give the front, right and up vectors, and the
 * movement step uses them in the same run, so rotation has to come first. Movement also sets the
 * look-at target that the view step reads last. The steps share their state through CameraComp,
 * whose dirty flags tell the last two whether to rebuild.
 */
#include "engine/systems/camera/CameraSystem.h"

#include <algorithm>
#include <cmath>

#include "engine/runtime/Engine.h"
#include "engine/runtime/Scene.h"
#include "engine/systems/RenderSeam.h"
#include "engine/systems/physics/PhysicsSystem.h"

namespace {

constexpr float kDegree = 0.017453292f;
// Just short of a quarter turn, so cos(pitch) stays above zero and front never lines up with world
// up, where the cross product that gives right would vanish and could not be normalised.
constexpr float kPitchLimit = 1.5706217f;
constexpr float kQuarterTurn = 1.5707964f;

}  // namespace

void CameraSystem::update(std::vector<Obj> objs, float deltaTime) {
  for (Obj& obj : objs) {
    CameraComp* camera = obj.get<CameraComp>();
    Transform* transform = obj.get<Transform>();
    if (Control* control = obj.get<Control>()) {
      updateRotation(*camera, *control, transform->rotation);
      updatePosition(*camera, *control, transform->position, deltaTime);
    }
    updateProjection(*camera);
    updateView(*camera, transform->position);
  }
}

void CameraSystem::updateRotation(CameraComp& camera, Control& control, glm::quat& rotation) {
  camera.yaw += static_cast<float>(control.mouse.x) * camera.sensitivity * kDegree;
  float d = static_cast<float>(control.mouse.y) * camera.sensitivity;
  // With a positive followOffset.z, a larger pitch raises the follow camera, which then looks down
  // at its target, while the free camera looks up along front. The flip makes one mouse movement
  // tilt both views the same way.
  if (camera.free) d = -d;
  camera.pitch = std::clamp(camera.pitch + d * kDegree, -kPitchLimit, kPitchLimit);

  const float cy = std::cos(camera.yaw * 0.5f);
  const float sy = std::sin(camera.yaw * 0.5f);
  const float cp = std::cos(camera.pitch * 0.5f);
  const float sp = std::sin(camera.pitch * 0.5f);
  rotation = glm::quat(cy * cp, cy * sp, sy * cp, -sy * sp);  // w, x, y, z
  updateCameraVectors(camera);
}

void CameraSystem::updateCameraVectors(CameraComp& camera) {
  camera.front = glm::normalize(glm::vec3(std::cos(camera.yaw) * std::cos(camera.pitch), std::sin(camera.pitch),
                                          std::sin(camera.yaw) * std::cos(camera.pitch)));
  camera.right = glm::normalize(glm::cross(camera.front, glm::vec3(0.0f, 1.0f, 0.0f)));
  camera.up = glm::normalize(glm::cross(camera.right, camera.front));
  // Set even when the mouse is still, so a steered follow camera also gets a new view when only
  // its target has moved.
  camera.viewDirty = true;
}

void CameraSystem::processKeyboardInput(const CameraComp& camera, Control& control, glm::vec3& position,
                                        float deltaTime) const {
  const float step = camera.speed * deltaTime;
  for (const auto& [button, action] : control.buttons) {
    if (action != PRESS) continue;
    if (button == BTN::B1) position.y += step;
    if (button == BTN::B2) position.y -= step;
  }
  position += camera.right * control.horizontal * step;
  position += camera.front * control.vertical * step;
}

// At yaw 0 and pitch 0 front is +X, and an offset of (0, 0, 5) gives target + (-5, 0, 0), five
// units behind; offset.x shifts along right, here +Z.
glm::vec3 CameraSystem::wantedPlace(const CameraComp& camera) {
  const float theta = camera.yaw + kQuarterTurn;
  const float p = camera.pitch;
  const glm::vec3& o = camera.followOffset;
  const glm::vec3& t = camera.target;
  return {t.x + std::cos(theta) * o.x + std::sin(theta) * std::sin(p) * o.y - std::sin(theta) * std::cos(p) * o.z,
          t.y + std::cos(p) * o.y + std::sin(p) * o.z,
          t.z + std::sin(theta) * o.x - std::cos(theta) * std::sin(p) * o.y + std::cos(theta) * std::cos(p) * o.z};
}

glm::vec3 CameraSystem::pullIn(const glm::vec3& hit, const glm::vec3& target) {
  const glm::vec3 back = hit - target;
  const float length = glm::length(back);
  if (!(length > 0.0f)) return hit;
  return hit - back / length;
}

void CameraSystem::updatePosition(CameraComp& camera, Control& control, glm::vec3& position, float deltaTime) const {
  if (camera.free) {
    processKeyboardInput(camera, control, position, deltaTime);
    camera.target = position + camera.front;
  } else {
    std::vector<Obj> targets = engine->scene->query<CameraTarget, Transform>();
    glm::vec3 wanted;
    float rate = camera.followSmoothing;
    if (targets.empty()) {
      wanted = wantedPlace(camera);
    } else {
      Obj& followed = targets.front();
      camera.target = followed.get<Transform>()->position + followed.get<CameraTarget>()->offset;
      wanted = wantedPlace(camera);
      auto* physics = physicsSystem.find(*engine);
      if (physics && physics->world) {
        if (auto hit = physics->rayCast(camera.target, wanted, followed, 32, 3)) {
          wanted = pullIn(hit->point, camera.target);
          rate = 100.0f;
        }
      }
    }
    // The share of the remaining way covered this run: rate 5 over 0.02 s gives 0.1, while rate
    // 100 reaches 1 from 0.01 s on and jumps straight there. The clamp stops a long frame from
    // overshooting.
    const float t = std::clamp(rate * deltaTime, 0.0f, 1.0f);
    position = position * (1.0f - t) + wanted * t;
  }
  // Negated equality rather than !=-style tests joined by "or" keeps one rule: a NaN coordinate
  // equals nothing, so it counts as moved.
  const bool moved = !(position.x == camera.lastPosition.x && position.y == camera.lastPosition.y &&
                       position.z == camera.lastPosition.z);
  if (moved) camera.viewDirty = true;
  camera.lastPosition = position;
}

void CameraSystem::updateProjection(CameraComp& camera) const {
  const FrameSize size = frameSize(engine);
  // Returning here leaves a pending projectionDirty set for the next run with a real size.
  if (size.width == 0 || size.height == 0) return;
  if (size.width != camera.camera.width || size.height != camera.camera.height) camera.projectionDirty = true;
  if (camera.projectionDirty) {
    camera.camera.setExtent(size.width, size.height);
    camera.camera.updateProjection(camera.fov, camera.near, camera.far);
  }
}

void CameraSystem::updateView(CameraComp& camera, const glm::vec3& position) {
  if (!camera.viewDirty) return;
  camera.camera.updateView(position, camera.target);
  camera.viewDirty = false;
}

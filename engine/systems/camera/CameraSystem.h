// The camera system ("camera"): steers every entity with a CameraComp and a Transform.
//
// Per run and camera entity:
// 1. With a Control: turn by the cursor offsets (yaw by x, pitch by y, both times the
//    sensitivity in degrees; the free camera inverts y; pitch stays within +-89.99 degrees),
//    set the entity's rotation to yaw about +Y times pitch about +X and rebuild front, right
//    and up; then move: the free camera flies by the horizontal / vertical axes along right
//    and front and climbs / sinks on logical buttons 1 / 2 (on frames their state reads 1),
//    and looks at position + front; the follow camera looks at the first CameraTarget entity
//    (its position + offset) and closes in on the place `followOffset` turned by yaw and
//    pitch puts behind the target, at `followSmoothing` per second. A physics ray from the
//    target to that place which meets a wall moves the place one unit in front of the wall
//    and the rate to 100. Any change of position marks the view dirty.
// 2. The projection is rebuilt (extent = the frame size) while `projectionDirty` is set or the
//    frame size differs from the camera's extent; the flag is never cleared.
// 3. A dirty view is rebuilt from the position and `target`, and the flag cleared.
//
// A follow camera without any CameraTarget keeps its last target and casts no ray; without a
// "physics" system it casts no ray either. A wall hit at the target itself keeps the camera
// at the hit point (there is no direction to back off along). A zero frame size (a minimised
// window) keeps the last projection. Main thread only.
#pragma once

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "engine/runtime/System.h"
#include "engine/runtime/SystemRef.h"
#include "engine/systems/SystemNames.h"
#include "engine/systems/Components.h"
#include "engine/core/Transform.h"
#include "engine/systems/intent/IntentSystem.h"

class PhysicsSystem;

struct CameraCache {};

class CameraSystem : public System<CameraCache, CameraComp, Transform> {
 public:
  void update(std::vector<Obj> objs, float deltaTime) override;

  void updateRotation(CameraComp& camera, Control& control, glm::quat& rotation);
  void updateCameraVectors(CameraComp& camera);
  void processKeyboardInput(const CameraComp& camera, Control& control, glm::vec3& position, float deltaTime) const;
  void updatePosition(CameraComp& camera, Control& control, glm::vec3& position, float deltaTime) const;
  void updateProjection(CameraComp& camera) const;
  void updateView(CameraComp& camera, const glm::vec3& position);

  // The place the follow camera aims for: target + followOffset turned by yaw and pitch.
  static glm::vec3 wantedPlace(const CameraComp& camera);
  // The hit point moved one unit back towards the target; the hit point itself when it lies
  // at the target (no direction to move along).
  static glm::vec3 pullIn(const glm::vec3& hit, const glm::vec3& target);

 private:
  // The walls the follow camera meets, if any; a lookup cache, so also used from const steps.
  mutable SystemRef<PhysicsSystem> physicsSystem{systemName::physics};
};

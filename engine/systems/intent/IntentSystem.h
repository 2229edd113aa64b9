// The intent system ("intent"): copies the shared input state into per-entity Control values.
//
// An entity with an InputComponent and a Control names the logical buttons and axes it
// listens to and whether it takes the cursor movement. Each run, for every such entity:
// - watched buttons: first sight 1 (down) or 0 (up); while down the state alternates 1, 2, 1,
//   2, ... frame by frame; 0 once up;
// - watched axes: "horizontal" as read, "vertical" with its sign flipped (so W is +1); values
//   of magnitude below 0.1 count as 0; other axis names have no effect;
// - mouse: the cursor offsets accumulated since the last Input::getOffsets (which resets
//   them, so a second entity taking the mouse in the same run gets (0, 0)); without `mouse`
//   the last value stays.
// The system keeps no per-entity state. Main thread only.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>

#include <glm/vec2.hpp>

#include "engine/platform/Input.h"
#include "engine/runtime/System.h"

struct InputComponent {
  Input* input = nullptr;
  std::unordered_set<BTN> buttons;
  std::unordered_set<std::string> axes;
  bool mouse = false;
};

struct Control {
  float horizontal = 0.0f;
  float vertical = 0.0f;
  std::unordered_map<BTN, InputAction> buttons;
  glm::dvec2 mouse{0.0, 0.0};
};

struct IntentCache {};

class IntentSystem : public System<IntentCache, InputComponent, Control> {
 public:
  ~IntentSystem() override = default;
  std::optional<IntentCache> enter(Obj obj) override;
  void update(std::vector<Obj> objs, float deltaTime) override;
};

/*
 * Translates raw input into the Control that CameraSystem steers by. Each button's new state
 * depends on the one stored in the previous run, whereas the axes are computed afresh.
 */
#include "engine/systems/intent/IntentSystem.h"

#include <cmath>

std::optional<IntentCache> IntentSystem::enter(Obj /*obj*/) { return std::nullopt; }

void IntentSystem::update(std::vector<Obj> objs, float /*deltaTime*/) {
  for (Obj& obj : objs) {
    InputComponent* source = obj.get<InputComponent>();
    Control* control = obj.get<Control>();
    if (!source || !control || !source->input) continue;
    Input& input = *source->input;
    // Cleared first because the axis loop skips small values; otherwise a released stick would
    // keep its last reading.
    control->horizontal = 0.0f;
    control->vertical = 0.0f;

    for (BTN button : source->buttons) {
      const bool down = input.btn(button);
      auto it = control->buttons.find(button);
      if (it == control->buttons.end()) {
        control->buttons[button] = down ? PRESS : RELEASE;
      } else if (down) {
        // A held button reads PRESS, REPEAT, PRESS, so PRESS alone does not mean it has just gone
        // down.
        it->second = it->second == PRESS ? REPEAT : PRESS;
      } else {
        it->second = RELEASE;
      }
    }

    for (const std::string& name : source->axes) {
      const float value = input.axis(name);
      if (std::fabs(value) < 0.1f) continue;
      if (name == "horizontal") {
        control->horizontal = value;
      } else if (name == "vertical") {
        control->vertical = -value;
      }
    }

    if (source->mouse) control->mouse = input.getOffsets();
  }
}

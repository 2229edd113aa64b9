// An InputDevice whose keys, mouse buttons and gamepad the test sets by hand.
#pragma once

#include <unordered_map>
#include <vector>

#include "engine/platform/Input.h"

// Answers the engine's input queries straight from public containers, so a test changes the input
// by writing to them between frames; one flag answers both joystick questions.
class FakeInputDevice final : public InputDevice {
 public:
  int keyState(int key) const override {
    // A key never set reads as 0, and the lookup adds no entry.
    auto it = keys.find(key);
    return it == keys.end() ? 0 : it->second;
  }
  int mouseButtonState(int button) const override {
    auto it = mouseButtons.find(button);
    return it == mouseButtons.end() ? 0 : it->second;
  }
  bool joystickPresent() const override { return gamepad; }
  bool joystickIsGamepad() const override { return gamepad; }
  const unsigned char* joystickButtons(int& count) const override {
    count = static_cast<int>(buttons.size());
    // The pointer leads into the vector itself, so resizing `buttons` can invalidate it.
    return buttons.empty() ? nullptr : buttons.data();
  }
  const float* joystickAxes(int& count) const override {
    count = static_cast<int>(axes.size());
    return axes.empty() ? nullptr : axes.data();
  }

  std::unordered_map<int, int> keys;
  std::unordered_map<int, int> mouseButtons;
  bool gamepad = false;
  std::vector<unsigned char> buttons;
  std::vector<float> axes;
};

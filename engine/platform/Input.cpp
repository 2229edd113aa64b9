/*
 * Turns GLFW keyboard, mouse and gamepad state into button states, axis values and listener calls.
 * The event callbacks queue presses and notify listeners at once; fetch, run after the events are
 * polled, takes the queues over and combines them with the device's live state to derive press,
 * repeat and release. Listeners sit in three lists, and an InputListener handle removes its own
 * entry by tag. Hardware is read through InputDevice, so another source can be passed in.
 */
#include "engine/platform/Input.h"

#include <algorithm>
#include <cmath>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "engine/platform/Window.h"

namespace {

// Reads the live state from GLFW at each call, with gamepad data taken from the first joystick.
// The window is a bare pointer and must outlive the reads.
class GlfwInputDevice final : public InputDevice {
 public:
  explicit GlfwInputDevice(Window* window) : window(window) {}

  int keyState(int key) const override { return glfwGetKey(window->getHandle(), key); }
  int mouseButtonState(int button) const override { return glfwGetMouseButton(window->getHandle(), button); }
  bool joystickPresent() const override { return glfwJoystickPresent(GLFW_JOYSTICK_1) == GLFW_TRUE; }
  bool joystickIsGamepad() const override { return glfwJoystickIsGamepad(GLFW_JOYSTICK_1) == GLFW_TRUE; }
  const unsigned char* joystickButtons(int& count) const override {
    count = 0;
    const unsigned char* buttons = glfwGetJoystickButtons(GLFW_JOYSTICK_1, &count);
    if (!buttons) count = 0;
    return buttons;
  }
  const float* joystickAxes(int& count) const override {
    count = 0;
    const float* axes = glfwGetJoystickAxes(GLFW_JOYSTICK_1, &count);
    if (!axes) count = 0;
    return axes;
  }

 private:
  Window* window;
};

// A listener added with a handle: its tag tells it apart in its list.
template <typename Event>
struct TaggedListener {
  uint64_t tag;
  std::function<void(const Event&)> listener;
  void operator()(const Event& event) const { listener(event); }
};

}  // namespace

Input::Input(Window* window) : Input(window, std::make_unique<GlfwInputDevice>(window)) {}

Input::Input(Window* window, std::unique_ptr<InputDevice> device) : window(window), device(std::move(device)) {
  buttonBindings = {
      {BTN::B0, {{256}, {3}, {}}}, {BTN::B1, {{32}, {1}, {}}},  {BTN::B2, {{340}, {2}, {}}},
      {BTN::B3, {{82}, {3}, {}}},  {BTN::B4, {{70}, {5}, {0}}}, {BTN::B5, {{67}, {4}, {1}}},
      {BTN::B6, {{32}, {1}, {}}},  {BTN::B7, {{72}, {9}, {}}},
  };
  axisBindings = {
      {"horizontal", {{68}, {65}, 0}}, {"vertical", {{83}, {87}, 1}}, {"cursor-x", {{}, {}, 2}},
      {"cursor-y", {{}, {}, 5}},       {"trigger-left", {{}, {}, 3}}, {"trigger-right", {{}, {}, 4}},
  };
}

Input::~Input() = default;

InputListener::InputListener(InputListener&& other) noexcept
    : owner(std::move(other.owner)), list(other.list), tag(other.tag) {
  // A zero tag marks a handle with nothing to remove, so only the new handle can remove the entry.
  other.tag = 0;
}

InputListener& InputListener::operator=(InputListener&& other) noexcept {
  if (this != &other) {
    // Removes the listener held so far; once the tag is overwritten, this handle could no longer
    // find it.
    reset();
    owner = std::move(other.owner);
    list = other.list;
    tag = other.tag;
    other.tag = 0;
  }
  return *this;
}

void InputListener::reset() {
  if (tag == 0) return;
  // The handle holds its owner weakly: if the Input has gone, lock gives null and there is nothing
  // to remove from.
  if (std::shared_ptr<Input*> input = owner.lock()) (*input)->removeListener(list, tag);
  owner.reset();
  tag = 0;
}

InputListener Input::addKeyListener(std::function<void(const KeyEvent&)> listener) {
  // One counter serves all three lists, so each new entry gets its own number; the handle takes
  // the one just stored.
  keyListeners.push_back(TaggedListener<KeyEvent>{++lastTag, std::move(listener)});
  return InputListener(self, InputListener::List::Key, lastTag);
}

InputListener Input::addBtnListener(std::function<void(const BtnEvent&)> listener) {
  btnListeners.push_back(TaggedListener<BtnEvent>{++lastTag, std::move(listener)});
  return InputListener(self, InputListener::List::Btn, lastTag);
}

InputListener Input::addMouseClickListener(std::function<void(const MouseClickEvent&)> listener) {
  mouseClickListeners.push_back(TaggedListener<MouseClickEvent>{++lastTag, std::move(listener)});
  return InputListener(self, InputListener::List::MouseClick, lastTag);
}

template <typename Event>
void Input::removeTagged(std::vector<std::function<void(const Event&)>>& listeners, uint64_t tag) {
  for (size_t i = 0; i < listeners.size(); ++i) {
    // The result is null for an entry that is not a TaggedListener, such as one already emptied.
    const auto* tagged = listeners[i].template target<TaggedListener<Event>>();
    if (!tagged || tagged->tag != tag) continue;
    if (delivering > 0) {
      // The list is being walked by index: the entry stays, empty, until the walk is over.
      listeners[i] = nullptr;
      emptied = true;
    } else {
      listeners.erase(listeners.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return;
  }
}

void Input::removeListener(InputListener::List list, uint64_t tag) {
  switch (list) {
    case InputListener::List::Key: removeTagged(keyListeners, tag); break;
    case InputListener::List::Btn: removeTagged(btnListeners, tag); break;
    case InputListener::List::MouseClick: removeTagged(mouseClickListeners, tag); break;
  }
}

// Calls the listeners present when the event arrived, in order. A listener may append
// listeners to the same list while it runs, which can move the list's elements: so the list
// is walked by index and each listener runs from a copy of its own. One that leaves during
// the walk is emptied in place and skipped; the empty entries go once no walk is under way.
template <typename Event>
void Input::notify(std::vector<std::function<void(const Event&)>>& listeners, const Event& event) {
  ++delivering;
  const size_t count = listeners.size();
  for (size_t i = 0; i < count && i < listeners.size(); ++i) {
    if (!listeners[i]) continue;
    const std::function<void(const Event&)> listener = listeners[i];
    listener(event);
  }
  // The counter covers nested walks, since a listener may raise another event. The outermost walk
  // sweeps all three lists, as a listener of one may have removed an entry from another.
  if (--delivering == 0 && emptied) {
    emptied = false;
    const auto empty = [](const auto& f) { return !f; };
    std::erase_if(keyListeners, empty);
    std::erase_if(btnListeners, empty);
    std::erase_if(mouseClickListeners, empty);
  }
}

void Input::keyCallback(int key, int /*scancode*/, int action, int mods) {
  InputAction mapped = (action == 0 || action == 1 || action == 2) ? static_cast<InputAction>(action) : PRESS;
  KeyEvent event{key, mapped, mods};
  // Queued so that a key pressed and released between two fetches still counts as down for one
  // frame.
  if (mapped == PRESS) pressedKeys.push_back(key);
  notify(keyListeners, event);
}

void Input::mouseButtonCallback(int button, int action, int mods) {
  MouseClickEvent event{button, action != 0 ? PRESS : RELEASE, mods};
  if (event.action == PRESS) pressedButtons.push_back(button);
  notify(mouseClickListeners, event);
}

void Input::cursorCallback(double x, double y) {
  // With no earlier position the first event becomes the reference: (400, 300) adds nothing, and
  // (410, 295) next adds (10, -5).
  if (firstCursor) {
    firstCursor = false;
    mousePosition = {x, y};
  }
  offsets += glm::dvec2(x - mousePosition.x, y - mousePosition.y);
  mousePosition = {x, y};
}

// Moves the reference without touching offsets, so the jump itself is not counted as movement.
void Input::placeCursor(double x, double y) {
  // The first cursor event still counts as no movement: around a mode change the window
  // system may report the pointer's raw position once (entering the window), however far
  // from the virtual one.
  mousePosition = {x, y};
}

bool Input::keyDown(int key) const {
  return device->keyState(key) == 1 || std::find(frameKeys.begin(), frameKeys.end(), key) != frameKeys.end();
}

bool Input::mouseButtonDown(int button) const {
  return device->mouseButtonState(button) == 1 ||
         std::find(frameButtons.begin(), frameButtons.end(), button) != frameButtons.end();
}

bool Input::pressed(const BtnBinding& binding) const {
  for (int key : binding.keys) {
    if (keyDown(key)) return true;
  }
  for (int button : binding.mouseButtons) {
    if (mouseButtonDown(button)) return true;
  }
  int count = 0;
  const unsigned char* buttons = device->joystickButtons(count);
  for (int index : binding.gamepadButtons) {
    if (buttons && index >= 0 && index < count && buttons[index] == 1) return true;
  }
  return false;
}

void Input::fetch() {
  // After the swap the queue holds the previous frame's keys, hence the clear; presses arriving
  // later wait for the next fetch.
  frameKeys.swap(pressedKeys);
  pressedKeys.clear();
  frameButtons.swap(pressedButtons);
  pressedButtons.clear();
  for (const auto& [button, binding] : buttonBindings) {
    const bool isPressed = pressed(binding);
    auto it = buttonStates.find(button);
    const bool hasEntry = it != buttonStates.end();
    if (!isPressed && !hasEntry) continue;
    const InputAction old = hasEntry ? it->second : RELEASE;
    // A button held over three fetches goes PRESS, REPEAT, REPEAT, and then RELEASE. Events go out
    // only on a change, so the third fetch sends none.
    const InputAction now = isPressed ? ((old == PRESS || old == REPEAT) ? REPEAT : PRESS) : RELEASE;
    if (!hasEntry || now != old) {
      // Stored before notifying, so that a listener calling btn sees the new state.
      buttonStates[button] = now;
      BtnEvent event{button, now};
      notify(btnListeners, event);
    }
  }
  const float x = axis("cursor-x");
  // Values up to 0.05 either way are ignored. Beyond that each fetch adds to the mouse movement:
  // 0.5 adds 4 to x here, and 2 to y below.
  if (std::fabs(x) > 0.05f) offsets.x += x * 8.0f;
  const float y = axis("cursor-y");
  if (std::fabs(y) > 0.05f) offsets.y += y * 4.0f;
}

// Reports the state as of the last fetch. A button without an entry gains a RELEASE one, which
// causes no event by itself because fetch then sees no change.
bool Input::btn(BTN button) {
  auto it = buttonStates.try_emplace(button, RELEASE).first;
  return it->second == PRESS || it->second == REPEAT;
}

// Opposite keys cancel to 0, and several keys on one side count once. The gamepad value is added
// without a clamp, so a positive key and a stick at 0.5 give 1.5. An unknown name reads 0.
float Input::axis(const std::string& name) const {
  auto it = axisBindings.find(name);
  if (it == axisBindings.end()) return 0.0f;
  const AxisBinding& binding = it->second;
  float value = 0.0f;
  for (int key : binding.positiveKeys) {
    if (keyDown(key)) {
      value = 1.0f;
      break;
    }
  }
  for (int key : binding.negativeKeys) {
    if (keyDown(key)) {
      value -= 1.0f;
      break;
    }
  }
  if (binding.gamepadAxis >= 0 && device->joystickPresent() && device->joystickIsGamepad()) {
    int count = 0;
    const float* axes = device->joystickAxes(count);
    if (axes && binding.gamepadAxis < count) value += axes[binding.gamepadAxis];
  }
  return value;
}

// The key counts as either PRESS or RELEASE here, so asking for REPEAT gives false.
bool Input::key(Key key, InputAction action) const {
  return (keyDown(static_cast<int>(key)) ? PRESS : RELEASE) == action;
}

bool Input::mouseBtn(MouseBtn button, InputAction action) const {
  return (mouseButtonDown(static_cast<int>(button)) ? PRESS : RELEASE) == action;
}

// Reading empties the sum, so a second call before new movement gets zero.
glm::dvec2 Input::getOffsets() {
  glm::dvec2 result = offsets;
  offsets = {0.0, 0.0};
  return result;
}

// Keyboard, mouse and the first joystick, as the game reads them: eight logical buttons
// with a three-state action each, six named axes, accumulated cursor offsets, the cursor
// position, direct key and mouse-button queries, and three listener lists.
//
// A logical button goes 0 -> 1 (the frame it is first seen pressed) -> 2 (held) -> 0, with
// one BtnEvent per change, sent during fetch(). Key and mouse-click events reach their
// listeners at once, from inside the window system's event poll. Listeners appended to the
// lists stay for the life of the Input; those added through addKeyListener,
// addBtnListener and addMouseClickListener leave their list when the InputListener handle
// returned for them goes (a listener that leaves while an event is being delivered gets no
// further event, and the others still get that one). Every key, mouse-button and joystick
// code is GLFW's; joystick 0 is the only one read.
//
// The cursor position is that of the last cursor event, or the one the window reported
// when the cursor mode changed (placeCursor), which is no movement: a disabled cursor's
// positions are virtual, and the real pointer may rest elsewhere once it shows again.
//
// The device state is read through InputDevice, so that tests can drive Input without a
// window; the default device asks GLFW about the window's keys and joystick 0.
//
// A press is never lost to a slow frame: a key or mouse button whose press event arrived
// since the last fetch counts as down for the whole frame of the next fetch, even when it was
// let go again before that frame (the logical buttons, axes, key() and mouseBtn() all see
// it). A tap between two frames thus gives PRESS in the next fetch and RELEASE in the one
// after; a held key is released in the first frame after its release.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/vec2.hpp>

class Window;

enum class BTN : int { B0 = 0, B1, B2, B3, B4, B5, B6, B7 };
enum InputAction : int { RELEASE = 0, PRESS = 1, REPEAT = 2 };

// GLFW key codes (the ones the program uses, plus a few neighbours for the game's keys).
enum class Key : int {
  Space = 32, A = 65, C = 67, D = 68, F = 70, H = 72, K = 75, M = 77, P = 80, R = 82, S = 83, W = 87,
  Escape = 256, Enter = 257, F11 = 300, LeftShift = 340
};
enum class MouseBtn : int { Left = 0, Right = 1, Middle = 2 };

struct BtnBinding {
  std::vector<int> keys;
  std::vector<int> gamepadButtons;
  std::vector<int> mouseButtons;
};

struct AxisBinding {
  std::vector<int> positiveKeys;
  std::vector<int> negativeKeys;
  int gamepadAxis = -1;
};

struct KeyEvent {
  int key;
  InputAction action;
  int mods;
};

struct MouseClickEvent {
  int button;
  InputAction action;
  int mods;
};

struct BtnEvent {
  BTN button;
  InputAction action;
};

// The device state Input reads. States are GLFW's (1 pressed, 0 released).
class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual int keyState(int key) const = 0;
  virtual int mouseButtonState(int button) const = 0;
  virtual bool joystickPresent() const = 0;
  virtual bool joystickIsGamepad() const = 0;
  // Pointers stay valid until the next call; count is 0 without a joystick.
  virtual const unsigned char* joystickButtons(int& count) const = 0;
  virtual const float* joystickAxes(int& count) const = 0;
};

class Input;

// One listener's membership of an Input's list, for as long as the handle lives (move-only).
// Destroying or resetting it takes the listener out; after the Input is gone it does nothing.
class InputListener {
 public:
  InputListener() = default;
  ~InputListener() { reset(); }
  InputListener(InputListener&& other) noexcept;
  InputListener& operator=(InputListener&& other) noexcept;
  InputListener(const InputListener&) = delete;
  InputListener& operator=(const InputListener&) = delete;

  void reset();
  bool active() const { return tag != 0 && !owner.expired(); }

 private:
  friend class Input;
  enum class List { Key, Btn, MouseClick };
  InputListener(std::weak_ptr<Input*> owner, List list, uint64_t tag) : owner(std::move(owner)), list(list), tag(tag) {}
  std::weak_ptr<Input*> owner;
  List list = List::Key;
  uint64_t tag = 0;
};

class Input {
 public:
  explicit Input(Window* window);
  Input(Window* window, std::unique_ptr<InputDevice> device);
  ~Input();

  void keyCallback(int key, int scancode, int action, int mods);
  void mouseButtonCallback(int button, int action, int mods);
  void cursorCallback(double x, double y);
  // The cursor is at (x, y) without having moved there (the cursor mode changed): the
  // position is taken, no offset is added; the first cursor event is still taken as a start,
  // not a movement.
  void placeCursor(double x, double y);

  // Appends a listener that stays until the returned handle goes.
  [[nodiscard]] InputListener addKeyListener(std::function<void(const KeyEvent&)> listener);
  [[nodiscard]] InputListener addBtnListener(std::function<void(const BtnEvent&)> listener);
  [[nodiscard]] InputListener addMouseClickListener(std::function<void(const MouseClickEvent&)> listener);

  // Once per frame after event polling: takes the presses that arrived since the last fetch
  // as this frame's, reads the logical buttons (sending their changes) and adds the
  // gamepad's look axes to the cursor offsets.
  void fetch();

  bool btn(BTN button);
  float axis(const std::string& name) const;
  bool key(Key key, InputAction action) const;
  bool mouseBtn(MouseBtn button, InputAction action) const;
  glm::dvec2 getOffsets();
  glm::dvec2 getMousePos() const { return mousePosition; }

  Window* window;
  std::unordered_map<BTN, BtnBinding> buttonBindings;
  std::unordered_map<std::string, AxisBinding> axisBindings;
  bool firstCursor = true;
  glm::dvec2 mousePosition{0.0, 0.0};
  glm::dvec2 offsets{0.0, 0.0};
  std::vector<std::function<void(const KeyEvent&)>> keyListeners;
  std::vector<std::function<void(const BtnEvent&)>> btnListeners;
  std::vector<std::function<void(const MouseClickEvent&)>> mouseClickListeners;
  std::unordered_map<BTN, InputAction> buttonStates;

 private:
  friend class InputListener;
  void removeListener(InputListener::List list, uint64_t tag);
  template <typename Event>
  void notify(std::vector<std::function<void(const Event&)>>& listeners, const Event& event);
  template <typename Event>
  void removeTagged(std::vector<std::function<void(const Event&)>>& listeners, uint64_t tag);
  std::shared_ptr<Input*> self = std::make_shared<Input*>(this);  // what handles hold weakly
  uint64_t lastTag = 0;
  int delivering = 0;        // events being delivered (listeners may cause more)
  bool emptied = false;      // a listener left during a delivery: its entry waits, empty
  bool pressed(const BtnBinding& binding) const;
  // Down now, or pressed during the event poll before this frame's fetch.
  bool keyDown(int key) const;
  bool mouseButtonDown(int button) const;
  std::unique_ptr<InputDevice> device;
  // Key and mouse-button codes pressed since the last fetch, and those of the current frame.
  std::vector<int> pressedKeys;
  std::vector<int> pressedButtons;
  std::vector<int> frameKeys;
  std::vector<int> frameButtons;
};

// Input through a fake device: logical buttons over frames, axes, cursor offsets, the
// gamepad's look axes and the three listener lists.
#include "engine/platform/Input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Stands in for the window system's polled state: tests write the public fields and Input reads
// them through the overrides. Writing a field notifies nobody, so a change shows only when Input
// next asks. Window events are simulated separately, by calling Input's callbacks.
class FakeDevice final : public InputDevice {
 public:
  // A key that no test has set reads as 0, released, and the lookup adds no entry, which lets the
  // method stay const.
  int keyState(int key) const override { return keys.count(key) ? keys.at(key) : 0; }
  int mouseButtonState(int button) const override { return mouse.count(button) ? mouse.at(button) : 0; }
  bool joystickPresent() const override { return present; }
  bool joystickIsGamepad() const override { return present && gamepad; }
  // An absent joystick yields a count of 0 and a null pointer, even when the vector is filled.
  // Otherwise the pointer refers to the vector's own storage, so it holds only until a test
  // assigns or resizes that vector.
  const unsigned char* joystickButtons(int& count) const override {
    count = present ? static_cast<int>(buttons.size()) : 0;
    return present ? buttons.data() : nullptr;
  }
  const float* joystickAxes(int& count) const override {
    count = present ? static_cast<int>(axes.size()) : 0;
    return present ? axes.data() : nullptr;
  }

  std::map<int, int> keys;
  std::map<int, int> mouse;
  bool present = false;
  bool gamepad = false;
  std::vector<unsigned char> buttons;
  std::vector<float> axes;
};

// Each test gets a fresh Input over its own FakeDevice. The usual course is to change the device
// or call a callback, run frame(), and compare the button events that this one fetch sent.
class InputTest : public testing::Test {
 protected:
  InputTest() {
    auto owned = std::make_unique<FakeDevice>();
    // Input takes ownership of the device in the next step, so the raw pointer is taken first; it
    // stays usable for as long as the fixture's Input lives.
    device = owned.get();
    input = std::make_unique<Input>(nullptr, std::move(owned));
    // This recorder already occupies a place in the button list, so tests on list sizes compare
    // with a size taken beforehand instead of with zero.
    input->btnListeners.push_back([this](const BtnEvent& event) { events.push_back(event); });
  }
  // The events of one frame's fetch, as (button, action) pairs.
  std::vector<std::pair<int, int>> frame() {
    // Dropping the previous frame's events makes each result cover one fetch only.
    events.clear();
    input->fetch();
    std::vector<std::pair<int, int>> result;
    for (const BtnEvent& event : events) result.emplace_back(static_cast<int>(event.button), event.action);
    // Sorting by button and then action keeps the expectations independent of the order in which
    // the fetch visits the buttons.
    std::sort(result.begin(), result.end());
    return result;
  }
  using Events = std::vector<std::pair<int, int>>;

  FakeDevice* device = nullptr;
  std::unique_ptr<Input> input;
  std::vector<BtnEvent> events;
};

// With F held, the first fetch reports {4, 1} and the second {4, 2}. The third finds the state
// unchanged at held and sends nothing, though btn() stays true until the release reports {4, 0}.
TEST_F(InputTest, AHeldButtonGoesPressedHeldReleasedWithOneEventPerChange) {
  EXPECT_EQ(frame(), Events{});
  device->keys[70] = 1;  // F
  EXPECT_EQ(frame(), (Events{{4, 1}}));
  EXPECT_TRUE(input->btn(BTN::B4));
  EXPECT_EQ(frame(), (Events{{4, 2}}));
  EXPECT_TRUE(input->btn(BTN::B4));
  EXPECT_EQ(frame(), Events{});
  EXPECT_TRUE(input->btn(BTN::B4));
  device->keys[70] = 0;
  EXPECT_EQ(frame(), (Events{{4, 0}}));
  EXPECT_FALSE(input->btn(BTN::B4));
  EXPECT_EQ(frame(), Events{});
}

TEST_F(InputTest, SharedBindingsMoveTogether) {
  device->keys[32] = 1;  // Space drives 1 and 6
  EXPECT_EQ(frame(), (Events{{1, 1}, {6, 1}}));
  device->keys[32] = 0;
  // This fetch uses up the release events of buttons 1 and 6, which would otherwise mix with the
  // gamepad's presses below.
  frame();
  device->present = true;
  device->gamepad = true;
  device->buttons = std::vector<unsigned char>(10, 0);
  device->buttons[3] = 1;  // gamepad button 3 drives 0 and 3
  EXPECT_EQ(frame(), (Events{{0, 1}, {3, 1}}));
}

TEST_F(InputTest, MouseButtonsDriveTheirButtons) {
  device->mouse[0] = 1;
  EXPECT_EQ(frame(), (Events{{4, 1}}));
  device->mouse[0] = 0;
  device->mouse[1] = 1;
  // One fetch reports both changes: button 4 goes up as the left mouse button is let go, and
  // button 5 goes down with the right one.
  EXPECT_EQ(frame(), (Events{{4, 0}, {5, 1}}));
}

TEST_F(InputTest, AskingForAButtonCreatesItsEntry) {
  EXPECT_FALSE(input->btn(BTN::B3));
  ASSERT_EQ(input->buttonStates.count(BTN::B3), 1u);
  EXPECT_EQ(input->buttonStates.at(BTN::B3), RELEASE);
  EXPECT_EQ(frame(), Events{});  // released and unchanged: no event
  // A button that is neither pressed nor asked for gets no entry from the fetch, while the entry
  // made by asking for B3 still takes a normal press afterwards.
  EXPECT_EQ(input->buttonStates.count(BTN::B1), 0u);
  device->keys[82] = 1;  // R
  EXPECT_EQ(frame(), (Events{{3, 1}}));
}

// The bindings reach past the five reported buttons. Button 4 is missing from the result because
// joystick index 5 drives it, and 9 because index 7 does; reading either would run off the end of
// the array.
TEST_F(InputTest, JoystickButtonsBeyondTheReportedCountAreIgnored) {
  device->present = true;
  device->buttons = std::vector<unsigned char>(5, 1);  // 0..4 pressed; button 7 is bound to 9
  Events result = frame();
  EXPECT_EQ(result, (Events{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {5, 1}, {6, 1}}));
}

TEST_F(InputTest, AJoystickThatIsNoGamepadDrivesButtonsButNoAxes) {
  device->present = true;
  device->gamepad = false;
  device->buttons = std::vector<unsigned char>(6, 0);
  device->buttons[5] = 1;
  // Full deflection on every axis, far outside the dead zone, shows that the zeros below come from
  // the device not being a gamepad.
  device->axes = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  EXPECT_EQ(frame(), (Events{{4, 1}}));
  EXPECT_EQ(input->axis("horizontal"), 0.0f);
  EXPECT_EQ(input->getOffsets(), glm::dvec2(0.0, 0.0));
}

// An axis is the sum of its keys and the stick value, with no clamping: W gives -1 and a stick at
// -1 adds another -1, hence -2. Opposite keys cancel to 0, and an unknown name or an axis index
// beyond the count contributes 0.
TEST_F(InputTest, AxesAddKeysAndTheRawStick) {
  struct Case {
    std::map<int, int> keys;
    std::vector<float> axes;  // empty: no joystick
    std::string name;
    float expected;
  };
  const std::vector<Case> cases = {
      {{{68, 1}}, {}, "horizontal", 1.0f},
      {{{65, 1}}, {}, "horizontal", -1.0f},
      {{{83, 1}}, {}, "vertical", 1.0f},
      {{{87, 1}}, {}, "vertical", -1.0f},
      {{{87, 1}, {83, 1}}, {}, "vertical", 0.0f},
      {{{87, 1}}, {0.0f, -1.0f}, "vertical", -2.0f},
      {{}, {0.25f}, "horizontal", 0.25f},
      {{}, {0.0f, 0.0f, 0.0f, 0.0f, 0.75f}, "trigger-right", 0.75f},
      {{}, {0.0f, 0.0f, 0.0f, -0.5f}, "trigger-left", -0.5f},
      {{}, {0.0f, 0.0f}, "cursor-y", 0.0f},  // axis 5 beyond the count
      {{{68, 1}}, {}, "no-such-axis", 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device->keys = c.keys;
    device->present = !c.axes.empty();
    device->gamepad = device->present;
    device->axes = c.axes;
    // No frame() comes before the query: axis() sees the device's present state without a fetch.
    EXPECT_FLOAT_EQ(input->axis(c.name), c.expected);
  }
}

// The first event only sets the starting position, since there is nothing to measure from. Later
// events add their differences until getOffsets() hands over the sum and clears it: from (410,
// 295) the steps (-10, 5) and (1, 1) make (-9, 6).
TEST_F(InputTest, CursorOffsetsAccumulateFromTheSecondEvent) {
  input->cursorCallback(400.0, 300.0);
  EXPECT_EQ(input->offsets, glm::dvec2(0.0, 0.0));
  EXPECT_EQ(input->getMousePos(), glm::dvec2(400.0, 300.0));
  input->cursorCallback(410.0, 295.0);
  EXPECT_EQ(input->getOffsets(), glm::dvec2(10.0, -5.0));
  EXPECT_EQ(input->getOffsets(), glm::dvec2(0.0, 0.0));
  input->cursorCallback(400.0, 300.0);
  input->cursorCallback(401.0, 301.0);
  EXPECT_EQ(input->getOffsets(), glm::dvec2(-9.0, 6.0));
  EXPECT_EQ(input->getMousePos(), glm::dvec2(401.0, 301.0));
}

// Each fetch adds axis 2 times 8 and axis 5 times 4 to the cursor offsets. At 0.5 on both, one
// frame gives (4, 2) and two give (8, 4); a deflection of 0.04 in either direction adds nothing.
TEST_F(InputTest, TheRightStickTurnsLikeTheMouseOutsideItsDeadZone) {
  device->present = true;
  device->gamepad = true;
  device->axes = {0.0f, 0.0f, 0.04f, 0.0f, 0.0f, -0.04f};
  frame();
  EXPECT_EQ(input->getOffsets(), glm::dvec2(0.0, 0.0));
  device->axes = {0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.5f};
  frame();
  frame();
  EXPECT_EQ(input->getOffsets(), glm::dvec2(8.0, 4.0));
  device->axes = {0.0f, 0.0f, -0.25f, 0.0f, 0.0f, -1.0f};
  frame();
  EXPECT_EQ(input->getOffsets(), glm::dvec2(-2.0, -4.0));
}

// Only logical buttons have a held state. A direct query knows just down and up, so REPEAT is
// false even for a key that is down, and a key absent from the device's map counts as released.
TEST_F(InputTest, DirectKeyAndMouseQueriesNeverSeeTheHeldState) {
  device->keys[75] = 1;
  device->mouse[1] = 1;
  EXPECT_TRUE(input->key(Key::K, PRESS));
  EXPECT_FALSE(input->key(Key::K, REPEAT));
  EXPECT_FALSE(input->key(Key::K, RELEASE));
  EXPECT_TRUE(input->key(Key::A, RELEASE));
  EXPECT_TRUE(input->mouseBtn(MouseBtn::Right, PRESS));
  EXPECT_FALSE(input->mouseBtn(MouseBtn::Right, REPEAT));
  EXPECT_TRUE(input->mouseBtn(MouseBtn::Left, RELEASE));
}

// Presses whose release came before the next frame, as the window system delivers them:
// each counts as down for exactly the next frame, in every kind of query; a press event of
// a key still held changes nothing, and a repeat is no new press.
TEST_F(InputTest, APressReleasedBeforeTheNextFrameCountsForThatFrame) {
  // The device's maps are left untouched, so polling alone would miss all of these presses. What
  // counts them is the callbacks' record, which the next fetch takes up.
  input->keyCallback(70, 0, PRESS, 0);  // F, a logical button
  input->keyCallback(70, 0, RELEASE, 0);
  input->keyCallback(87, 0, PRESS, 0);  // W, an axis
  input->keyCallback(87, 0, RELEASE, 0);
  input->keyCallback(75, 0, PRESS, 0);  // K, asked for directly
  input->keyCallback(75, 0, RELEASE, 0);
  input->mouseButtonCallback(1, 1, 0);  // the right button: logical button 5
  input->mouseButtonCallback(1, 0, 0);
  EXPECT_FALSE(input->key(Key::K, PRESS)) << "not before the frame's fetch";
  EXPECT_EQ(frame(), (Events{{4, 1}, {5, 1}}));
  EXPECT_FLOAT_EQ(input->axis("vertical"), -1.0f);
  EXPECT_TRUE(input->key(Key::K, PRESS));
  EXPECT_TRUE(input->mouseBtn(MouseBtn::Right, PRESS));
  // The recorded presses last for one fetch. This one finds the keys up and reports the releases,
  // and the third has nothing left to report.
  EXPECT_EQ(frame(), (Events{{4, 0}, {5, 0}}));
  EXPECT_FLOAT_EQ(input->axis("vertical"), 0.0f);
  EXPECT_TRUE(input->key(Key::K, RELEASE));
  EXPECT_TRUE(input->mouseBtn(MouseBtn::Right, RELEASE));
  EXPECT_EQ(frame(), Events{});

  // Held: its release shows in the first frame after it.
  device->keys[70] = 1;
  // Here the callback and the polled state both tell of the same press, and the fetch still
  // reports it once.
  input->keyCallback(70, 0, PRESS, 0);
  EXPECT_EQ(frame(), (Events{{4, 1}}));
  // The {4, 2} below comes from the key still being down at the fetch, as it would without this
  // repeat event.
  input->keyCallback(70, 0, REPEAT, 0);
  EXPECT_EQ(frame(), (Events{{4, 2}}));
  device->keys[70] = 0;
  input->keyCallback(70, 0, RELEASE, 0);
  // A press record that survived the earlier fetches would keep the button down here and delay its
  // release by a frame.
  EXPECT_EQ(frame(), (Events{{4, 0}}));
}

// Events go out at once, without a fetch, and each one reaches the first listener before the
// second. Key actions 0, 1 and 2 pass unchanged and 7 becomes 1; for the mouse, 2 also becomes 1,
// as a click has no repeat.
TEST_F(InputTest, KeyAndClickEventsReachTheirListenersInOrder) {
  std::vector<std::string> log;
  input->keyListeners.push_back([&log](const KeyEvent& e) {
    log.push_back("k1:" + std::to_string(e.key) + "," + std::to_string(e.action) + "," + std::to_string(e.mods));
  });
  input->keyListeners.push_back([&log](const KeyEvent& e) { log.push_back("k2:" + std::to_string(e.action)); });
  input->mouseClickListeners.push_back([&log](const MouseClickEvent& e) {
    log.push_back("m:" + std::to_string(e.button) + "," + std::to_string(e.action) + "," + std::to_string(e.mods));
  });
  input->keyCallback(70, 33, 1, 4);
  input->keyCallback(70, 33, 2, 0);
  input->keyCallback(70, 33, 0, 0);
  input->keyCallback(70, 33, 7, 0);  // an unknown action counts as a press
  input->mouseButtonCallback(1, 1, 2);
  input->mouseButtonCallback(1, 0, 0);
  input->mouseButtonCallback(1, 2, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"k1:70,1,4", "k2:1", "k1:70,2,0", "k2:2", "k1:70,0,0", "k2:0",
                                           "k1:70,1,0", "k2:1", "m:1,1,2", "m:1,0,0", "m:1,1,0"}));
}

// Appending may move the list's storage while a listener from it is running, so delivery must not
// depend on the entries staying in place. If the three appended listeners also ran during this
// event, calls would reach 303.
TEST_F(InputTest, AListenerMayAppendAListenerWhileBeingCalled) {
  int calls = 0;
  for (int i = 0; i < 3; ++i) {
    input->keyListeners.push_back([this, &calls](const KeyEvent&) {
      input->keyListeners.push_back([&calls](const KeyEvent&) { calls += 100; });
      ++calls;  // reads this listener's own captures after the list has grown
    });
  }
  input->keyCallback(65, 0, 1, 0);
  EXPECT_EQ(calls, 3);  // the new ones wait for the next event
  // The same must hold for the button list, whose listeners run inside the fetch.
  input->btnListeners.push_back([this](const BtnEvent&) { input->btnListeners.push_back([](const BtnEvent&) {}); });
  device->keys[70] = 1;
  EXPECT_NO_FATAL_FAILURE(frame());
}


TEST_F(InputTest, HandledListenersLeaveTheirListWithTheHandle) {
  std::vector<std::string> log;
  const size_t keysBefore = input->keyListeners.size();
  const size_t buttonsBefore = input->btnListeners.size();
  const size_t clicksBefore = input->mouseClickListeners.size();
  {
    std::vector<InputListener> handles;
    // Many scenes' worth, one after the other: the lists hold only the live ones.
    for (int scene = 0; scene < 20; ++scene) {
      // Destroying the previous scene's handles takes its listeners out before the new ones are
      // added, which is why each list stays at one more than before through all 20 rounds.
      handles.clear();
      handles.push_back(input->addKeyListener([&log, scene](const KeyEvent&) { log.push_back("k" + std::to_string(scene)); }));
      handles.push_back(input->addBtnListener([&log, scene](const BtnEvent&) { log.push_back("b" + std::to_string(scene)); }));
      handles.push_back(input->addMouseClickListener([&log, scene](const MouseClickEvent&) { log.push_back("m" + std::to_string(scene)); }));
      EXPECT_EQ(input->keyListeners.size(), keysBefore + 1);
      EXPECT_EQ(input->btnListeners.size(), buttonsBefore + 1);
      EXPECT_EQ(input->mouseClickListeners.size(), clicksBefore + 1);
    }
    input->keyCallback(65, 0, PRESS, 0);
    input->mouseButtonCallback(0, 1, 0);
    device->keys[70] = 1;
    frame();
    // Key and click listeners ran within their callbacks, the button listener only in the fetch.
    // The left mouse button and F both drive button 4, so they make one change and a single "b19".
    EXPECT_EQ(log, (std::vector<std::string>{"k19", "m19", "b19"}));
    // A moved handle still owns its listener; the emptied one owns nothing.
    InputListener moved = std::move(handles[0]);
    EXPECT_TRUE(moved.active());
    EXPECT_FALSE(handles[0].active());
    // Resetting the emptied handle must not remove the listener that moved away, as the unchanged
    // size shows.
    handles[0].reset();
    EXPECT_EQ(input->keyListeners.size(), keysBefore + 1);
    moved.reset();
    EXPECT_EQ(input->keyListeners.size(), keysBefore);
  }
  // The button and click handles were never reset by hand; leaving the block destroyed them and so
  // removed their listeners.
  EXPECT_EQ(input->btnListeners.size(), buttonsBefore);
  EXPECT_EQ(input->mouseClickListeners.size(), clicksBefore);
  log.clear();
  input->keyCallback(65, 0, PRESS, 0);
  input->mouseButtonCallback(0, 1, 0);
  EXPECT_TRUE(log.empty());
}

// A listener removed during a delivery is skipped if its turn has not come, but its entry keeps
// its place until the delivery ends. Closing the gap at once would shift the third listener and
// could make the loop miss it.
TEST_F(InputTest, AListenerMayLeaveWhileAnEventIsDelivered) {
  std::vector<std::string> log;
  // The handles are declared ahead of the listeners because the first one captures them by
  // reference and resets them while it runs.
  InputListener first;
  InputListener second;
  InputListener third;
  // The first takes itself and the second out; the third still gets this event.
  first = input->addKeyListener([&](const KeyEvent&) {
    log.push_back("1");
    second.reset();
    first.reset();
  });
  second = input->addKeyListener([&](const KeyEvent&) { log.push_back("2"); });
  third = input->addKeyListener([&](const KeyEvent&) { log.push_back("3"); });
  const size_t before = input->keyListeners.size();
  input->keyCallback(65, 0, PRESS, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(input->keyListeners.size(), before - 2) << "the emptied entries go after the delivery";
  input->keyCallback(65, 0, PRESS, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"1", "3", "3"}));
}

// Uses no fixture, since the Input has to be destroyed while the handle is still alive. The handle
// notices this by itself and turns inactive.
TEST(InputListenerTest, AHandleOutlivingItsInputDoesNothing) {
  auto input = std::make_unique<Input>(nullptr, std::make_unique<FakeDevice>());
  InputListener handle = input->addKeyListener([](const KeyEvent&) {});
  EXPECT_TRUE(handle.active());
  input.reset();
  EXPECT_FALSE(handle.active());
  handle.reset();  // no Input to reach: nothing happens
}

TEST_F(InputTest, APlacedCursorMovesNothing) {
  input->cursorCallback(100.0, 50.0);
  // Clears any movement so far, so that the zero after placing the cursor can only mean that the
  // jump to (640, 384) was not counted.
  input->getOffsets();
  input->placeCursor(640.0, 384.0);  // shown again where the real pointer rests
  EXPECT_EQ(input->getMousePos(), glm::dvec2(640.0, 384.0));
  EXPECT_EQ(input->getOffsets(), glm::dvec2(0.0, 0.0));
  input->cursorCallback(650.0, 380.0);
  EXPECT_EQ(input->getOffsets(), glm::dvec2(10.0, -4.0)) << "movement counts from the placed position";
}

TEST_F(InputTest, APlacedCursorLeavesTheFirstEventAStart) {
  // Placed before any cursor event (the title screen's mode at start), then the first event
  // reports the pointer far off, as the window system does when the pointer enters.
  input->placeCursor(960.0, 540.0);
  // Placing the cursor does not stand in for the first event. If it did, this event would count as
  // a movement of (-560, -240) and turn the view by a jump the user never made.
  input->cursorCallback(400.0, 300.0);
  EXPECT_EQ(input->getOffsets(), glm::dvec2(0.0, 0.0));
  EXPECT_EQ(input->getMousePos(), glm::dvec2(400.0, 300.0));
}

}  // namespace

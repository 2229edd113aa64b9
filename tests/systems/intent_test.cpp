/*
 * Checks how button, axis and mouse state ends up in an entity's Control component. Listeners are
 * spawned against one shared Input, which sits on a fake device. The key and pad tests change the
 * device and then run a frame, where the fetch comes before the system; the mouse test feeds
 * cursor positions straight to the Input instead. Device state persists between frames, so a key
 * stays down until a test lifts it.
 */
#include "engine/systems/intent/IntentSystem.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/runtime/Scene.h"
#include "tests/systems/FakeInputDevice.h"

namespace {

class IntentTest : public testing::Test {
 protected:
  IntentTest() {
    auto owned = std::make_unique<FakeInputDevice>();
    // The raw pointer is taken before the move, because afterwards the Input owns the device and
    // `owned` is null. It is valid only as long as `input` lives.
    device = owned.get();
    input = std::make_unique<Input>(nullptr, std::move(owned));
  }

  Obj listener(std::unordered_set<BTN> buttons, std::unordered_set<std::string> axes, bool mouse) {
    Obj obj = scene.spawn("listener");
    obj.add(InputComponent{input.get(), std::move(buttons), std::move(axes), mouse});
    obj.add(Control{});
    scene.flush();
    return obj;
  }

  // One frame: the engine's input fetch, then the system.
  void frame() {
    input->fetch();
    intent.execute(&scene, 0.016f);
  }

  void hold(Key key, bool down) { device->keys[static_cast<int>(key)] = down ? 1 : 0; }

  Scene scene{nullptr};
  IntentSystem intent;
  FakeInputDevice* device = nullptr;
  std::unique_ptr<Input> input;
};

TEST_F(IntentTest, HeldButtonAlternatesOneAndTwo) {
  hold(Key::Space, true);  // held before the system first meets the entity
  Obj obj = listener({BTN::B1, BTN::B2}, {}, false);
  std::vector<int> seen;
  // Five held frames give 1, 2, 1, 2, 1; the release below then adds the closing 0.
  for (int i = 0; i < 5; ++i) {
    frame();
    seen.push_back(obj.get<Control>()->buttons.at(BTN::B1));
    EXPECT_EQ(obj.get<Control>()->buttons.at(BTN::B2), RELEASE);
  }
  hold(Key::Space, false);
  frame();
  seen.push_back(obj.get<Control>()->buttons.at(BTN::B1));
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 1, 2, 1, 0}));
  EXPECT_FALSE(intent.hasObj(obj)) << "no cache value is kept";
}

TEST_F(IntentTest, OneFramePressReadsOneThenZero) {
  Obj obj = listener({BTN::B2}, {}, false);
  frame();
  hold(Key::LeftShift, true);
  frame();
  EXPECT_EQ(obj.get<Control>()->buttons.at(BTN::B2), PRESS);
  hold(Key::LeftShift, false);
  frame();
  EXPECT_EQ(obj.get<Control>()->buttons.at(BTN::B2), RELEASE);
}

TEST_F(IntentTest, AxesWithDeadZoneAndFlippedVertical) {
  Obj obj = listener({}, {"horizontal", "vertical", "trigger-left"}, false);
  device->gamepad = true;
  struct Case {
    float padX;
    float padY;
    bool w;
    bool s;
    bool d;
    float horizontal;
    float vertical;
  };
  const Case cases[] = {
      {0.05f, 0.05f, false, false, false, 0.0f, 0.0f},   // inside the dead zone
      {0.1f, -0.1f, false, false, false, 0.1f, 0.1f},    // exactly 0.1 is taken, vertical flipped
      {-0.5f, 0.0f, false, false, false, -0.5f, 0.0f},
      {0.0f, 0.0f, true, false, false, 0.0f, 1.0f},      // W is forward
      {0.0f, 0.0f, false, true, false, 0.0f, -1.0f},
      {0.0f, 0.0f, true, true, true, 1.0f, 0.0f},        // W and S cancel
  };
  for (const Case& c : cases) {
    // Axis 0 feeds horizontal and axis 1 vertical. The constant 0.9 on axis 3 must leak into
    // neither, although the listener asks for that axis too.
    device->axes = {c.padX, c.padY, 0.0f, 0.9f, 0.0f, 0.0f};  // axis 3 is "trigger-left"
    hold(Key::W, c.w);
    hold(Key::S, c.s);
    hold(Key::D, c.d);
    frame();
    EXPECT_FLOAT_EQ(obj.get<Control>()->horizontal, c.horizontal) << c.padX;
    EXPECT_FLOAT_EQ(obj.get<Control>()->vertical, c.vertical) << c.padY;
  }
}

TEST_F(IntentTest, MouseOffsetsGoToTheFirstTakerAndStayWithoutMouse) {
  Obj first = listener({}, {}, true);
  Obj second = listener({}, {}, true);
  Obj deaf = listener({}, {}, false);
  // A nonzero marker: if the system wrote or cleared the mouse of an entity that does not listen
  // to it, 7 and 8 would be lost.
  deaf.get<Control>()->mouse = glm::dvec2(7.0, 8.0);
  input->cursorCallback(100.0, 100.0);
  // The first position only sets the reference, so the offset is 110 - 100 = 10 and 95 - 100 = -5.
  input->cursorCallback(110.0, 95.0);
  intent.execute(&scene, 0.016f);
  EXPECT_EQ(first.get<Control>()->mouse, glm::dvec2(10.0, -5.0));
  EXPECT_EQ(second.get<Control>()->mouse, glm::dvec2(0.0, 0.0));
  EXPECT_EQ(deaf.get<Control>()->mouse, glm::dvec2(7.0, 8.0));
}

}  // namespace

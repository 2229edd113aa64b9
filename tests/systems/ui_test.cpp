/*
 * Tests how buttons react to the mouse, and the hit test behind that. The fixture puts a fake
 * input device into the engine, so a test sets cursor and button state and then runs the interface
 * system once per frame. Hover and press flags are read back from the button's component, and
 * clicks are counted by its handler. A separate test sends real pointer events through a window,
 * where polling, fetching and the interface run must follow each other. The last test calls
 * isInside directly with a table of anchors, borders and pixel ratios.
 */
#include "engine/systems/ui/UISystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/runtime/Scene.h"
#include "tests/systems/FakeInputDevice.h"
#include "tests/systems/TestEngine.h"

namespace {

// Button elements of an engine whose mouse buttons the test holds down and lets go.
class UITest : public testing::Test {
 protected:
  UITest() {
    auto owned = std::make_unique<FakeInputDevice>();
    // Input takes ownership of the device in the next statement; this plain pointer stays usable
    // for as long as the engine keeps that Input.
    device = owned.get();
    engine.input = std::make_unique<Input>(engine.window.get(), std::move(owned));
    engine.addSystem("ui-system", &ui);
  }

  // The scale is half the clickable size: a scale of (50, 20) gives an area of 100 x 40. The
  // handler keeps the counter's address, so the counter must outlive the button.
  Obj button(UIElement::Anchor anchor, glm::vec2 position, glm::vec2 scale, int* clicks) {
    Obj obj = engine.scene->spawn("button");
    obj.add(Transform{glm::vec3(position, 0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(scale, 1.0f)});
    // Without a counter the handler stays empty, which is how tests get a button that does nothing
    // or receives its handler later.
    UIElement::Button b{glm::vec4(1.0f), glm::vec4(0.5f), false, false, nullptr};
    if (clicks) b.onClick = [clicks](MouseClickEvent e) {
      EXPECT_EQ(e.button, 0);
      EXPECT_EQ(e.action, PRESS);
      EXPECT_EQ(e.mods, 0);
      ++*clicks;
    };
    obj.add(UIElement{anchor, b, false});
    engine.scene->flush();
    return obj;
  }

  // Cursor and button are set before the system runs, so the flags read afterwards belong to this
  // position and press.
  void frame(double x, double y, bool leftDown) {
    engine.input->cursorCallback(x, y);
    device->mouseButtons[0] = leftDown ? 1 : 0;
    engine.execute("ui-system");
  }

  // Returns a reference into the component, looked up afresh on each call. The object must still
  // have its element, and std::get throws if that element is not a button.
  static UIElement::Button& state(Obj obj) { return std::get<UIElement::Button>(obj.get<UIElement>()->content); }

  TestEngine engine;
  UISystem ui;
  FakeInputDevice* device = nullptr;
};

TEST_F(UITest, ClicksOncePerPress) {
  int clicks = 0;
  // Top-left at (100, 100) with scale (50, 20): the area runs from 100 to 200 in x and from 100 to
  // 140 in y.
  Obj b = button(UIElement::TOP_LEFT, glm::vec2(100.0f, 100.0f), glm::vec2(50.0f, 20.0f), &clicks);
  struct Step {
    double x, y;
    bool down;
    bool hovered, pressed;
    int clicks;
  };
  // The rows are one continuous run on the same button, with a running click total, so a changed
  // or inserted row affects those after it. Leaving the area clears the pressed flag, which is why
  // coming back with the button still down counts as a new press.
  const Step steps[] = {
      {10, 10, false, false, false, 0},   // away
      {150, 120, false, true, false, 0},  // hover
      {150, 120, true, true, true, 1},    // press: one click
      {160, 125, true, true, true, 1},    // held: no repeat
      {160, 125, false, true, false, 1},  // released
      {160, 125, true, true, true, 2},    // pressed again
      {10, 10, true, false, false, 2},    // off while held
      {150, 120, true, true, true, 3},    // back on while still held: fires at once
      {200, 120, true, false, false, 3},  // the right border is outside
  };
  for (const Step& s : steps) {
    frame(s.x, s.y, s.down);
    EXPECT_EQ(state(b).hovered, s.hovered) << s.x << "," << s.y;
    EXPECT_EQ(state(b).pressed, s.pressed) << s.x << "," << s.y;
    EXPECT_EQ(clicks, s.clicks) << s.x << "," << s.y;
  }
}

TEST_F(UITest, HiddenButtonsStillClickAndHandlerlessButtonsDoNothing) {
  int clicks = 0;
  Obj hidden = button(UIElement::TOP_LEFT, glm::vec2(0.0f), glm::vec2(50.0f), &clicks);
  hidden.get<UIElement>()->hidden = true;
  Obj bare = button(UIElement::TOP_LEFT, glm::vec2(0.0f), glm::vec2(50.0f), nullptr);
  // Covers the cursor by size and shares the counter, so if it were hit the total would be 2.
  Obj odd = button(static_cast<UIElement::Anchor>(7), glm::vec2(0.0f), glm::vec2(5000.0f), &clicks);
  // The cursor lies over the three buttons at once, so one frame checks them together.
  frame(20, 20, true);
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(state(bare).pressed);
  EXPECT_FALSE(state(odd).hovered) << "an unknown anchor is never hit";
}

TEST_F(UITest, OtherElementsAreNotChanged) {
  Obj box = engine.scene->spawn("box");
  box.add(Transform{glm::vec3(0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(100.0f)});
  box.add(UIElement{UIElement::TOP_LEFT, UIElement::Box{glm::vec4(0.25f)}, false});
  Obj text = engine.scene->spawn("text");
  text.add(Transform{});
  text.add(UIElement{UIElement::CENTER, UIElement::Text{"Score", glm::vec4(1.0f)}, false});
  engine.scene->flush();
  // The box lies under the pressed cursor, so this frame would show any button handling applied to
  // it.
  frame(10, 10, true);
  EXPECT_EQ(std::get<UIElement::Box>(box.get<UIElement>()->content).color, glm::vec4(0.25f));
  EXPECT_EQ(std::get<UIElement::Text>(text.get<UIElement>()->content).text, "Score");
  // Running the system also fills its cache by object id, with a pipeline for text that differs
  // from the one for boxes.
  EXPECT_EQ(ui.cache.at(text.id).pipeline, "pipeline:ui:text");
  EXPECT_EQ(ui.cache.at(box.id).pipeline, "pipeline:ui");
}

TEST_F(UITest, HandlerMayRemoveItsOwnButton) {
  int clicks = 0;
  // Made without a handler first, because the handler needs the handle it is going to kill.
  Obj b = button(UIElement::TOP_LEFT, glm::vec2(0.0f), glm::vec2(50.0f), nullptr);
  state(b).onClick = [&](MouseClickEvent) {
    ++clicks;
    engine.scene->kill(b);
  };
  frame(20, 20, true);
  EXPECT_EQ(clicks, 1);
  // The component is already gone when the run ends, without a flush by the test. So the system
  // cannot count on the element once its handler has returned; state(b) would dereference null
  // here.
  EXPECT_EQ(b.get<UIElement>(), nullptr);
}

// Real pointer events from the X server, through GLFW's callbacks and state.
TEST(UIWithX, RealMouseEventsClickAButton) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  // The title matters: the xdotool search below finds the window by it.
  TestEngine engine({"ui xdotool", 400, 300, false});
  UISystem ui;
  engine.addSystem("ui-system", &ui);
  int clicks = 0;
  Obj b = engine.scene->spawn("button");
  // Centred in a 400 x 300 window, this covers x from 140 to 260 and y from 120 to 180.
  b.add(Transform{glm::vec3(0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(60.0f, 30.0f, 1.0f)});
  b.add(UIElement{UIElement::CENTER, UIElement::Button{glm::vec4(1.0f), glm::vec4(0.5f), false, false,
                                                       [&](MouseClickEvent) { ++clicks; }},
                  false});
  engine.scene->flush();
  // The explicit reference type is needed: plain auto would return a copy of the button, and the
  // flags read from it would be snapshots.
  auto state = [&]() -> UIElement::Button& { return std::get<UIElement::Button>(b.get<UIElement>()->content); };
  // Runs frames until the condition holds (X events arrive asynchronously) or 30 s have passed.
  // One frame's input and interface steps, in the engine loop's order.
  auto frame = [&] {
    engine.window->pollEvents();
    engine.input->fetch();
    engine.execute("ui-system");
  };
  // Runs at least one frame before testing the condition, and returns false on a timeout so that
  // the caller's assertion reports it.
  auto pumpUntil = [&](const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < end);
    return false;
  };
  for (int i = 0; i < 20; ++i) {  // let the window appear; nothing is pressed
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The shell started by std::system expands this on each use. The ^ and $ demand the whole title,
  // and head keeps a single id if several windows match.
  const std::string id = "$(xdotool search --name '^ui xdotool$' | head -n1)";
  // Relative to the window, (200, 150) is its middle and so the middle of the button.
  ASSERT_EQ(std::system(("xdotool mousemove --window " + id + " 200 150").c_str()), 0);
  // Fatal, because the presses below go to whatever lies under the pointer and mean nothing until
  // the button is hovered.
  ASSERT_TRUE(pumpUntil([&] { return state().hovered; }));
  EXPECT_EQ(clicks, 0);
  ASSERT_EQ(std::system("xdotool mousedown 1"), 0);
  EXPECT_TRUE(pumpUntil([&] { return clicks == 1; }));
  ASSERT_EQ(std::system("xdotool mouseup 1"), 0);
  // Waits until the release has been seen; otherwise the next press could look like the same one
  // still held.
  EXPECT_TRUE(pumpUntil([&] { return !state().pressed; }));
  EXPECT_EQ(clicks, 1) << "holding and releasing clicks once";
  ASSERT_EQ(std::system("xdotool mousedown 1"), 0);
  EXPECT_TRUE(pumpUntil([&] { return clicks == 2; }));
  ASSERT_EQ(std::system("xdotool mouseup 1"), 0);
  EXPECT_TRUE(pumpUntil([&] { return !state().pressed; }));
  EXPECT_EQ(clicks, 2);
  EXPECT_TRUE(state().hovered);

  // A click that begins and ends between two frames, as at a low frame rate, clicks once.
  int released = 0;
  // Adds 1 for a release and 0 for any other action, so the loop below can tell when the whole
  // click has arrived.
  engine.input->mouseClickListeners.push_back([&](const MouseClickEvent& e) { released += e.action == RELEASE; });
  ASSERT_EQ(std::system("xdotool click 1"), 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (released == 0 && std::chrono::steady_clock::now() < end) {
    engine.window->pollEvents();  // events only: no frame runs while the button goes down and up
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(released, 1);
  // The events have arrived, but the interface system has not run since, so the total is
  // unchanged.
  EXPECT_EQ(clicks, 2);
  frame();
  EXPECT_EQ(clicks, 3) << "the click between the frames";
  // Two more frames make sure the remembered click is used up and not delivered again.
  frame();
  frame();
  EXPECT_EQ(clicks, 3);
  EXPECT_FALSE(state().pressed);
}

TEST(IsInside, AnchorsRatiosAndBorders) {
  const WindowSize w800{800, 600};
  const glm::vec2 one(1.0f);
  struct Case {
    float x, y, w, h;
    // A plain int, so that the table can also hold values that name no anchor, such as -1.
    int anchor;
    float mx, my;
    WindowSize window;
    glm::vec2 ratio;
    bool inside;
  };
  // Width and height are passed at full size, twice the scale. For the centre anchor the middle is
  // (400, 300), and half of 200 x 80 to each side gives the borders. For bottom-left y is measured
  // up from the window's lower edge: 600 - 10 = 590 is the lower border and 590 - 40 = 550 the
  // upper. The pixel ratio divides the position but not the size.
  const Case cases[] = {
      // centre-anchored at (0, 0), scale (100, 40): cursors strictly between (300, 260) and (500, 340)
      {0, 0, 200, 80, 1, 301, 261, w800, one, true},
      {0, 0, 200, 80, 1, 499, 339, w800, one, true},
      {0, 0, 200, 80, 1, 300, 300, w800, one, false},
      {0, 0, 200, 80, 1, 500, 300, w800, one, false},
      {0, 0, 200, 80, 1, 400, 260, w800, one, false},
      {0, 0, 200, 80, 1, 400, 340, w800, one, false},
      // bottom-left at (10, 10), scale (50, 20), window 600 high: x in (10, 110), y in (550, 590)
      {10, 10, 100, 40, 2, 11, 589, w800, one, true},
      {10, 10, 100, 40, 2, 109, 551, w800, one, true},
      {10, 10, 100, 40, 2, 10, 570, w800, one, false},
      {10, 10, 100, 40, 2, 60, 590, w800, one, false},
      {10, 10, 100, 40, 2, 60, 550, w800, one, false},
      // top-left: y grows downward
      {100, 100, 100, 40, 0, 101, 139, w800, one, true},
      {100, 100, 100, 40, 0, 150, 140, w800, one, false},
      // pixel ratio 2: drawn at (200, 100) with scale (50, 20) is tested at (100, 50), 100 x 40
      {200, 100, 100, 40, 0, 101, 51, w800, glm::vec2(2.0f), true},
      {200, 100, 100, 40, 0, 199, 89, w800, glm::vec2(2.0f), true},
      {200, 100, 100, 40, 0, 201, 60, w800, glm::vec2(2.0f), false},
      {200, 100, 100, 40, 0, 150, 91, w800, glm::vec2(2.0f), false},
      // other anchors are never inside
      {0, 0, 1e6f, 1e6f, 3, 10, 10, w800, one, false},
      {0, 0, 1e6f, 1e6f, -1, 10, 10, w800, one, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isInside(c.x, c.y, c.w, c.h, static_cast<UIElement::Anchor>(c.anchor), c.mx, c.my, c.window, c.ratio),
              c.inside)
        << "anchor " << c.anchor << " cursor " << c.mx << "," << c.my;
  }
}

}  // namespace

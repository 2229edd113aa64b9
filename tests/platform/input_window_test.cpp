// Input under a real window: xdotool drives the test's own X server, the Engine's window
// callbacks carry the events into Input, and fetch turns the key state into logical
// buttons frame by frame. A press stays down until the next fetch even when it was let go,
// so the waits for X events watch the listeners.
#include "engine/platform/Input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

// GLFW's native X11 access (glfw3native.h would pull in the XRandR headers for this one call;
// an X11 Window is an XID, an unsigned long).
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

#include "engine/runtime/Engine.h"
#include "engine/platform/Window.h"

namespace {

class InputApp : public Engine {
 public:
  explicit InputApp(WindowProperties properties) : InputApp(&properties) {}
  void init() override {}
  void update() override {
    ++frames;
    log.push_back("update " + std::to_string(frames));
    if (onUpdate) onUpdate();
  }
  void draw(Context&, RenderPassStage stage) override { log.push_back("draw " + std::to_string(stage)); }
  void cleanUp() override { log.push_back("cleanUp"); }

  std::function<void()> onUpdate;
  std::vector<std::string> log;
  int frames = 0;

 private:
  explicit InputApp(WindowProperties* properties) : Engine(properties) {}
};

void xdotool(const std::string& arguments) {
  const std::string command = "xdotool " + arguments;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class InputWindow : public testing::Test {
 protected:
  void SetUp() override {
    // The pointer starts away from where the window will be.
    ASSERT_NO_FATAL_FAILURE(xdotool("mousemove 1500 900"));
    app = std::make_unique<InputApp>(WindowProperties{"Orbel input test", 400, 300, false});
    input = app->input.get();
    input->btnListeners.push_back([this](const BtnEvent& e) { btnEvents.emplace_back(int(e.button), e.action); });
    input->keyListeners.push_back([this](const KeyEvent& e) {
      if (e.action != REPEAT) keyEvents.emplace_back(e.key, e.action);
    });
    input->mouseClickListeners.push_back([this](const MouseClickEvent& e) { clicks.emplace_back(e.button, e.action); });
    windowId = std::to_string(glfwGetX11Window(app->window->getHandle()));
    pumpUntil([] { return false; }, 200);
    ASSERT_NO_FATAL_FAILURE(xdotool("windowfocus --sync " + windowId));
    ASSERT_TRUE(pumpUntil([this] { return glfwGetWindowAttrib(app->window->getHandle(), GLFW_FOCUSED) != 0; }));
  }

  // Polls events until the condition holds or the time is up (generous: the X server answers
  // in its own time, later on a busy machine).
  bool pumpUntil(const std::function<bool()>& condition, int milliseconds = 30000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < until) {
      app->window->pollEvents();
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // One frame's input step: the poll, then fetch; returns the button events it sent.
  std::vector<std::pair<int, int>> frame() {
    btnEvents.clear();
    app->window->pollEvents();
    input->fetch();
    std::vector<std::pair<int, int>> result = btnEvents;
    std::sort(result.begin(), result.end());
    return result;
  }
  using Pairs = std::vector<std::pair<int, int>>;

  std::unique_ptr<InputApp> app;
  Input* input = nullptr;
  std::string windowId;
  Pairs btnEvents;
  Pairs keyEvents;
  Pairs clicks;
};

TEST_F(InputWindow, AKeyHeldOverFramesGivesPressedThenHeldThenReleased) {
  ASSERT_NO_FATAL_FAILURE(xdotool("keydown f"));
  ASSERT_TRUE(pumpUntil([this] { return keyEvents.size() == 1; }));
  EXPECT_EQ(keyEvents, (Pairs{{70, 1}}));
  EXPECT_EQ(frame(), (Pairs{{4, 1}}));
  EXPECT_TRUE(input->key(Key::F, PRESS));
  EXPECT_TRUE(input->btn(BTN::B4));
  EXPECT_EQ(frame(), (Pairs{{4, 2}}));
  EXPECT_EQ(frame(), Pairs{});
  EXPECT_TRUE(input->btn(BTN::B4));
  EXPECT_FALSE(input->key(Key::F, REPEAT));
  ASSERT_NO_FATAL_FAILURE(xdotool("keyup f"));
  ASSERT_TRUE(pumpUntil([this] { return keyEvents.size() == 2; }));
  EXPECT_EQ(frame(), (Pairs{{4, 0}}));
  EXPECT_TRUE(input->key(Key::F, RELEASE));
  EXPECT_FALSE(input->btn(BTN::B4));
  EXPECT_EQ(keyEvents, (Pairs{{70, 1}, {70, 0}}));
}

TEST_F(InputWindow, SpaceDrivesTwoButtonsAndWMovesTheVerticalAxis) {
  ASSERT_NO_FATAL_FAILURE(xdotool("keydown space keydown w"));
  ASSERT_TRUE(pumpUntil([this] { return keyEvents.size() == 2; }));
  EXPECT_EQ(frame(), (Pairs{{1, 1}, {6, 1}}));
  EXPECT_FLOAT_EQ(input->axis("vertical"), -1.0f);
  ASSERT_NO_FATAL_FAILURE(xdotool("keydown s"));
  ASSERT_TRUE(pumpUntil([this] { return keyEvents.size() == 3; }));
  EXPECT_EQ(frame(), (Pairs{{1, 2}, {6, 2}}));
  EXPECT_FLOAT_EQ(input->axis("vertical"), 0.0f);
  ASSERT_NO_FATAL_FAILURE(xdotool("keyup space keyup w keyup s"));
  ASSERT_TRUE(pumpUntil([this] { return keyEvents.size() == 6; }));
  EXPECT_EQ(frame(), (Pairs{{1, 0}, {6, 0}}));
}

TEST_F(InputWindow, CursorMovementBecomesOffsets) {
  ASSERT_NO_FATAL_FAILURE(xdotool("mousemove --window " + windowId + " 100 100"));
  ASSERT_TRUE(pumpUntil([this] { return input->getMousePos() == glm::dvec2(100.0, 100.0); }));
  EXPECT_EQ(input->getOffsets(), glm::dvec2(0.0, 0.0));  // the first position adds nothing
  ASSERT_NO_FATAL_FAILURE(xdotool("mousemove --window " + windowId + " 110 95"));
  ASSERT_TRUE(pumpUntil([this] { return input->getMousePos() == glm::dvec2(110.0, 95.0); }));
  EXPECT_EQ(input->getOffsets(), glm::dvec2(10.0, -5.0));
  EXPECT_EQ(input->getOffsets(), glm::dvec2(0.0, 0.0));
  ASSERT_NO_FATAL_FAILURE(xdotool("mousemove --window " + windowId + " 50 200"));
  ASSERT_TRUE(pumpUntil([this] { return input->getMousePos() == glm::dvec2(50.0, 200.0); }));
  EXPECT_EQ(input->getOffsets(), glm::dvec2(-60.0, 105.0));
}

TEST_F(InputWindow, TheLeftMouseButtonClicksAndFires) {
  ASSERT_NO_FATAL_FAILURE(xdotool("mousemove --window " + windowId + " 200 150"));
  ASSERT_TRUE(pumpUntil([this] { return input->getMousePos() == glm::dvec2(200.0, 150.0); }));
  ASSERT_NO_FATAL_FAILURE(xdotool("mousedown 1"));
  ASSERT_TRUE(pumpUntil([this] { return clicks.size() == 1; }));
  EXPECT_EQ(clicks, (Pairs{{0, 1}}));
  EXPECT_EQ(frame(), (Pairs{{4, 1}}));
  EXPECT_TRUE(input->mouseBtn(MouseBtn::Left, PRESS));
  ASSERT_NO_FATAL_FAILURE(xdotool("mouseup 1"));
  ASSERT_TRUE(pumpUntil([this] { return clicks.size() == 2; }));
  EXPECT_EQ(clicks, (Pairs{{0, 1}, {0, 0}}));
  EXPECT_EQ(frame(), (Pairs{{4, 0}}));
  EXPECT_TRUE(input->mouseBtn(MouseBtn::Left, RELEASE));
}

// A tap that begins and ends between two frames, as at a low frame rate: the next frame
// sees it down and the one after released, once, for a key and for a mouse button, in the
// logical buttons and in the direct queries. Space drives two logical buttons.
TEST_F(InputWindow, APressAndReleaseBetweenTwoFramesCountsOnce) {
  ASSERT_NO_FATAL_FAILURE(xdotool("keydown space keyup space"));
  ASSERT_TRUE(pumpUntil([this] { return keyEvents.size() == 2; }));
  EXPECT_EQ(keyEvents, (Pairs{{32, 1}, {32, 0}}));
  EXPECT_EQ(frame(), (Pairs{{1, 1}, {6, 1}}));
  EXPECT_TRUE(input->key(Key::Space, PRESS));
  EXPECT_EQ(frame(), (Pairs{{1, 0}, {6, 0}}));
  EXPECT_TRUE(input->key(Key::Space, RELEASE));
  EXPECT_EQ(frame(), Pairs{});

  ASSERT_NO_FATAL_FAILURE(xdotool("keydown w keyup w"));
  ASSERT_TRUE(pumpUntil([this] { return keyEvents.size() == 4; }));
  frame();
  EXPECT_FLOAT_EQ(input->axis("vertical"), -1.0f);
  frame();
  EXPECT_FLOAT_EQ(input->axis("vertical"), 0.0f);

  ASSERT_NO_FATAL_FAILURE(xdotool("mousemove --window " + windowId + " 200 150"));
  ASSERT_TRUE(pumpUntil([this] { return input->getMousePos() == glm::dvec2(200.0, 150.0); }));
  ASSERT_NO_FATAL_FAILURE(xdotool("click 1"));
  ASSERT_TRUE(pumpUntil([this] { return clicks.size() == 2; }));
  EXPECT_EQ(frame(), (Pairs{{4, 1}}));
  EXPECT_TRUE(input->mouseBtn(MouseBtn::Left, PRESS));
  EXPECT_EQ(frame(), (Pairs{{4, 0}}));
  EXPECT_TRUE(input->mouseBtn(MouseBtn::Left, RELEASE));
  EXPECT_EQ(frame(), Pairs{});
}

// A key handler that sets quit during the event poll: the frame goes on to its update and
// both draws, and no further frame starts.
TEST_F(InputWindow, QuitFromAKeyListenerLetsTheFrameFinish) {
  int quitFrame = 0;
  input->keyListeners.push_back([this, &quitFrame](const KeyEvent& e) {
    if (e.key == 256 && e.action == PRESS) {
      app->quit = true;
      quitFrame = app->frames + 1;  // the frame whose poll is running
    }
  });
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  app->onUpdate = [this, giveUp] {
    if (app->frames == 2) xdotool("key Escape");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (std::chrono::steady_clock::now() > giveUp) app->quit = true;  // a safety net; the test fails below then
  };
  app->start();
  ASSERT_GT(quitFrame, 2);
  EXPECT_EQ(app->frames, quitFrame);
  ASSERT_GE(app->log.size(), 4u);
  const std::vector<std::string> tail(app->log.end() - 4, app->log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"update " + std::to_string(quitFrame), "draw 0", "draw 1", "cleanUp"}));
}

}  // namespace

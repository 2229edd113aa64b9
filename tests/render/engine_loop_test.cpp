// The renderer inside the engine's own frame loop, as the game runs it: the loop clears to
// the clear colour, survives resizes, a full-screen switch and a window grown beyond the
// device between two polls, and shuts down with nothing left for the validation layer to
// report (it prints to standard output when the program installs no messenger of its own,
// as the game does not).
#include <chrono>
#include <cstddef>
#include <exception>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "engine/platform/Window.h"
#include "engine/render/Renderer.h"
#include "engine/runtime/Engine.h"
#include "tests/render/GpuHarness.h"

namespace {

class LoopApp : public Engine {
 public:
  explicit LoopApp(WindowProperties* properties) : Engine(properties) {}

  void init() override { renderer->clearColor = glm::vec4(0.2f, 0.4f, 0.6f, 1.0f); }

  void update() override {
    ++frames;
    GLFWwindow* handle = window->getHandle();
    if (frames == 40) glfwSetWindowSize(handle, 300, 200);
    if (frames == 80) glfwSetWindowSize(handle, 180, 260);
    // The full-screen switch as the game's toggle makes it, and back to 180 x 260.
    if (frames == 120) {
      EXPECT_TRUE(window->enterFullScreen());
    }
    if (frames == 160) window->leaveFullScreen();
    if (frames == 240) quit = true;
  }

  void draw(Context& /*context*/, RenderPassStage stage) override { stages += stage; }
  void cleanUp() override {}

  int frames = 0;
  int stages = 0;
};

TEST(EngineLoop, RunsResizesAndShutsDownCleanly) {
  CapturedStdout captured;
  int frames = 0;
  int stages = 0;
  uint32_t rebuilds = 0;
  std::string thrown;
  try {
    WindowProperties properties{"The Quarnel", 160, 120, false};
    LoopApp app(&properties);
    app.start();
    frames = app.frames;
    stages = app.stages;
    rebuilds = app.renderer->swapchainRebuilds;
    EXPECT_EQ(app.renderer->swapchainExtent, app.renderer->getSize());
  } catch (const std::exception& error) {
    thrown = error.what();
  }
  const std::string out = captured.take();
  ASSERT_EQ(thrown, "") << out;
  EXPECT_EQ(frames, 240);
  // One shadow (0) and one geometry (1) draw per frame; lavapipe's figure: none of its frames
  // finds nothing to draw into (such a frame is skipped).
  EXPECT_EQ(stages, 240);
  // Lavapipe's figure: its X11 surface finds each of the four size changes at least once.
  EXPECT_GE(rebuilds, 4u);
  EXPECT_THAT(out, testing::HasSubstr("Using device: "));
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("Validation Error")));
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("Validation Warning")));
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("has not been destroyed")));
}

// Grows the window beyond what the device can draw (lavapipe's figure: 16384 wide) within an
// update, with the window's resize events kept from the renderer, as when they come late: the
// frames after it meet a swapchain that no longer fits, and its X11 surface takes no smaller
// picture, so nothing can be drawn. Once the loop has gone on without drawing for a while, the events
// reach the renderer again and the window shrinks.
class OversizeApp : public Engine {
 public:
  explicit OversizeApp(WindowProperties* properties) : Engine(properties) {}

  void init() override {}
  void update() override {
    ++updates;
    GLFWwindow* handle = window->getHandle();
    if (updates == 10) {
      resizeEvents = glfwSetFramebufferSizeCallback(handle, nullptr);
      glfwSetWindowSize(handle, 20000, 100);
      // A round trip: the server has the window at its new size before this frame acquires.
      int w = 0, h = 0;
      glfwGetWindowSize(handle, &w, &h);
    }
    if (updates > 10 && drawnWhenShrunk < 0) {
      undrawnUpdates = drawn == lastDrawn ? undrawnUpdates + 1 : 0;
      if (undrawnUpdates == 5) {
        glfwSetFramebufferSizeCallback(handle, resizeEvents);
        glfwSetWindowSize(handle, 640, 100);
        drawnWhenShrunk = drawn;
      }
    }
    lastDrawn = drawn;
    if (drawnWhenShrunk >= 0 && drawn >= drawnWhenShrunk + 20) quit = true;
    // A generous deadline, by the clock: the test fails below.
    if (std::chrono::steady_clock::now() > giveUp) quit = timedOut = true;
  }
  void draw(Context& /*context*/, RenderPassStage stage) override {
    if (stage == GEOMETRY_PASS) ++drawn;
  }
  void cleanUp() override {}

  const std::chrono::steady_clock::time_point giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  bool timedOut = false;
  GLFWframebuffersizefun resizeEvents = nullptr;
  int updates = 0;
  int drawn = 0;
  int lastDrawn = 0;
  int undrawnUpdates = 0;
  int drawnWhenShrunk = -1;
};

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

TEST(EngineLoop, AWindowGrownBeyondTheDeviceBetweenTwoPollsSkipsFramesUntilItFitsAgain) {
  CapturedStdout captured;
  int drawnWhenShrunk = -1, drawn = 0, updates = 0;
  bool timedOut = false;
  vk::Extent2D extent;
  std::string thrown;
  try {
    WindowProperties properties{"The Quarnel", 320, 100, false};
    OversizeApp app(&properties);
    app.start();
    drawnWhenShrunk = app.drawnWhenShrunk;
    drawn = app.drawn;
    updates = app.updates;
    timedOut = app.timedOut;
    extent = app.renderer->swapchainExtent;
  } catch (const std::exception& error) {
    thrown = error.what();
  }
  const std::string out = captured.take();
  ASSERT_EQ(thrown, "") << out;
  EXPECT_FALSE(timedOut) << "the loop was stopped after two minutes";
  ASSERT_GE(drawnWhenShrunk, 0) << "the loop never stopped drawing; " << updates << " updates\n" << out;
  EXPECT_GE(drawn, drawnWhenShrunk + 20) << "drawing did not resume; " << updates << " updates\n" << out;
  EXPECT_EQ(extent, vk::Extent2D(640, 100));
  // Said once, however many times the size was reported and the swapchain found stale.
  EXPECT_EQ(occurrences(out, "The window is 20000 x 100 pixels, more than the device can draw"), 1u) << out;
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("Validation Error")));
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("Validation Warning")));
}

}  // namespace

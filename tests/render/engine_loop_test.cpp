// The renderer inside the engine's own frame loop, as the game runs it: the loop clears to
// the clear colour, survives resizes and a full-screen switch, and shuts down with nothing
// left for the validation layer to report (it prints to standard output when the program
// installs no messenger of its own, as the game does not).
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "engine/runtime/Engine.h"
#include "engine/platform/Window.h"
#include "engine/render/Renderer.h"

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
  testing::internal::CaptureStdout();
  int frames = 0;
  int stages = 0;
  uint32_t rebuilds = 0;
  {
    WindowProperties properties{"The Quarnel", 160, 120, false};
    LoopApp app(&properties);
    app.start();
    frames = app.frames;
    stages = app.stages;
    rebuilds = app.renderer->swapchainRebuilds;
    EXPECT_EQ(app.renderer->swapchainExtent, app.renderer->getSize());
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(frames, 240);
  EXPECT_EQ(stages, 240);  // one shadow (0) and one geometry (1) draw per frame
  EXPECT_GE(rebuilds, 4u);
  EXPECT_THAT(out, testing::HasSubstr("Using device: "));
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("Validation Error")));
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("Validation Warning")));
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("has not been destroyed")));
}

}  // namespace

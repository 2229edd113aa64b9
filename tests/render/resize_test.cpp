// The frame road across window changes on the real device: resizes in the middle of a run,
// a resize every frame, switches to and from full screen, and a window larger than the device
// can draw, each followed by more frames and a read-back of the new size; and when frames are
// presented.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "engine/render/RenderDecisions.h"
#include "tests/render/GpuHarness.h"
#include "tests/render/Shaders.h"
#include "tests/render/TestDevice.h"
#include "tests/render/Watchdog.h"

namespace {

class ResizeTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    ASSERT_TRUE(r().shaderManager->addGLSLShader("full/vert.glsl", kFullscreenVertex, vk::ShaderStageFlagBits::eVertex));
    ASSERT_TRUE(r().shaderManager->addGLSLShader("solid/frag.glsl", kSolidFragment, vk::ShaderStageFlagBits::eFragment));
    // Covers the whole window whatever its size (dynamic viewport).
    r().pipelineManager->construct("pipeline:test_full")
        .setDefaults()
        .addShaders(ShaderConfig{"full/vert.glsl", "solid/frag.glsl", "", "", "", ""})
        .build();
  }

  void drawFull(Context& context) {
    context.setPipeline("pipeline:test_full");
    context.vertexCount = 3;
    context.draw(1);
  }

  void frames(int count) {
    for (int i = 0; i < count; ++i) gpu->geometryFrame([&](Context& context) { drawFull(context); });
  }

  // Runs frames until the swapchain has the window's new size, or a generous minute has passed
  // (the X server answers in its own time, later on a busy machine).
  bool settle(uint32_t w, uint32_t h) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
      frames(1);
      if (r().swapchainExtent == vk::Extent2D(w, h)) return true;
    } while (std::chrono::steady_clock::now() < giveUp);
    return false;
  }

  // Polls the window's events until `done` holds or a generous minute has passed.
  static bool waitForEvents(const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < giveUp) glfwWaitEventsTimeout(0.01);
    return done();
  }

  // The presented image has the window's size and the full-screen triangle's colours.
  void expectPresented(uint32_t w, uint32_t h) {
    const FrameCapture& frame = gpu->capture([&](Context& context) { drawFull(context); });
    ASSERT_EQ(frame.width, w);
    ASSERT_EQ(frame.height, h);
    EXPECT_EQ(pixelAt(frame, w / 4, h / 4).r, 255);
    EXPECT_EQ(pixelAt(frame, w - 1, h - 1).r, 255);
  }
};

TEST_F(ResizeTest, ResizeInTheMiddleOfARunRebuildsEverythingThatHasTheSize) {
  frames(20);
  const std::vector<ImageHandle> oldDepth = r().depthImages;
  const uint32_t rebuilds = r().swapchainRebuilds;
  glfwSetWindowSize(gpu->window->getHandle(), 240, 180);
  ASSERT_TRUE(settle(240, 180));
  EXPECT_GT(r().swapchainRebuilds, rebuilds);
  EXPECT_FALSE(r().framebufferResized);

  const size_t images = r().swapchain.getImages().size();
  EXPECT_EQ(r().renderFinishedSemaphores.size(), images);
  EXPECT_EQ(r().swapchainImageViews.size(), images);
  ASSERT_EQ(r().depthImages.size(), images);
  const uint32_t highestOld =
      std::max_element(oldDepth.begin(), oldDepth.end(), [](auto a, auto b) { return a.id < b.id; })->id;
  for (const ImageHandle& old : oldDepth) EXPECT_THROW(r().imageManager->getImage(old.id), std::out_of_range);
  for (const ImageHandle& fresh : r().depthImages) {
    EXPECT_GT(fresh.id, highestOld);
    EXPECT_EQ(r().imageManager->getImage(fresh.id).width, 240u);
  }
  EXPECT_EQ(r().imageManager->imageCount(), images + 1);  // depth images and the shadow map
  EXPECT_EQ(r().imageAvailableSemaphores.size(), 2u);
  EXPECT_EQ(r().inFlightFences.size(), 2u);

  frames(300);
  expectPresented(240, 180);
}

TEST_F(ResizeTest, FrameSlotsAroundARebuild) {
  std::vector<uint32_t> slots;  // the slot each frame records in
  auto frame = [&](bool markDuringTheFrame) {
    gpu->geometryFrame([&](Context& context) {
      slots.push_back(r().frameIndex);
      if (markDuringTheFrame) r().framebufferResized = true;
      drawFull(context);
    });
  };
  frame(false);
  frame(false);
  frame(false);
  const uint32_t rebuilds = r().swapchainRebuilds;
  // A resize noticed during a frame of slot 1: the frame's end rebuilds, restarting the slots
  // at 0, and advances as after any frame, so the next frame records in slot 1 again (it would
  // be slot 0 without the rebuild).
  frame(true);
  // Lavapipe's counts: its X11 surface asks for no rebuild of its own here.
  EXPECT_EQ(r().swapchainRebuilds, rebuilds + 1);
  EXPECT_FALSE(r().framebufferResized);
  frame(false);
  frame(false);
  // A resize already reported when a frame of slot 1 begins: the frame rebuilds before it
  // acquires, and so records in slot 0; the one after it in slot 1.
  r().framebufferResized = true;
  frame(false);
  EXPECT_EQ(r().swapchainRebuilds, rebuilds + 2);
  EXPECT_FALSE(r().framebufferResized);
  frame(false);
  EXPECT_EQ(slots, (std::vector<uint32_t>{0, 1, 0, 1, 1, 0, 0, 1}));
  expectPresented(width, height);
}

TEST_F(ResizeTest, AFrameHeldBackFromPresentationKeepsItsImageUntilTheNextFrameEnds) {
  // Each frame is presented at the end of the next, so two consecutive frames never share
  // an image, around rebuilds too (a rebuild presents the held frame first).
  std::vector<uint32_t> images;
  auto frame = [&] { gpu->geometryFrame([&](Context& context) {
    images.push_back(r().imageIndex);
    drawFull(context);
  }); };
  for (int i = 0; i < 12; ++i) frame();
  r().framebufferResized = true;
  for (int i = 0; i < 6; ++i) frame();
  glfwSetWindowSize(gpu->window->getHandle(), 200, 150);
  ASSERT_TRUE(settle(200, 150));
  for (int i = 0; i < 6; ++i) frame();
  ASSERT_GE(images.size(), 24u);
  for (size_t i = 1; i < 12; ++i) EXPECT_NE(images[i], images[i - 1]) << "frame " << i;
  for (size_t i = images.size() - 5; i < images.size(); ++i) EXPECT_NE(images[i], images[i - 1]) << "frame " << i;
  expectPresented(200, 150);
}

TEST_F(ResizeTest, DrawExtentIsTheSwapchainsAndAheadOfAPendingRebuild) {
  frames(3);
  EXPECT_EQ(r().drawExtent(), r().swapchainExtent);
  EXPECT_EQ(r().drawExtent(), r().getSize());
  // The resize is reported by an event poll before the frame that rebuilds: the systems that
  // update before that frame must already see the new extent, or its picture is distorted.
  glfwSetWindowSize(gpu->window->getHandle(), 240, 180);
  ASSERT_TRUE(waitForEvents([&] { return r().framebufferResized; }));
  EXPECT_EQ(r().swapchainExtent, vk::Extent2D(width, height));
  EXPECT_EQ(r().drawExtent(), vk::Extent2D(240, 180));
  ASSERT_TRUE(settle(240, 180));
  EXPECT_EQ(r().drawExtent(), vk::Extent2D(240, 180));
  EXPECT_EQ(r().drawExtent(), r().getSize());
}

TEST_F(ResizeTest, ResizeUnreportedByTheWindowIsFoundByTheSwapchain) {
  // Without the resize callback only the acquire and the presentation notice the change.
  glfwSetFramebufferSizeCallback(gpu->window->getHandle(), nullptr);
  frames(5);
  glfwSetWindowSize(gpu->window->getHandle(), 120, 200);
  ASSERT_TRUE(settle(120, 200));
  EXPECT_GE(r().swapchainRebuilds, 1u);
  frames(100);
  expectPresented(120, 200);
}

// The frame road on lavapipe through the tests' own layer, which counts the queue's
// submissions and reports acquisitions out of date when asked (TestDevice.h). A frame that
// has nothing to draw into is skipped as if it had not begun: no frame number taken (the
// release queue counts what frames give up against frames that were submitted), nothing
// submitted, and the fences of its slot and of the slot the next frame takes still signalled
// (the next frame waits for its fence without a time limit). A hang fails the test.
class FrameSkipTest : public ResizeTest {
 protected:
  void SetUp() override {
    device = std::make_unique<TestDevice>();
    ResizeTest::SetUp();
  }

  // The frame number, the submissions and the slot before a frame begins.
  struct Before {
    uint64_t begun;
    uint64_t submitted;
    uint32_t slot;
  };
  Before before() { return {r().framesBegun, TestDevice::submissions(), r().frameIndex}; }

  // The frame begun after `was` gave no Context: it was as if never begun.
  void expectAsIfNeverBegun(const Before& was) {
    EXPECT_EQ(r().framesBegun, was.begun) << "a skipped frame took a frame number";
    EXPECT_EQ(TestDevice::submissions(), was.submitted) << "a skipped frame submitted";
    for (uint32_t slot : {was.slot, r().frameIndex}) {
      ASSERT_EQ(r().inFlightFences[slot].getStatus(), vk::Result::eSuccess) << "slot " << slot << "'s fence was reset";
    }
  }

  // Begins a frame that must be skipped.
  void expectSkipped() {
    const Before was = before();
    EXPECT_FALSE(r().tryBeginFrame()) << "a frame was begun";
    expectAsIfNeverBegun(was);
  }

  // Grows the window beyond what the device can draw (lavapipe's figure: 16384 wide) with its
  // resize events kept from the renderer, as when they come late; its X11 surface takes no
  // smaller picture, so no swapchain can be made for it.
  void growBeyondTheDevice() {
    resizeEvents = glfwSetFramebufferSizeCallback(gpu->window->getHandle(), nullptr);
    glfwSetWindowSize(gpu->window->getHandle(), 20000, height);
    int w = 0, h = 0;
    glfwGetWindowSize(gpu->window->getHandle(), &w, &h);  // a round trip: the server has the new size
  }
  // The window told of again, and back within reach: frames are drawn.
  void shrinkBack() {
    glfwSetFramebufferSizeCallback(gpu->window->getHandle(), resizeEvents);
    glfwSetWindowSize(gpu->window->getHandle(), 200, 150);
    ASSERT_TRUE(waitForEvents([&] { return r().canDraw(); }));
    ASSERT_TRUE(settle(200, 150));
  }

  std::unique_ptr<TestDevice> device;
  GLFWframebuffersizefun resizeEvents = nullptr;
  Watchdog watchdog{std::chrono::minutes(2)};
};

// Each way a frame finds nothing to draw into: a rebuild already pending (the resize reported
// by the poll) that can make no swapchain; an acquisition that finds the swapchain out of date
// when no new one can be made; and each new swapchain out of date at once (the renderer tries a
// few in one frame). The frame is skipped as if never begun, and so is the next while nothing
// changes; then frames are drawn again, each with its number and its one submission.
TEST_F(FrameSkipTest, AFrameWithNothingToDrawIntoIsSkippedAsIfNeverBegun) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
    std::function<void()> mend;
  };
  const Case cases[] = {
      {"a pending rebuild that can make no swapchain",
       [&] {
         growBeyondTheDevice();
         r().framebufferResized = true;
       },
       [&] { shrinkBack(); }},
      {"an acquisition out of date when no swapchain can be made",
       [&] {
         growBeyondTheDevice();
         TestDevice::staleAcquisitions(1);
       },
       [&] { shrinkBack(); }},
      {"every new swapchain out of date at once", [&] { TestDevice::staleAcquisitions(1000); },
       [&] { TestDevice::staleAcquisitions(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    frames(3);
    c.spoil();
    ASSERT_NO_FATAL_FAILURE(expectSkipped());
    ASSERT_NO_FATAL_FAILURE(expectSkipped()) << "the next frame too";
    c.mend();
    const Before was = before();
    frames(1);
    EXPECT_EQ(r().framesBegun, was.begun + 1);
    EXPECT_EQ(TestDevice::submissions(), was.submitted + 1);
  }
  expectPresented(200, 150);
}

// The harness draws through skipped frames as the engine's loop does: its frame is the first
// that begins, with one frame number and one submission.
TEST_F(FrameSkipTest, TheHarnessDrawsThroughSkippedFrames) {
  frames(2);
  const uint32_t rebuilds = r().swapchainRebuilds;
  TestDevice::staleAcquisitions(40);  // more than one frame's tries
  const Before was = before();
  frames(1);
  EXPECT_EQ(r().framesBegun, was.begun + 1);
  EXPECT_EQ(TestDevice::submissions(), was.submitted + 1);
  EXPECT_GT(r().swapchainRebuilds, rebuilds + 16) << "no frame was skipped";
  expectPresented(width, height);
}

// The same when the driver finds that the window has grown beyond the device, as lavapipe's
// presentation does: the frames go on into the old swapchain until one is skipped.
TEST_F(FrameSkipTest, AWindowGrownBeyondTheDeviceIsFoundAndItsFramesSkipped) {
  frames(5);
  growBeyondTheDevice();
  bool skipped = false;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!skipped && std::chrono::steady_clock::now() < giveUp) {
    const Before was = before();
    std::optional<Context> context = r().tryBeginFrame();
    if (!context) {
      skipped = true;
      ASSERT_NO_FATAL_FAILURE(expectAsIfNeverBegun(was));
      break;
    }
    r().beginShadowPass();
    r().endShadowPass();
    r().beginGeometryPass();
    drawFull(*context);
    r().endGeometryPass();
    r().endFrame();
  }
  ASSERT_TRUE(skipped) << "every frame for a minute found a swapchain to draw into";
  ASSERT_NO_FATAL_FAILURE(expectSkipped()) << "the next frame too, until the window fits";
  EXPECT_FALSE(r().canDraw());
  ASSERT_NO_FATAL_FAILURE(shrinkBack());
  expectPresented(200, 150);
}

TEST_F(ResizeTest, ResizeEveryFrameNeverStalls) {
  for (uint32_t i = 0; i < 40; ++i) {
    glfwSetWindowSize(gpu->window->getHandle(), 100 + 7 * i, 80 + 5 * (i % 9));
    frames(1);
  }
  glfwSetWindowSize(gpu->window->getHandle(), 200, 150);
  ASSERT_TRUE(settle(200, 150));
  frames(100);
  expectPresented(200, 150);
}

TEST_F(ResizeTest, FullScreenAndBackTwice) {
  GLFWmonitor* monitor = glfwGetPrimaryMonitor();
  ASSERT_NE(monitor, nullptr);
  const GLFWvidmode* mode = glfwGetVideoMode(monitor);
  ASSERT_NE(mode, nullptr);
  const uint32_t fullWidth = static_cast<uint32_t>(mode->width);
  const uint32_t fullHeight = static_cast<uint32_t>(mode->height);
  for (int round = 0; round < 2; ++round) {
    frames(10);
    glfwSetWindowMonitor(gpu->window->getHandle(), monitor, 0, 0, mode->width, mode->height, GLFW_DONT_CARE);
    ASSERT_TRUE(settle(fullWidth, fullHeight)) << "round " << round;
    frames(5);
    glfwSetWindowMonitor(gpu->window->getHandle(), nullptr, 40, 40, 170, 130, GLFW_DONT_CARE);
    ASSERT_TRUE(settle(170, 130)) << "round " << round;
  }
  frames(50);
  expectPresented(170, 130);
}

// Each frame's endFrame presents it at once when frames are not held back; where they are
// (a CPU device, such as this one), each frame is presented by the next frame's endFrame.
TEST_F(ResizeTest, FramesAreHeldBackOnlyWhereTheDecisionSaysAndOtherwisePresentedAtOnce) {
  const vk::PhysicalDeviceType type = (*r().physicalDevice).getProperties().deviceType;
  const uint32_t minimum = r().physicalDevice.getSurfaceCapabilitiesKHR(*r().surface).minImageCount;
  const size_t images = r().swapchainImageViews.size();
  ASSERT_EQ(r().holdsFramesBack(), holdsFramesBack(type, images, minimum));
  ASSERT_TRUE(r().holdsFramesBack()) << "lavapipe is a CPU device with an image to spare";

  frames(1);
  EXPECT_EQ(r().lastPresent.frame, 0u) << "the first frame is still held";
  for (int i = 0; i < 4; ++i) {
    frames(1);
    EXPECT_EQ(r().lastPresent.frame, r().framesBegun - 1);
    EXPECT_EQ(r().frameRecord.presents, 1u);
  }
  // Presented at once from here on: the next frame end presents the held frame and its own.
  r().allowHeldFrames(false);
  EXPECT_FALSE(r().holdsFramesBack());
  frames(1);
  EXPECT_EQ(r().frameRecord.presents, 2u);
  EXPECT_EQ(r().lastPresent.frame, r().framesBegun);
  for (int i = 0; i < 4; ++i) {
    const auto before = std::chrono::steady_clock::now();
    frames(1);
    EXPECT_EQ(r().frameRecord.presents, 1u);
    EXPECT_EQ(r().lastPresent.frame, r().framesBegun);
    EXPECT_GE(r().lastPresent.at, before);
  }
  // ... and around a rebuild, which keeps the choice.
  glfwSetWindowSize(gpu->window->getHandle(), 200, 150);
  ASSERT_TRUE(settle(200, 150));
  frames(1);
  EXPECT_EQ(r().lastPresent.frame, r().framesBegun);
  expectPresented(200, 150);
  r().allowHeldFrames(true);
  frames(2);
  EXPECT_EQ(r().lastPresent.frame, r().framesBegun - 1);
}

// A window wider than the device can draw (lavapipe's figure: 16384) keeps its size; its X11
// surface takes only a picture of the window's own size, so nothing can be drawn into it: the
// renderer makes no swapchain or depth image beyond the limit, says so once, and draws again
// once the window is small enough. The validation layer has nothing to say at any point.
class OversizeWindowTest : public ResizeTest {
 protected:
  void SetUp() override {
    width = 20000;
    height = 100;
    CapturedStdout captured;
    ResizeTest::SetUp();
    constructionOutput = captured.take();
  }
  std::string constructionOutput;
};

TEST_F(OversizeWindowTest, NothingIsMadeBeyondTheDevicesLimitAndDrawingResumesWhenTheWindowFits) {
  const std::string tooLarge =
      "The window is 20000 x 100 pixels, more than the device can draw (at most 16384 x 16384), and its surface "
      "takes no smaller picture: nothing is drawn until the window is smaller\n";
  EXPECT_NE(constructionOutput.find(tooLarge), std::string::npos) << constructionOutput;
  EXPECT_EQ(gpu->window->getSize().width, 20000u) << "the window keeps its size";
  EXPECT_EQ(r().extentLimit, vk::Extent2D(16384, 16384)) << "lavapipe's limits";
  EXPECT_FALSE(r().canDraw());
  EXPECT_TRUE(r().swapchainImageViews.empty());
  EXPECT_TRUE(r().depthImages.empty());
  EXPECT_EQ(r().imageManager->imageCount(), 1u) << "the shadow map alone";
  EXPECT_EQ(r().getSize(), vk::Extent2D(0, 0));
  EXPECT_EQ(r().drawExtent(), vk::Extent2D(0, 0));

  CapturedStdout captured;
  glfwSetWindowSize(gpu->window->getHandle(), 640, 100);
  EXPECT_TRUE(waitForEvents([&] { return r().canDraw(); }));
  EXPECT_EQ(r().drawExtent(), vk::Extent2D(640, 100));
  ASSERT_TRUE(settle(640, 100));
  frames(3);
  expectPresented(640, 100);

  // Larger than the device again while frames are drawn: the frames stop, said once more.
  glfwSetWindowSize(gpu->window->getHandle(), 17000, 100);
  EXPECT_TRUE(waitForEvents([&] { return !r().canDraw(); }));
  glfwSetWindowSize(gpu->window->getHandle(), 640, 120);
  EXPECT_TRUE(waitForEvents([&] { return r().canDraw(); }));
  ASSERT_TRUE(settle(640, 120));
  expectPresented(640, 120);
  const std::string out = captured.take();
  EXPECT_EQ(out,
            "The window is 17000 x 100 pixels, more than the device can draw (at most 16384 x 16384), and its "
            "surface takes no smaller picture: nothing is drawn until the window is smaller\n");
  for (const ImageHandle& depth : r().depthImages) EXPECT_EQ(r().imageManager->getImage(depth.id).width, 640u);
}

// However often a size beyond the limit is reported (the window's events, rebuilds, frames that
// find the swapchain stale), what is drawn for it is said once; a different size beyond the
// limit draws otherwise and is said once too, as is the first size again after it.
TEST_F(OversizeWindowTest, TheLimitIsSaidOnceForEachSizeBeyondItHoweverOftenItIsReported) {
  const std::string said = "more than the device can draw";
  auto lines = [&](const std::string& out) {
    size_t count = 0;
    for (size_t at = out.find(said); at != std::string::npos; at = out.find(said, at + 1)) ++count;
    return count;
  };
  EXPECT_EQ(lines(constructionOutput), 1u) << constructionOutput;
  auto reportAgain = [&](uint32_t w, uint32_t h) {
    r().resize(w, h);
    r().resize(w, h);
    EXPECT_FALSE(r().recreateSwapchain());
    EXPECT_FALSE(r().tryBeginFrame()) << "nothing to draw into";
    EXPECT_FALSE(r().canDraw());
  };
  testing::internal::CaptureStdout();
  reportAgain(20000, 100);
  EXPECT_THROW(r().beginFrame(), std::runtime_error);
  const std::string sameSize = testing::internal::GetCapturedStdout();
  EXPECT_EQ(lines(sameSize), 0u) << sameSize;

  testing::internal::CaptureStdout();
  glfwSetWindowSize(gpu->window->getHandle(), 18000, 100);
  EXPECT_TRUE(waitForEvents([&] { return r().framebufferSize.width == 18000; }));
  reportAgain(18000, 100);
  glfwSetWindowSize(gpu->window->getHandle(), 20000, 100);
  EXPECT_TRUE(waitForEvents([&] { return r().framebufferSize.width == 20000; }));
  reportAgain(20000, 100);
  const std::string otherSizes = testing::internal::GetCapturedStdout();
  const std::string tail =
      " pixels, more than the device can draw (at most 16384 x 16384), and its surface takes no "
      "smaller picture: nothing is drawn until the window is smaller\n";
  EXPECT_EQ(otherSizes, "The window is 18000 x 100" + tail + "The window is 20000 x 100" + tail);

  glfwSetWindowSize(gpu->window->getHandle(), 640, 100);
  EXPECT_TRUE(waitForEvents([&] { return r().canDraw(); }));
  ASSERT_TRUE(settle(640, 100));
  expectPresented(640, 100);
}

}  // namespace

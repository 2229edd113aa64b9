// A real window under the test's own X server with a Renderer on it, validation messages
// counted, the presented image readable, and a frame helper that runs the frame road the
// way the engine's loop does (event poll, begin frame, shadow pass, geometry pass, end; a
// frame that finds nothing to draw into begun again, DrawnFrame.h).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/platform/Window.h"
#include "engine/render/BufferManager.h"
#include "engine/render/Renderer.h"
#include "engine/render/WindowSurface.h"
#include "tests/render/DrawnFrame.h"

// Hands the window's resizes to the renderer, as the Engine does; other events are dropped.
class ResizeToRenderer final : public WindowEvents {
 public:
  Renderer* renderer = nullptr;
  void onKey(int, int, int, int) override {}
  void onCursor(double, double) override {}
  void onMouseButton(int, int, int) override {}
  void onFramebufferResize(int width, int height) override {
    if (renderer) renderer->resize(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  }
};

class GpuHarness {
 public:
  explicit GpuHarness(uint32_t width = 160, uint32_t height = 120) {
    properties = WindowProperties{"render test", width, height, false};
    window = std::make_unique<Window>(&properties);
    surface = std::make_unique<WindowSurface>(*window);
    diagnostics.colorReadback = true;
    renderer = std::make_unique<Renderer>(RendererCreateInfo{surface.get(), "The Quarnel", "Orbel", &diagnostics});
    resizes.renderer = renderer.get();
    window->setEventSink(&resizes);
  }

  ~GpuHarness() {
    if (renderer) renderer->waitIdle();
    window->setEventSink(nullptr);
    renderer.reset();
    surface.reset();
    window.reset();
  }

  // One frame; `shadow` and `geometry` record the draws of the two passes.
  template <class Shadow, class Geometry>
  void frame(Shadow&& shadow, Geometry&& geometry) {
    window->pollEvents();
    Context context = beginDrawnFrame(*renderer, *window);
    renderer->beginShadowPass();
    shadow(context);
    renderer->endShadowPass();
    renderer->beginGeometryPass();
    geometry(context);
    renderer->endGeometryPass();
    renderer->endFrame();
  }
  void frame() {
    frame([](Context&) {}, [](Context&) {});
  }
  template <class Geometry>
  void geometryFrame(Geometry&& geometry) {
    frame([](Context&) {}, geometry);
  }

  // Runs one frame with read-back and returns what it presented.
  template <class Shadow, class Geometry>
  const FrameCapture& capture(Shadow&& shadow, Geometry&& geometry) {
    renderer->captureNextFrame();
    frame(shadow, geometry);
    return diagnostics.capture;
  }
  template <class Geometry>
  const FrameCapture& capture(Geometry&& geometry) {
    return capture([](Context&) {}, geometry);
  }
  const FrameCapture& capture() {
    return capture([](Context&) {});
  }

  // Every error and warning so far, one per line.
  std::string messages() {
    std::lock_guard<std::mutex> lock(diagnostics.mutex);
    std::string all;
    for (const std::string& message : diagnostics.messages) all += message + "\n";
    return all;
  }

  WindowProperties properties;
  ResizeToRenderer resizes;  // declared before the window, which points at it
  std::unique_ptr<Window> window;
  std::unique_ptr<WindowSurface> surface;
  RendererDiagnostics diagnostics;
  std::unique_ptr<Renderer> renderer;
};

// The colour of one pixel of a capture, as red, green, blue, alpha bytes.
struct Rgba {
  int r, g, b, a;
};

inline Rgba pixelAt(const FrameCapture& capture, uint32_t x, uint32_t y) {
  const uint8_t* p = capture.pixels.data() + (static_cast<size_t>(y) * capture.width + x) * 4;
  if (capture.format == static_cast<int>(vk::Format::eB8G8R8A8Srgb) ||
      capture.format == static_cast<int>(vk::Format::eB8G8R8A8Unorm)) {
    return {p[2], p[1], p[0], p[3]};
  }
  return {p[0], p[1], p[2], p[3]};
}

// The byte an sRGB attachment stores for a linear value.
inline int srgbByte(float linear) {
  const float encoded = linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
  return static_cast<int>(std::lround(encoded * 255.0f));
}

// The linear value an sRGB byte stands for.
inline float linearOf(int byte) {
  const float c = static_cast<float>(byte) / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// The bytes of a GPU buffer, read through its host-visible memory.
inline std::vector<unsigned char> readBufferBytes(Renderer& renderer, uint32_t id, size_t offset, size_t size) {
  const BufferState& state = renderer.bufferManager->getBuffer(id);
  std::vector<unsigned char> bytes(size);
  if (state.mapping) {
    std::memcpy(bytes.data(), static_cast<const char*>(state.mapping) + offset, size);
  } else {
    const void* mapped = state.memory.mapMemory(offset, size);
    std::memcpy(bytes.data(), mapped, size);
    state.memory.unmapMemory();
  }
  return bytes;
}

// Standard output captured while it lives (gtest's capture, which must not be left open: the
// next one would abort the binary); `take` ends the capture and returns what was written. Left
// before `take` (a failed assertion, an exception), it writes what it captured, the failures
// said meanwhile among it, to standard output.
class CapturedStdout {
 public:
  CapturedStdout() { testing::internal::CaptureStdout(); }
  ~CapturedStdout() {
    if (open) std::fputs(testing::internal::GetCapturedStdout().c_str(), stdout);
  }
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;
  std::string take() {
    open = false;
    return testing::internal::GetCapturedStdout();
  }

 private:
  bool open = true;
};

// Fails the running test when the validation layer reported anything.
#define EXPECT_NO_VALIDATION_MESSAGES(harness)                                  \
  do {                                                                          \
    EXPECT_EQ((harness).diagnostics.errors.load(), 0u) << (harness).messages(); \
    EXPECT_EQ((harness).diagnostics.warnings.load(), 0u) << (harness).messages(); \
  } while (0)

// A fixture with a fresh harness per test; tear-down destroys the renderer (so that the
// messages of destruction count too) and fails the test on any validation message.
class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override { gpu = std::make_unique<GpuHarness>(width, height); }
  void TearDown() override {
    if (!gpu) return;
    gpu->renderer->waitIdle();
    gpu->renderer.reset();
    EXPECT_NO_VALIDATION_MESSAGES(*gpu);
    gpu.reset();
  }
  Renderer& r() { return *gpu->renderer; }

  uint32_t width = 160;
  uint32_t height = 120;
  std::unique_ptr<GpuHarness> gpu;
};

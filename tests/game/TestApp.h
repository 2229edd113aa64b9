// The game's App for in-process tests: the real window (under the test's Xvfb), renderer with
// validation diagnostics, assets, systems and scenes, with an input device the test drives and
// one pass of the engine loop at a time (frame()). Main thread only.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "../systems/FakeInputDevice.h"
#include "engine/assets/AssetManager.h"
#include "engine/platform/Input.h"
#include "engine/platform/Window.h"
#include "engine/render/Context.h"
#include "engine/render/Renderer.h"
#include "engine/render/RendererDiagnostics.h"
#include "engine/render/WindowSurface.h"
#include "engine/runtime/Scene.h"
#include "game/App.h"
#include "tests/render/DrawnFrame.h"

constexpr uint32_t kWidth = 800;
constexpr uint32_t kHeight = 600;

struct TestAppParts {
  explicit TestAppParts(bool readback) { diagnostics.colorReadback = readback; }
  WindowProperties properties{"The Quarnel", kWidth, kHeight, false};
  VolumeProperties volumes{0, 0};
  RendererDiagnostics diagnostics;
  std::unique_ptr<WindowSurface> testSurface;  // the test's renderer's; outlives the App
};

class TestApp : private TestAppParts, public App {
 public:
  // With `readback`, Renderer::captureNextFrame copies a frame into diag().capture.
  explicit TestApp(bool readback = false) : TestAppParts(readback), App(&properties, &volumes) {
    assetManager.reset();
    renderer.reset();
    testSurface = std::make_unique<WindowSurface>(*window);
    renderer = std::make_unique<Renderer>(RendererCreateInfo{testSurface.get(), "The Quarnel", "Orbel", &diagnostics});
    assetManager = std::make_unique<AssetManager>(renderer.get());
    auto fake = std::make_unique<FakeInputDevice>();
    device = fake.get();
    input = std::make_unique<Input>(window.get(), std::move(fake));
    createDefaultGPUResources();
  }

  ~TestApp() override { renderer->waitIdle(); }

  // One pass of the engine loop, as Engine::start runs it, whose frame is drawn: one that finds
  // nothing to draw into is begun again after a wait for events (tests/render/DrawnFrame.h).
  // With `fixedStep` set, every frame advances the game by that many seconds instead of the
  // time that really went by.
  void frame() {
    currentTime = Window::getTime();
    frameStart = currentTime;
    deltaTime = fixedStep ? *fixedStep : currentTime - lastTime;
    window->pollEvents();
    input->fetch();
    scene->flush();
    update();
    Context frameContext = beginDrawnFrame(*renderer, *window);
    context = &frameContext;
    renderer->beginShadowPass();
    draw(frameContext, SHADOW_PASS);
    renderer->endShadowPass();
    renderer->beginGeometryPass();
    draw(frameContext, GEOMETRY_PASS);
    renderer->endGeometryPass();
    renderer->endFrame();
    context = nullptr;
    lastTime = currentTime;
  }

  std::string messages() const {
    std::string all;
    for (const std::string& m : diagnostics.messages) all += m + "\n";
    return all;
  }
  RendererDiagnostics& diag() { return diagnostics; }
  uint32_t validationErrors() const { return diagnostics.errors.load() + diagnostics.warnings.load(); }

  FakeInputDevice* device = nullptr;
  double frameStart = 0.0;
  std::optional<double> fixedStep;
};


// An Engine for tests: the real window (under the test's own Xvfb), input, renderer and asset
// manager, with a frame loop that is never started. Tests register systems and run them with
// Engine::execute on the engine's first scene, whose entities they make themselves. The
// shared descriptor pools exist, as they do when the engine starts.
//
// The engine's renderer is made with validation diagnostics; tear-down destroys it before the
// rest of the engine (so that destruction counts too) and fails the running test on any
// validation message.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "engine/assets/AssetManager.h"
#include "engine/runtime/Engine.h"
#include "engine/platform/Window.h"
#include "engine/render/Renderer.h"
#include "engine/render/RendererDiagnostics.h"

// What must exist before the Engine base is built and after it is gone.
struct TestEngineParts {
  WindowProperties properties;
  RendererDiagnostics diagnostics;
};

class TestEngine : private TestEngineParts, public Engine {
 public:
  explicit TestEngine(WindowProperties initial = {"systems test", 640, 480, false})
      : TestEngineParts{initial, {}}, Engine(&properties, EngineSetup{"The Quarnel", &diagnostics}) {
    createDefaultGPUResources();  // the shared descriptor pools, as start() makes them before init
  }

  ~TestEngine() override {
    renderer->waitIdle();
    assetManager->unloadAll();
    assetManager.reset();
    renderer.reset();
    EXPECT_EQ(diagnostics.errors.load(), 0u) << joined();
    EXPECT_EQ(diagnostics.warnings.load(), 0u) << joined();
  }

  void init() override {}
  void update() override {}
  void draw(Context&, RenderPassStage) override {}
  void cleanUp() override {}

 private:
  std::string joined() {
    std::string all;
    for (const std::string& m : diagnostics.messages) all += m + "\n";
    return all;
  }
};

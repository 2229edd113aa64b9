// An Engine for tests: the real window (under the test's own Xvfb), input, renderer and asset
// manager, with a frame loop that is never started. Tests register systems and run them with
// Engine::execute on the engine's first scene, whose entities they make themselves.
#pragma once

#include "engine/core/Engine.h"
#include "engine/core/Window.h"

// Holds the window properties so that they exist before the Engine base is built.
struct TestEngineProperties {
  WindowProperties properties;
};

class TestEngine : private TestEngineProperties, public Engine {
 public:
  explicit TestEngine(WindowProperties initial = {"systems test", 640, 480, false})
      : TestEngineProperties{initial}, Engine(&properties) {}
  void init() override {}
  void update() override {}
  void draw(Context&, RenderPassStage) override {}
  void cleanUp() override {}
};

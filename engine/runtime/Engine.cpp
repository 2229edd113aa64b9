/*
 * Builds the runtime's parts in the order they depend on each other, drives them frame by frame
 * and takes them down again. The loop and the systems meet through members: deltaTime, set at the
 * top of each pass, is what execute hands a system, and context, set once a frame has begun, is
 * what render hands it, so execute belongs in update and render in draw. Both add the elapsed time
 * to statistics kept by system name.
 */
#include "engine/runtime/Engine.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "engine/assets/AssetManager.h"
#include "engine/core/ProcessMemory.h"
#include "engine/platform/Input.h"
#include "engine/platform/Window.h"
#include "engine/render/Context.h"
#include "engine/render/DescriptorManager.h"
#include "engine/render/Renderer.h"
#include "engine/render/WindowSurface.h"
#include "engine/runtime/Scene.h"
#include "engine/runtime/System.h"

namespace {

// Registry stamps of every engine of the process come from one sequence, so that a stamp seen
// in one engine never stands for a state of another.
uint64_t nextRegistryStamp() {
  static uint64_t last = 0;
  // The first stamp is 1, so a holder that starts at 0 never matches a registry.
  return ++last;
}

class EngineEvents final : public WindowEvents {
 public:
  explicit EngineEvents(Engine* engine) : engine(engine) {}

  void onKey(int key, int scancode, int action, int mods) override {
    engine->input->keyCallback(key, scancode, action, mods);
  }
  void onCursor(double x, double y) override { engine->input->cursorCallback(x, y); }
  void onCursorPlaced(double x, double y) override { engine->input->placeCursor(x, y); }
  void onMouseButton(int button, int action, int mods) override {
    engine->input->mouseButtonCallback(button, action, mods);
  }
  // A negative size becomes 0 here; the cast alone would turn -1 into 4294967295.
  void onFramebufferResize(int width, int height) override {
    engine->renderer->resize(static_cast<uint32_t>(width > 0 ? width : 0),
                             static_cast<uint32_t>(height > 0 ? height : 0));
  }

 private:
  Engine* engine;
};

}  // namespace

Engine::Engine(WindowProperties* properties) : Engine(properties, EngineSetup{properties->title, nullptr}) {}

Engine::Engine(WindowProperties* properties, EngineSetup setup) {
  // Before the driver's threads start: they free and allocate again what every frame needs.
  keepFreedMemory();
  systemsStamp = nextRegistryStamp();
  fullscreen = properties->fullscreen;
  window = std::make_unique<Window>(properties);
  input = std::make_unique<Input>(window.get());
  surface = std::make_unique<WindowSurface>(*window);
  renderer = std::make_unique<Renderer>(
      RendererCreateInfo{surface.get(), setup.applicationName, "Orbel", setup.diagnostics});
  assetManager = std::make_unique<AssetManager>(renderer.get());
  firstScene = std::make_unique<Scene>(this);
  scene = firstScene.get();

  // The sink uses input and renderer without testing them, so it is attached only once both exist.
  events = std::make_unique<EngineEvents>(this);
  window->setEventSink(events.get());

  // The first deltaTime counts from here and so includes the time init takes.
  lastTime = Window::getTime();
}

Engine::~Engine() {
  // No GPU object may be released before the device has finished with it.
  if (renderer) waitOrReport("waitIdle at shut-down", [this] { renderer->waitIdle(); });
  if (assetManager) assetManager->unloadAll();
  assetManager.reset();
  firstScene.reset();
  renderer.reset();
  surface.reset();
  // The renderer is already gone and a resize event would reach for it through the sink, so the
  // sink is detached before the window is destroyed.
  if (window) window->setEventSink(nullptr);
  window.reset();
  input.reset();
}

bool Engine::waitOrReport(const char* what, const std::function<void()>& wait) {
  try {
    wait();
    return true;
  } catch (const std::exception& error) {
    std::printf("%s failed: %s\n", what, error.what());
    return false;
  }
}

void Engine::createDefaultGPUResources() { createDefaultPools(*renderer->descriptorManager); }

void Engine::start() {
  createDefaultGPUResources();
  init();
  while (!quit) {
    currentTime = Window::getTime();
    deltaTime = currentTime - lastTime;
    window->pollEvents();
    if (window->shouldClose()) quit = true;
    input->fetch();
    // The scene pointer is read anew at each use: a scene that update switches to can be drawn in
    // this same frame, but the loop first flushes it in the next.
    scene->flush();
    update();

    std::optional<Context> frame;
    if (renderer->canDraw()) frame = renderer->tryBeginFrame();
    if (!frame) {
      // Nothing to draw into (minimised, or larger than the device can draw, perhaps only
      // since the last poll). Wait a little for events rather than spin.
      window->waitEvents(0.05);
      // The continue skips the assignment at the loop's end. With passes at 0.95, 1.00 and 1.05,
      // leaving it out at 1.00 would make the next deltaTime 0.10 instead of 0.05, counting the
      // wait twice.
      lastTime = currentTime;
      continue;
    }
    // Points into this pass's local frame and is good only until the pass ends.
    context = &*frame;
    renderer->beginShadowPass();
    draw(*frame, SHADOW_PASS);
    renderer->endShadowPass();
    renderer->beginGeometryPass();
    draw(*frame, GEOMETRY_PASS);
    renderer->endGeometryPass();
    renderer->endFrame();
    lastTime = currentTime;
  }
  context = nullptr;
  // The application's objects (systems, scenes and whatever GPU resources they hold) may
  // be released in cleanUp or by the application's destructor, both of which run before
  // this Engine's destructor: let the device finish the last frames first.
  waitOrReport("waitIdle after the frame loop", [this] { renderer->waitIdle(); });
  cleanUp();
}

void Engine::addSystem(const std::string& name, ISystem* system) {
  system->engine = this;
  // The registry keeps the bare pointer and never deletes it. A second system under the same name
  // takes the first one's place but carries on its statistics.
  systems[name] = system;
  systemsStamp = nextRegistryStamp();
}

ISystem* Engine::getSystem(const std::string& name) {
  auto it = systems.find(name);
  if (it == systems.end()) {
    std::printf("System %s not found\n", name.c_str());
    return nullptr;
  }
  return it->second;
}

void Engine::reportSystemClass(const std::string& name) {
  std::printf("System %s is not of the expected class\n", name.c_str());
}

void Engine::recordSample(float sample, float& last, float& average, int32_t& count) {
  last = sample;
  // An average of 0 stands for no sample yet. Samples of 10 and then 20 give 10 (10 * 0.9 + 10 *
  // 0.1) and then 11 (10 * 0.9 + 20 * 0.1).
  if (average == 0.0f) average = sample;
  average = static_cast<float>(static_cast<double>(average) * 0.9 + static_cast<double>(sample) * 0.1);
  ++count;
}

void Engine::leaveOut(const std::string& name, SystemRun run) { skipped.emplace_back(name, run); }

bool Engine::leftOut(const std::string& name, SystemRun run) const {
  for (const auto& [skippedName, skippedRun] : skipped) {
    if (skippedRun == run && skippedName == name) return true;
  }
  return false;
}

void Engine::execute(const std::string& name) {
  // Tested before the lookup, so a skipped run prints nothing even for an unknown name.
  if (!skipped.empty() && leftOut(name, SystemRun::Update)) return;
  const auto t0 = std::chrono::system_clock::now();
  ISystem* system = getSystem(name);
  if (!system) return;
  system->execute(scene, static_cast<float>(deltaTime));
  const auto t1 = std::chrono::system_clock::now();
  // Nanoseconds to milliseconds: 2500000 becomes 2.5. The span includes the lookup by name.
  const float sample =
      static_cast<float>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()) / 1000000.0f;
  SystemStatistics& stats = systemStatistics[name];
  recordSample(sample, stats.executeTime, stats.executeAverage, stats.executeCount);
}

void Engine::render(const std::string& name, RenderPassStage stage) {
  if (!skipped.empty() && leftOut(name, stage == SHADOW_PASS ? SystemRun::ShadowPass : SystemRun::GeometryPass)) return;
  const auto t0 = std::chrono::system_clock::now();
  ISystem* system = getSystem(name);
  if (!system) return;
  system->render(context, scene, stage);
  const auto t1 = std::chrono::system_clock::now();
  const float sample =
      static_cast<float>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()) / 1000000.0f;
  SystemStatistics& stats = systemStatistics[name];
  recordSample(sample, stats.renderTime, stats.renderAverage, stats.renderCount);
}

void Engine::removeFromSystems(Obj& obj) {
  // Systems on the skipped list are asked too: leaveOut stops runs, not the release of values.
  for (auto& entry : systems) entry.second->remove(obj);
}

void Engine::clearSystemCaches() {
  for (auto& entry : systems) entry.second->clear(scene);
}

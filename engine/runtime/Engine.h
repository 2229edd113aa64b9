// The Engine holds the running program together: it creates and owns the window, the
// input, the renderer and the asset manager, points at the current scene, keeps the
// registry of named systems with a timing record for each, and runs the frame loop.
//
// It is abstract: the application derives from it and supplies init, update, draw and
// cleanUp. start() creates the shared descriptor pools, calls init, runs frames until
// `quit` is set (a close request still finishes its frame), then calls cleanUp. Each frame:
// clock, event poll, close test, input fetch, scene flush, update, then the shadow pass
// (draw with stage 0) and the geometry pass (stage 1) between beginFrame and endFrame. The
// renderer presents each frame at the end of the next one (Renderer.h), so the next
// frame's update and recording overlap the device's work on the frame before.
//
// Systems are reached by registered name only; an unknown name prints
// "System %s not found\n" and runs nothing. Every addSystem gives the registry a new stamp
// (unique across engines), by which a SystemRef knows when to look its name up again. Every execute and render is timed with the
// system clock into a running average (first sample whole, then 0.9 old + 0.1 new).
// For measurements, a system can be left out of its updates or of one pass (leaveOut): it is
// then neither run nor timed there; the game never leaves anything out.
//
// While the window has no drawable area (minimised, or larger than the device can draw) the
// loop goes on polling, updating and quitting, but draws nothing and waits up to 50 ms for
// events instead; so too for a frame the renderer skips because the window changed so since
// the last poll (Renderer::tryBeginFrame).
//
// When the loop ends, start() waits for the GPU to be idle before cleanUp, so that the
// application may release its GPU-side objects in cleanUp or its destructor. Tear-down waits
// for the GPU again (a device that cannot be waited for, a lost one, is reported and the
// tear-down goes on), unloads every asset, then destroys the asset manager, the renderer and
// the window, in that order.
//
// Construction first sets the process's heap to keep the memory it frees (ProcessMemory.h),
// so that a software graphics driver's per-frame buffers are not faulted in anew each frame.
//
// The window's events reach Input and the renderer through the Engine, which is the
// window's event sink from construction to destruction.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/core/ECS.h"
#include "engine/core/RenderPassStage.h"

class Window;
class Input;
class Renderer;
class AssetManager;
class Scene;
class ISystem;
class Context;
class WindowEvents;
class WindowSurface;
struct RendererDiagnostics;
struct WindowProperties;

// How an Engine is made beyond its window: the application's name given to the graphics
// driver, and validation diagnostics for tests and tools (null in the game).
struct EngineSetup {
  std::string applicationName;
  RendererDiagnostics* diagnostics = nullptr;
};

// The runs of a system that leaveOut can skip: its executes, or its renders in one pass.
enum class SystemRun { Update, ShadowPass, GeometryPass };

struct SystemStatistics {
  float executeTime = 0.0f;
  float executeAverage = 0.0f;
  float renderTime = 0.0f;
  float renderAverage = 0.0f;
  int32_t executeCount = 0;
  int32_t renderCount = 0;
};

class Engine {
 public:
  // The application's name is the window's title.
  explicit Engine(WindowProperties* properties);
  Engine(WindowProperties* properties, EngineSetup setup);
  virtual ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void start();

  void addSystem(const std::string& name, ISystem* system);
  ISystem* getSystem(const std::string& name);
  // Changes with every addSystem and differs between engines: what was looked up in the
  // registry under an older stamp may have been replaced since.
  uint64_t registryStamp() const { return systemsStamp; }
  // The system registered under `name`, as the class the caller expects: null when nothing
  // is registered under the name ("System %s not found") or the system there is of another
  // class ("System %s is not of the expected class").
  template <typename T>
  T* getSystem(const std::string& name) {
    ISystem* found = getSystem(name);
    if (!found) return nullptr;
    T* typed = dynamic_cast<T*>(found);
    if (!typed) reportSystemClass(name);
    return typed;
  }
  void execute(const std::string& name);
  void render(const std::string& name, RenderPassStage stage);
  // From now on, `name` is skipped in the given run (benchmarks and tools only).
  void leaveOut(const std::string& name, SystemRun run);
  void removeFromSystems(Obj& obj);
  void clearSystemCaches();
  void createDefaultGPUResources();

  // One timing sample into a statistics entry: the last time, the running average and the
  // count.
  static void reportSystemClass(const std::string& name);
  // Runs `wait` (a device idle wait); an exception it throws is reported as "<what> failed:
  // <reason>" and swallowed. True when the wait returned normally.
  static bool waitOrReport(const char* what, const std::function<void()>& wait);
  static void recordSample(float sample, float& last, float& average, int32_t& count);

  virtual void init() = 0;
  virtual void update() = 0;
  virtual void draw(Context& context, RenderPassStage stage) = 0;
  virtual void cleanUp() = 0;

  std::unique_ptr<Input> input;
  std::unique_ptr<Window> window;
  std::unique_ptr<Renderer> renderer;
  std::unique_ptr<AssetManager> assetManager;
  Scene* scene = nullptr;
  std::unordered_map<std::string, ISystem*> systems;
  std::unordered_map<std::string, SystemStatistics> systemStatistics;
  bool quit = false;
  bool fullscreen = false;
  double currentTime = 0.0;
  double lastTime = 0.0;
  double deltaTime = 0.0;
  Context* context = nullptr;

 private:
  bool leftOut(const std::string& name, SystemRun run) const;

  std::unique_ptr<Scene> firstScene;  // the empty scene made at construction
  std::vector<std::pair<std::string, SystemRun>> skipped;  // leaveOut's list, usually empty
  std::unique_ptr<WindowEvents> events;  // forwards the window's events to input and renderer
  std::unique_ptr<WindowSurface> surface;  // the window as the renderer's SurfaceSource
  uint64_t systemsStamp = 0;
};

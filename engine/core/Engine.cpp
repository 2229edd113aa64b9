/*
 * Builds the window, input, renderer, asset manager and first scene, and drives the frame loop
 * over them. GLFW events find the engine through the window's user pointer and go on to the input
 * or the renderer. Each turn of start polls events, settles input, runs update and draws a shadow
 * pass, then a geometry pass. Systems are registered by name; execute and render look one up, run
 * it on the current scene and time the call.
 */
#include "engine/core/Engine.h"

#include <chrono>
#include <cstdio>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "engine/assets/AssetManager.h"
#include "engine/core/Input.h"
#include "engine/core/Scene.h"
#include "engine/core/System.h"
#include "engine/core/Window.h"
#include "engine/render/Context.h"
#include "engine/render/DescriptorManager.h"
#include "engine/render/Renderer.h"

namespace {

Engine* engineOf(GLFWwindow* window) { return static_cast<Engine*>(glfwGetWindowUserPointer(window)); }

void resizeCallback(GLFWwindow* window, int /*width*/, int /*height*/) {
  engineOf(window)->renderer->framebufferResized = true;
}

void keyCallback(GLFWwindow* window, int key, int scancode, int action, int mods) {
  engineOf(window)->input->keyCallback(key, scancode, action, mods);
}

void cursorCallback(GLFWwindow* window, double x, double y) { engineOf(window)->input->cursorCallback(x, y); }

void mouseButtonCallback(GLFWwindow* window, int button, int action, int mods) {
  engineOf(window)->input->mouseButtonCallback(button, action, mods);
}

}  // namespace

Engine::Engine(WindowProperties* properties) {
  fullscreen = properties->fullscreen;
  window = std::make_unique<Window>(properties);
  input = std::make_unique<Input>(window.get());
  renderer = std::make_unique<Renderer>(RendererCreateInfo{window.get(), "The Quarnel", "Orbel"});
  assetManager = std::make_unique<AssetManager>(renderer.get());
  firstScene = std::make_unique<Scene>(this);
  scene = firstScene.get();

  GLFWwindow* handle = window->getHandle();
  // The callbacks dereference this pointer unchecked, so it is set before they are installed.
  glfwSetWindowUserPointer(handle, this);
  glfwSetFramebufferSizeCallback(handle, resizeCallback);
  glfwSetKeyCallback(handle, keyCallback);
  glfwSetCursorPosCallback(handle, cursorCallback);
  glfwSetMouseButtonCallback(handle, mouseButtonCallback);

  // The first deltaTime counts from here and so includes the time init takes.
  lastTime = glfwGetTime();
}

Engine::~Engine() {
  // No GPU object may be released before the device has finished with it.
  if (renderer) renderer->waitIdle();
  if (assetManager) assetManager->unloadAll();
  assetManager.reset();
  firstScene.reset();
  renderer.reset();
  if (window) {
    // The renderer is already gone, so the window is detached first: an event raised while it
    // closes must not reach the callbacks.
    GLFWwindow* handle = window->getHandle();
    glfwSetWindowUserPointer(handle, nullptr);
    glfwSetFramebufferSizeCallback(handle, nullptr);
    glfwSetKeyCallback(handle, nullptr);
    glfwSetCursorPosCallback(handle, nullptr);
    glfwSetMouseButtonCallback(handle, nullptr);
  }
  window.reset();
  input.reset();
}

void Engine::createDefaultGPUResources() { createDefaultPools(*renderer->descriptorManager); }

void Engine::start() {
  createDefaultGPUResources();
  init();
  while (!quit) {
    currentTime = glfwGetTime();
    deltaTime = currentTime - lastTime;
    window->pollEvents();
    // A close request does not cut the turn short: this frame is still updated and drawn.
    if (window->shouldClose()) quit = true;
    // Must follow pollEvents, whose callbacks queue the presses that fetch takes over for this
    // frame's update.
    input->fetch();
    scene->flush();
    update();

    Context frame = renderer->beginFrame();
    // Points at a local of this loop turn, so what render hands to systems holds good only until
    // the turn ends.
    context = &frame;
    renderer->beginShadowPass();
    draw(frame, SHADOW_PASS);
    renderer->endShadowPass();
    renderer->beginGeometryPass();
    draw(frame, GEOMETRY_PASS);
    renderer->endGeometryPass();
    renderer->endFrame();
    lastTime = currentTime;
  }
  context = nullptr;
  // The application's objects (systems, scenes and whatever GPU resources they hold) may
  // be released in cleanUp or by the application's destructor, both of which run before
  // this Engine's destructor: let the device finish the last frames first.
  renderer->waitIdle();
  cleanUp();
}

// Stores the bare pointer without taking ownership, so the system must outlive its use here. A
// second system under the same name replaces the first.
void Engine::addSystem(const std::string& name, ISystem* system) {
  system->engine = this;
  systems[name] = system;
}

ISystem* Engine::getSystem(const std::string& name) {
  // A miss leaves the map unchanged; operator[] would insert a null entry that removeFromSystems
  // and clearSystemCaches then dereference.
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
  // Zero stands for no average yet, so the first sample seeds it. Samples of 10 and then 20 give
  // 10, then 10 * 0.9 + 20 * 0.1 = 11.
  if (average == 0.0f) average = sample;
  average = static_cast<float>(static_cast<double>(average) * 0.9 + static_cast<double>(sample) * 0.1);
  ++count;
}

void Engine::execute(const std::string& name) {
  const auto t0 = std::chrono::system_clock::now();
  ISystem* system = getSystem(name);
  if (!system) return;
  system->execute(scene, static_cast<float>(deltaTime));
  const auto t1 = std::chrono::system_clock::now();
  const float sample =
      static_cast<float>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()) / 1000000.0f;
  SystemStatistics& stats = systemStatistics[name];
  recordSample(sample, stats.executeTime, stats.executeAverage, stats.executeCount);
}

// Every completed call is a sample of its own, so a system rendered in both passes adds two a
// frame and its average blends them.
void Engine::render(const std::string& name, RenderPassStage stage) {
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
  for (auto& entry : systems) entry.second->remove(obj);
}

void Engine::clearSystemCaches() {
  for (auto& entry : systems) entry.second->clear(scene);
}

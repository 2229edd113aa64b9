// Placeholder of the Vulkan renderer: the calls the engine core makes, with no behaviour.
#pragma once

#include <memory>
#include <string>

#include "engine/render/Context.h"

class Window;
class DescriptorManager;

struct RendererCreateInfo {
  Window* window;
  std::string applicationName;
  std::string engineName;
};

class Renderer {
 public:
  explicit Renderer(RendererCreateInfo info);
  ~Renderer();

  Context beginFrame() { return Context{}; }
  void beginShadowPass() {}
  void endShadowPass() {}
  void beginGeometryPass() {}
  void endGeometryPass() {}
  void endFrame() {}
  void waitIdle() {}

  bool framebufferResized = false;
  std::unique_ptr<DescriptorManager> descriptorManager;
};

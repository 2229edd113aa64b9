// The program's Window as the renderer's SurfaceSource: the window system's instance
// extensions, the surface and the framebuffer size are asked of the window, which alone
// talks to the window system. The window must outlive the source, and the source every
// renderer made from it. Main thread only.
#pragma once

#include <vector>

#include "engine/platform/Window.h"
#include "engine/render/SurfaceSource.h"

class WindowSurface final : public SurfaceSource {
 public:
  explicit WindowSurface(Window& window) : window(window) {}

  std::vector<const char*> requiredInstanceExtensions() const override { return window.requiredInstanceExtensions(); }
  VkSurfaceKHR createSurface(VkInstance instance) const override { return window.createSurface(instance); }
  FramebufferSize framebufferSize() const override {
    const WindowSize size = window.framebufferSize();
    return {size.width, size.height};
  }

 private:
  Window& window;
};

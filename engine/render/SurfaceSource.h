// What the renderer needs of the window it draws into, without knowing the window system:
// the instance extensions presentation needs, the presentation surface, and the drawable
// size in pixels. WindowSurface gives the program's Window this shape; tests and tools may
// hand the renderer another.
//
// The source must outlive every renderer made from it. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include <vulkan/vulkan_core.h>

struct FramebufferSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

class SurfaceSource {
 public:
  virtual ~SurfaceSource() = default;

  // The instance extensions the window system needs for presentation (may be empty).
  virtual std::vector<const char*> requiredInstanceExtensions() const = 0;
  // A new presentation surface on `instance`, owned by the caller; VK_NULL_HANDLE when the
  // window system cannot make one.
  virtual VkSurfaceKHR createSurface(VkInstance instance) const = 0;
  // The drawable area in pixels; 0 x 0 while the window is minimised.
  virtual FramebufferSize framebufferSize() const = 0;
};

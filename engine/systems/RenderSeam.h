// What the CPU-side systems need to know of the drawing surface.
//
// frameSize: the extent the geometry pass draws into, in pixels (Renderer::drawExtent: the
// swapchain's, or the one a pending rebuild will give it); (0, 0) without an engine or
// renderer, or while the surface has no area.
#pragma once

#include <cstdint>

class Engine;

struct FrameSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

FrameSize frameSize(Engine* engine);

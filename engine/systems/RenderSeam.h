// What the CPU-side systems need to know of the drawing surface.
//
// frameSize: the extent the geometry pass draws into, in pixels (the renderer's surface
// extent); (0, 0) without an engine or renderer.
#pragma once

#include <cstdint>

class Engine;

struct FrameSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

FrameSize frameSize(Engine* engine);

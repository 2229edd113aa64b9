// What the CPU-side systems need to know of the drawing surface, in one place.
//
// frameSize: the extent the geometry pass draws into, in pixels. The renderer is the one that
// knows its surface; until it reports its own size this is the window's framebuffer size
// (the window size times the device pixel ratio), which the swapchain follows.
#pragma once

#include <cstdint>

class Engine;

struct FrameSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

FrameSize frameSize(Engine* engine);

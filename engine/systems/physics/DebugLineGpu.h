// The GPU side of the physics system's debug lines: one vertex buffer per frame in flight,
// so that a frame's upload never touches the lines an earlier frame is still drawing, and a
// staging list that gathers every body's vertices (in list order) for one upload.
//
// `capacity` is the vertex count both buffers hold; when a frame has more vertices, both are
// replaced by buffers of exactly that many and the old ones go to deferred release
// (Renderer::releaseLater: freed once no frame in flight can read them).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/render/FrameLifetime.h"
#include "engine/systems/physics/BulletDebugDrawer.h"

struct BufferAccess;

struct DebugLineGpu {
  PerFrame<std::shared_ptr<BufferAccess const>> views;
  uint32_t capacity = 0;
  std::vector<DebugVertex> staging;
};

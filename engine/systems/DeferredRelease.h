// Deferred release of the GPU objects a system replaces or lets go of while earlier frames
// may still read them, on the renderer's frame lifetime (engine/render/FrameLifetime.h).
//
// The render backend frees nothing on its own while a frame may read it. A system that
// replaces a buffer or a descriptor set hands the old one here instead of dropping it:
// releaseBuffer queues the buffer's free with the renderer (Renderer::releaseLater), and a
// released set is handed out again by acquireSet only once no frame in flight can read it,
// that is when it is out of use by the renderer's frame count (`framesBegun`) at release and
// at the acquire.
//
// acquireSet returns a released set of the same pool and layout that is out of use, or a new
// one from the pool, so that a scene rebuilt again and again keeps reusing the same few sets
// instead of draining the shared pools. When this object goes (with its system), every set it
// allocated and every set released to it, in use or not, is given back to its pool once no
// frame in flight reads it (Renderer::releaseLater), so that a system made anew, as each test
// does, finds the pools as the one before it found them. The renderer that was last passed in
// must therefore outlive this object, as it outlives the systems of an Engine. Main thread
// only.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "engine/render/DescriptorManager.h"

class BufferManager;
class Renderer;

class DeferredRelease {
 public:
  DeferredRelease() = default;
  ~DeferredRelease();
  DeferredRelease(const DeferredRelease&) = delete;
  DeferredRelease& operator=(const DeferredRelease&) = delete;

  void releaseBuffer(Renderer& renderer, BufferManager* manager, uint32_t id);
  void releaseSet(Renderer& renderer, const DescriptorSetHandle& set, const std::string& pool,
                  const std::string& layout);
  DescriptorSetHandle acquireSet(Renderer& renderer, DescriptorManager& manager, const std::string& pool,
                                 const std::string& layout);

 private:
  struct ReleasedSet {
    DescriptorSetHandle set;
    std::string pool;
    std::string layout;
    uint64_t frame;
  };

  Renderer* renderer = nullptr;
  std::deque<ReleasedSet> sets;
  std::vector<DescriptorSetHandle> allocated;  // by acquireSet, in use or released
};

// Deferred release of the GPU objects a drawing system replaces while earlier frames may
// still read them.
//
// The render backend keeps two frames in flight and frees nothing on its own. A system that
// replaces a buffer or a descriptor set hands the old one here instead of dropping it:
// retired buffers are freed, and released sets are handed out again by acquireSet, only once
// every frame that could have used them has finished.
//
// The recycler counts frames by watching the renderer's frame-in-flight index at each of the
// owning system's draws (observe): every change of the index is at least one new frame, and
// the renderer waits for a slot's fence before that slot's next frame starts. An object given
// up at count c is therefore out of use once the count reaches c + 2. Frames the system is
// not drawn in, and a swapchain rebuild that restarts the index, only delay the release
// (a rebuild waits for the device to be idle anyway).
//
// acquireSet returns a released set of the same pool and layout that is out of use, or a new
// one from the pool, so that a scene rebuilt again and again keeps reusing the same few sets
// instead of draining the shared pools. Whatever is still waiting when the recycler goes is
// left to the render backend, which frees every buffer and set when it is destroyed.
// Main thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "engine/render/DescriptorManager.h"

class BufferManager;

class GpuRecycler {
 public:
  // Call at every draw of the owning system, with the renderer's frame-in-flight index.
  void observe(uint32_t frameIndex);

  void retireBuffer(BufferManager* manager, uint32_t id);
  void releaseSet(const DescriptorSetHandle& set, const std::string& pool, const std::string& layout);
  DescriptorSetHandle acquireSet(DescriptorManager& manager, const std::string& pool, const std::string& layout);

  uint64_t frames() const { return frameCount; }
  size_t waitingBuffers() const { return buffers.size(); }
  size_t releasedSets() const { return sets.size(); }

 private:
  struct RetiredBuffer {
    BufferManager* manager;
    uint32_t id;
    uint64_t frame;
  };
  struct ReleasedSet {
    DescriptorSetHandle set;
    std::string pool;
    std::string layout;
    uint64_t frame;
  };

  bool outOfUse(uint64_t frame) const { return frameCount >= frame + 2; }

  uint64_t frameCount = 0;
  uint32_t lastIndex = UINT32_MAX;
  std::deque<RetiredBuffer> buffers;
  std::deque<ReleasedSet> sets;
};

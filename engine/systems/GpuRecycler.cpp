/*
 * Counts frames from changes of the frame index and uses that count to delay freeing buffers and
 * reusing sets. Buffers are freed while observing; sets wait until an acquire finds a match.
 */
#include "engine/systems/GpuRecycler.h"

#include "engine/render/BufferManager.h"

void GpuRecycler::observe(uint32_t frameIndex) {
  if (frameIndex != lastIndex) {
    // The first index seen only sets the baseline: indices 0, 1, 0 give counts 0, 1, 2, so a
    // buffer retired at count 0 goes at the third.
    if (lastIndex != UINT32_MAX) ++frameCount;
    lastIndex = frameIndex;
  }
  while (!buffers.empty() && outOfUse(buffers.front().frame)) {
    buffers.front().manager->free(buffers.front().id);
    buffers.pop_front();
  }
}

void GpuRecycler::retireBuffer(BufferManager* manager, uint32_t id) {
  if (manager) buffers.push_back({manager, id, frameCount});
}

void GpuRecycler::releaseSet(const DescriptorSetHandle& set, const std::string& pool, const std::string& layout) {
  if (set.manager) sets.push_back({set, pool, layout, frameCount});
}

DescriptorSetHandle GpuRecycler::acquireSet(DescriptorManager& manager, const std::string& pool,
                                            const std::string& layout) {
  for (auto it = sets.begin(); it != sets.end(); ++it) {
    if (it->set.manager == &manager && it->pool == pool && it->layout == layout && outOfUse(it->frame)) {
      DescriptorSetHandle set = it->set;
      sets.erase(it);
      return set;
    }
  }
  return manager.allocate(pool, layout);
}

#include "engine/systems/DeferredRelease.h"

#include "engine/render/BufferManager.h"
#include "engine/render/Renderer.h"

void DeferredRelease::releaseBuffer(Renderer& renderer, BufferManager* manager, uint32_t id) {
  if (manager) renderer.releaseLater([manager, id] { manager->free(id); });
}

void DeferredRelease::releaseSet(const Renderer& renderer, const DescriptorSetHandle& set, const std::string& pool,
                                 const std::string& layout) {
  if (set.manager) sets.push_back({set, pool, layout, renderer.framesBegun});
}

DescriptorSetHandle DeferredRelease::acquireSet(const Renderer& renderer, DescriptorManager& manager,
                                                const std::string& pool, const std::string& layout) {
  for (auto it = sets.begin(); it != sets.end(); ++it) {
    if (it->set.manager == &manager && it->pool == pool && it->layout == layout &&
        outOfUse(it->frame, renderer.framesBegun)) {
      DescriptorSetHandle set = it->set;
      sets.erase(it);
      return set;
    }
  }
  return manager.allocate(pool, layout);
}

/*
 * Keeps replaced descriptor sets for reuse and passes replaced buffers straight to the renderer's
 * own release queue. A released set is stamped with the frame count, and a later acquire takes the
 * first match whose stamp is old enough. Sets allocated here stay on a second list, so that
 * destruction can return even those still in use.
 */
#include "engine/systems/DeferredRelease.h"

#include <algorithm>
#include <utility>

#include "engine/render/BufferManager.h"
#include "engine/render/Renderer.h"

DeferredRelease::~DeferredRelease() {
  // A set allocated here and since released is on both lists: allocated 4, 7 and released 7 gives
  // 4, 7, 7. Sorting makes the duplicates adjacent for std::unique, so 7 is freed once.
  std::vector<DescriptorSetHandle> held = std::move(allocated);
  for (const ReleasedSet& released : sets) held.push_back(released.set);
  if (held.empty() || !renderer) return;
  auto order = [](const DescriptorSetHandle& a, const DescriptorSetHandle& b) {
    return std::pair(a.manager, a.id) < std::pair(b.manager, b.id);
  };
  auto same = [](const DescriptorSetHandle& a, const DescriptorSetHandle& b) {
    return a.manager == b.manager && a.id == b.id;
  };
  std::sort(held.begin(), held.end(), order);
  held.erase(std::unique(held.begin(), held.end(), same), held.end());
  // The callback owns the list, because this object is gone when it runs.
  renderer->releaseLater([held = std::move(held)] {
    for (const DescriptorSetHandle& set : held) set.manager->free(set.id);
  });
}

void DeferredRelease::releaseBuffer(Renderer& renderer, BufferManager* manager, uint32_t id) {
  if (manager) renderer.releaseLater([manager, id] { manager->free(id); });
}

void DeferredRelease::releaseSet(Renderer& renderer, const DescriptorSetHandle& set, const std::string& pool,
                                 const std::string& layout) {
  if (!set.manager) return;
  this->renderer = &renderer;
  sets.push_back({set, pool, layout, renderer.framesBegun});
}

DescriptorSetHandle DeferredRelease::acquireSet(Renderer& renderer, DescriptorManager& manager, const std::string& pool,
                                                const std::string& layout) {
  this->renderer = &renderer;
  for (auto it = sets.begin(); it != sets.end(); ++it) {
    if (it->set.manager == &manager && it->pool == pool && it->layout == layout &&
        outOfUse(it->frame, renderer.framesBegun)) {
      DescriptorSetHandle set = it->set;
      sets.erase(it);
      return set;
    }
  }
  allocated.push_back(manager.allocate(pool, layout));
  return allocated.back();
}

/*
 * Swaps a caller's buffer and descriptor set for fresh ones holding new data. The two public
 * functions only choose the pool, layout, usage and record size; one shared routine does the work.
 * The caller's handles come in by reference and leave naming the replacements.
 */
#include "engine/systems/BufferSet.h"

#include <algorithm>
#include <string>

#include "engine/render/Renderer.h"
#include "engine/render/SharedSets.h"
#include "engine/systems/DeferredRelease.h"

namespace {

// What a kind of buffer and set is made of.
struct Kind {
  // Held by reference, so both must outlive the Kind, which is used only within a single call.
  const std::string& pool;
  const SharedLayout& layout;
  vk::BufferUsageFlagBits usage;
  uint32_t elementSize;
};

void replace(Renderer& renderer, DeferredRelease& deferred, const Kind& kind, const void* data, uint32_t count,
             DescriptorSetHandle& set, std::shared_ptr<BufferAccess const>& view) {
  BufferManager& buffers = *renderer.bufferManager;
  DescriptorManager& descriptors = *renderer.descriptorManager;
  // Must run before the reset below, since the view supplies the manager and id to free.
  if (view) deferred.releaseBuffer(renderer, view->manager, view->bufferId);
  deferred.releaseSet(renderer, set, kind.pool, kind.layout.name);
  view.reset();
  set = DescriptorSetHandle{};

  // Three lights take 3 * 64 = 192 bytes; an empty list still takes 64, zeroed below without
  // reading data, which may then be null.
  const uint32_t elements = std::max<uint32_t>(count, 1);
  const BufferHandle buffer = buffers.allocate(elements * kind.elementSize, kind.usage, false);
  view = buffer.access(elements, kind.elementSize, 0);
  if (count == 0) {
    const std::vector<uint8_t> zeros(kind.elementSize, 0);
    buffer.update(zeros.data(), kind.elementSize, 0);
  }
  set = deferred.acquireSet(renderer, descriptors, kind.pool, kind.layout.make(descriptors));
  // Needed even for a reused set, which still refers to the buffer it was last written with.
  set.write(view, 0);
  if (count > 0) buffer.update(data, count * kind.elementSize, 0);
}

}  // namespace

void replaceLightSet(Renderer& renderer, DeferredRelease& deferred, const std::vector<LightUniform>& lights,
                     DescriptorSetHandle& set, std::shared_ptr<BufferAccess const>& buffer) {
  const Kind kind{shared::storagePool(), shared::lightsLayout(), vk::BufferUsageFlagBits::eStorageBuffer,
                  sizeof(LightUniform)};
  replace(renderer, deferred, kind, lights.data(), static_cast<uint32_t>(lights.size()), set, buffer);
}

void replaceFogSet(Renderer& renderer, DeferredRelease& deferred, const FogUniform& fog, DescriptorSetHandle& set,
                   std::shared_ptr<BufferAccess const>& buffer) {
  const Kind kind{shared::uniformPool(), shared::fogLayout(), vk::BufferUsageFlagBits::eUniformBuffer,
                  sizeof(FogUniform)};
  replace(renderer, deferred, kind, &fog, 1, set, buffer);
}

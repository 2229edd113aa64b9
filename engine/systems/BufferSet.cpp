#include "engine/systems/BufferSet.h"

#include <algorithm>
#include <vector>

#include "engine/render/Renderer.h"
#include "engine/systems/Components.h"
#include "engine/systems/GpuRecycler.h"
#include "engine/systems/mesh/Uniforms.h"

BufferSet::BufferSet(const std::string& pool, const SharedLayout& layout, vk::BufferUsageFlagBits usage,
                     uint32_t elementSize)
    : pool(&pool), layout(&layout), usage(usage), elementSize(elementSize) {}

void BufferSet::replace(Renderer& renderer, GpuRecycler& recycler, const void* data, uint32_t count) {
  BufferManager& buffers = *renderer.bufferManager;
  DescriptorManager& descriptors = *renderer.descriptorManager;
  if (view) recycler.retireBuffer(renderer, view->manager, view->bufferId);
  recycler.releaseSet(renderer, descriptorSet, *pool, layout->name);
  view.reset();
  descriptorSet = DescriptorSetHandle{};

  const uint32_t elements = std::max<uint32_t>(count, 1);
  const BufferHandle buffer = buffers.allocate(elements * elementSize, usage, false);
  view = buffer.access(elements, elementSize, 0);
  if (count == 0) {
    const std::vector<uint8_t> zeros(elementSize, 0);
    buffer.update(zeros.data(), elementSize, 0);
  }
  descriptorSet = recycler.acquireSet(renderer, descriptors, *pool, layout->make(descriptors));
  descriptorSet.write(view, 0);
  if (count > 0) buffer.update(data, count * elementSize, 0);
}

BufferSet lightListSet() {
  return BufferSet(shared::storagePool(), shared::lightsLayout(), vk::BufferUsageFlagBits::eStorageBuffer,
                   sizeof(LightUniform));
}

BufferSet fogSet() {
  return BufferSet(shared::uniformPool(), shared::fogLayout(), vk::BufferUsageFlagBits::eUniformBuffer,
                   sizeof(FogUniform));
}

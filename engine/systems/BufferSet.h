// A buffer together with the one descriptor set that views it (binding 0), replaced as a
// whole whenever its contents change, as the light list and fog state of the drawing systems
// are.
//
// replace gives the current buffer and set (if any) to the owning system's GpuRecycler, so
// they are freed or reused only once no frame in flight reads them, then makes a buffer (with
// the renderer's buffer manager) of
// max(count, 1) elements of `elementSize` bytes with `usage`, takes a set of `pool` and
// `layout` from the recycler, writes the whole buffer into it and uploads the `count`
// elements at `data`. A buffer cannot be empty: with count 0 it holds one all-zero element.
// The pool must exist before the first replace; the layout, one of the shared layouts, is made
// where absent. Until then the buffer is null and the set has no manager.
//
// lightListSet and fogSet are the two kinds the mesh and terrain systems each keep: the light
// list (a storage buffer of LightUniform, "pool:single:storage", "layout:lights") and the fog
// state (one FogUniform in a uniform buffer, "pool:single:uniform", "layout:fog"); pools and
// layouts are the shared ones of engine/render/SharedSets.h. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/render/BufferManager.h"
#include "engine/render/DescriptorManager.h"
#include "engine/render/SharedSets.h"

class GpuRecycler;
class Renderer;

class BufferSet {
 public:
  BufferSet(const std::string& pool, const SharedLayout& layout, vk::BufferUsageFlagBits usage, uint32_t elementSize);

  void replace(Renderer& renderer, GpuRecycler& recycler, const void* data, uint32_t count);

  bool empty() const { return !view; }
  const DescriptorSetHandle& set() const { return descriptorSet; }
  const std::shared_ptr<BufferAccess const>& buffer() const { return view; }

 private:
  const std::string* pool;
  const SharedLayout* layout;
  vk::BufferUsageFlagBits usage;
  uint32_t elementSize;
  DescriptorSetHandle descriptorSet;
  std::shared_ptr<BufferAccess const> view;
};

BufferSet lightListSet();
BufferSet fogSet();

/*
 * Makes descriptor pools and set layouts under names, allocates sets from them and writes buffers
 * and images into those sets. A pool and a layout must exist before allocate, and allocate gives
 * the ids that writes and free take; an id is the set's index in `sets`. Each pool carries a
 * running count of sets and descriptors given, which allocate checks and raises and free lowers.
 * Each write updates the device and also records what the binding now holds, which is how Context
 * learns what a shadow draw reads through its sets.
 */
#include "engine/render/DescriptorManager.h"

#include <algorithm>
#include <stdexcept>

#include "engine/render/ImageManager.h"
#include "engine/render/SharedSets.h"

namespace {

// Adds `count` descriptors of `type` to a list of counts per type.
void addCount(std::vector<vk::DescriptorPoolSize>& counts, vk::DescriptorType type, uint32_t count) {
  for (vk::DescriptorPoolSize& known : counts) {
    if (known.type == type) {
      known.descriptorCount += count;
      return;
    }
  }
  counts.emplace_back(type, count);
}

// The count of `type` in a list of counts per type (0 when absent).
uint32_t countOf(const std::vector<vk::DescriptorPoolSize>& counts, vk::DescriptorType type) {
  for (const vk::DescriptorPoolSize& known : counts) {
    if (known.type == type) return known.descriptorCount;
  }
  // A type the pool was made without thus has capacity 0, and shortfall refuses the first
  // descriptor of it.
  return 0;
}

// Why the pool cannot give `sets` more sets taking `wanted`, or empty when it can.
std::string shortfall(const std::string& name, const DescriptorPool& pool, uint32_t sets,
                      const std::vector<vk::DescriptorPoolSize>& wanted) {
  // Widened to 64 bits so that the sum cannot wrap round to a small number. With 30 of 32 sets
  // given, 2 more pass and 3 are refused.
  if (uint64_t{pool.sets} + sets > pool.maxSets) {
    return "Descriptor pool \"" + name + "\" is out of sets: " + std::to_string(pool.sets) + " of " +
           std::to_string(pool.maxSets) + " given, " + std::to_string(sets) + " more asked";
  }
  for (const vk::DescriptorPoolSize& want : wanted) {
    const uint32_t given = countOf(pool.given, want.type);
    const uint32_t capacity = countOf(pool.poolSizes, want.type);
    // Checked per type: with 48 of 50 uniform buffers given, a request for 3 comes to 51 and
    // fails, however many sets are left.
    if (uint64_t{given} + want.descriptorCount > capacity) {
      return "Descriptor pool \"" + name + "\" is out of " + vk::to_string(want.type) +
             " descriptors: " + std::to_string(given) + " of " + std::to_string(capacity) + " given, " +
             std::to_string(want.descriptorCount) + " more asked";
    }
  }
  return {};
}

}  // namespace

// A handle is just the manager's address and an id, so it is of use only while the manager lives
// and the set has not been freed.
void DescriptorSetHandle::write(std::shared_ptr<BufferAccess const> view, uint32_t binding) const {
  manager->write(std::move(view), id, binding);
}

void DescriptorSetHandle::write(std::vector<std::shared_ptr<BufferAccess const>> views, uint32_t firstBinding) const {
  manager->write(std::move(views), id, firstBinding);
}

void DescriptorSetHandle::writeImage(uint32_t imageId, const std::string& samplerName, uint32_t binding) const {
  manager->writeImage(imageId, samplerName, id, binding);
}

DescriptorManager::DescriptorManager(vk::raii::Device* device, BufferManager* bufferManager,
                                     ImageManager* imageManager)
    : device(device), bufferManager(bufferManager), imageManager(imageManager) {}

DescriptorManager::~DescriptorManager() {
  // Sets go before pools because each one, on destruction, frees itself into the pool it came
  // from, which must still exist.
  sets.clear();
  layouts.clear();
  pools.clear();
}

void DescriptorManager::pool(const std::string& name, uint32_t maxSets,
                             std::vector<vk::DescriptorPoolSize> poolSizes) {
  auto it = pools.find(name);
  // A pool may be replaced under its name only while none of its sets are out: they would lose
  // their memory with the old pool, and free would lower the counts of the new one.
  if (it != pools.end() && it->second.sets != 0) throw std::logic_error("Descriptor pool in use");
  // The flag lets sets be freed one by one; without it Vulkan allows only a reset of the whole
  // pool, and neither free nor the destruction of a single set would be valid.
  vk::DescriptorPoolCreateInfo info(vk::DescriptorPoolCreateFlagBits::eFreeDescriptorSet, maxSets, poolSizes);
  vk::raii::DescriptorPool created(*device, info);
  // A type named twice holds both counts.
  std::vector<vk::DescriptorPoolSize> capacity;
  // Merged so that countOf, which stops at the first match, sees the full capacity: entries of 10
  // and 5 uniform buffers become one of 15.
  for (const vk::DescriptorPoolSize& size : poolSizes) addCount(capacity, size.type, size.descriptorCount);
  DescriptorPool fresh{std::move(created), maxSets, std::move(capacity), 0, {}, 0};
  if (it == pools.end()) {
    pools.emplace(name, std::move(fresh));
  } else {
    // Swapping inside the map entry keeps its address. The new pool was created beforehand, so a
    // failure there leaves the old one untouched.
    std::swap(it->second, fresh);  // the old pool goes with `fresh`
  }
}

void DescriptorManager::storeLayout(const std::string& name, vk::raii::DescriptorSetLayout&& created,
                                    const std::vector<vk::DescriptorSetLayoutBinding>& bindings) {
  std::vector<vk::DescriptorPoolSize> descriptors;
  for (const vk::DescriptorSetLayoutBinding& binding : bindings) {
    // Bindings declared with a count of 0 take nothing from a pool and are left out of the sum.
    if (binding.descriptorCount > 0) addCount(descriptors, binding.descriptorType, binding.descriptorCount);
  }
  auto it = layouts.find(name);
  // One counter serves all names, so a layout stored again gets a number no earlier one had, even
  // if the driver reuses the old handle.
  const uint64_t serial = ++layoutsStored;
  if (it == layouts.end()) {
    layouts.emplace(name, DescriptorSetLayout{std::move(created), serial, std::move(descriptors)});
  } else {
    // The replaced layout ends up in `created` and is destroyed by the caller. Vulkan forbids
    // updating a set whose layout is gone, so sets made from the old one must be allocated anew
    // before they are written again.
    std::swap(it->second.layout, created);
    it->second.serial = serial;
    it->second.descriptors = std::move(descriptors);
  }
}

void DescriptorManager::layout(const std::string& name, std::vector<vk::DescriptorSetLayoutBinding> bindings) {
  vk::DescriptorSetLayoutCreateInfo info({}, bindings);
  storeLayout(name, vk::raii::DescriptorSetLayout(*device, info), bindings);
}

void DescriptorManager::layout(const std::string& name, std::vector<vk::DescriptorSetLayoutBinding> bindings,
                               vk::DescriptorSetLayoutBindingFlagsCreateInfo bindingFlags) {
  // Cuts off whatever the caller had chained behind the flags; only this structure reaches the
  // driver. It is a by-value parameter, so its address below stays valid through the creation
  // call.
  bindingFlags.pNext = nullptr;
  vk::DescriptorSetLayoutCreateInfo info({}, bindings);
  info.pNext = &bindingFlags;
  storeLayout(name, vk::raii::DescriptorSetLayout(*device, info), bindings);
}

bool DescriptorManager::hasPool(const std::string& name) const { return pools.count(name) != 0; }

bool DescriptorManager::hasLayout(const std::string& name) const { return layouts.count(name) != 0; }

DescriptorSetLayout& DescriptorManager::getLayout(const std::string& name) { return layouts.at(name); }

// Tells two failures apart, an id never given (thrown by at) and one since freed, both as
// std::out_of_range. The reference points into a vector that allocate may move, so do not hold it
// across an allocation.
DescriptorSetState& DescriptorManager::getSet(uint32_t id) {
  DescriptorSetState& state = sets.at(id);
  if (!*state.set) throw std::out_of_range("Descriptor set " + std::to_string(id) + " was freed");
  return state;
}

// Gives one handle per layout name, in the same order, or throws with the pool's counts unchanged
// when a name is unknown or the pool is short.
std::vector<DescriptorSetHandle> DescriptorManager::allocate(const std::string& poolName,
                                                             std::vector<std::string> layoutNames) {
  std::vector<vk::DescriptorSetLayout> handles;
  handles.reserve(layoutNames.size());
  std::vector<const DescriptorSetLayout*> chosen;
  chosen.reserve(layoutNames.size());
  for (const std::string& name : layoutNames) {
    chosen.push_back(&layouts.at(name));
    handles.push_back(*chosen.back()->layout);
  }
  DescriptorPool& pool = pools.at(poolName);
  // Placed after the lookup, so an unknown pool name throws even for an empty request; Vulkan
  // itself does not accept an allocation of zero sets.
  if (layoutNames.empty()) return {};

  std::vector<vk::DescriptorPoolSize> wanted;
  for (const DescriptorSetLayout* layout : chosen) {
    // Summed over the whole request, so that several sets which would each fit alone are refused
    // when they do not fit together.
    for (const vk::DescriptorPoolSize& size : layout->descriptors) addCount(wanted, size.type, size.descriptorCount);
  }
  const uint32_t count = static_cast<uint32_t>(layoutNames.size());
  // Drivers differ in whether they give more than a pool was sized for. Counting here makes every
  // device refuse at the same point, with the exception type vulkan.hpp itself uses for an
  // exhausted pool.
  if (const std::string refusal = shortfall(poolName, pool, count, wanted); !refusal.empty()) {
    throw vk::OutOfPoolMemoryError(refusal);
  }

  vk::DescriptorSetAllocateInfo info(*pool.pool, handles);
  std::vector<vk::raii::DescriptorSet> allocated = device->allocateDescriptorSets(info);
  // Both reserves come before the counts are raised: if one throws, `allocated` hands its sets
  // back to the pool and the counts are still right.
  sets.reserve(sets.size() + allocated.size());
  std::vector<DescriptorSetHandle> result;
  result.reserve(allocated.size());
  pool.sets += count;
  pool.peakSets = std::max(pool.peakSets, pool.sets);
  for (const vk::DescriptorPoolSize& size : wanted) {
    addCount(pool.given, size.type, size.descriptorCount);
  }
  for (size_t i = 0; i < allocated.size(); ++i) {
    // The set keeps its own copy of the descriptor counts and its pool's address, so free returns
    // exactly what was taken even if the layout's name has been given a new layout since.
    sets.push_back(DescriptorSetState{std::move(allocated[i]), layoutNames[i], {}, &pool, chosen[i]->descriptors});
    result.push_back(DescriptorSetHandle{this, static_cast<uint32_t>(sets.size() - 1)});
  }
  return result;
}

void DescriptorManager::free(uint32_t id) {
  // An unknown or already freed id does nothing, so freeing twice cannot lower the counts twice.
  if (id >= sets.size() || !*sets[id].set) return;
  DescriptorSetState& state = sets[id];
  // Gives the set back to its Vulkan pool at once, so no command buffer still pending may use it.
  // The emptied entry stays in `sets`, which keeps all other ids valid.
  state.set.clear();
  state.contents.clear();
  state.pool->sets -= 1;
  for (const vk::DescriptorPoolSize& size : state.descriptors) {
    for (vk::DescriptorPoolSize& given : state.pool->given) {
      // A set with 2 uniform buffers brings a given count of 12 down to 10; peakSets is left as
      // the high mark.
      if (given.type == size.type) given.descriptorCount -= size.descriptorCount;
    }
  }
  state.descriptors.clear();
}

DescriptorSetHandle DescriptorManager::allocate(const std::string& poolName, std::string layoutName) {
  return allocate(poolName, std::vector<std::string>{std::move(layoutName)}).at(0);
}

// Keeps one entry per binding, the latest write winning, so a rewritten binding does not leave its
// old buffer among the reads.
void DescriptorManager::recordContent(uint32_t setId, SetBindingContent content) {
  std::vector<SetBindingContent>& contents = getSet(setId).contents;
  for (SetBindingContent& known : contents) {
    if (known.binding == content.binding) {
      known = content;
      return;
    }
  }
  contents.push_back(content);
}

// Raw infos carry handles but no ids, so their bindings are marked Opaque; the writes that know an
// id overwrite the mark afterwards.
void DescriptorManager::recordInfos(uint32_t setId, size_t count, uint32_t firstBinding) {
  for (size_t i = 0; i < count; ++i) {
    recordContent(setId,
                  SetBindingContent{firstBinding + static_cast<uint32_t>(i), SetBindingContent::Kind::Opaque, 0, 0, 0});
  }
}

void DescriptorManager::write(uint32_t setId, std::vector<vk::DescriptorBufferInfo> infos, uint32_t firstBinding,
                              vk::DescriptorType type) {
  // Looked up first, so a freed or unknown set throws before anything is recorded or written.
  const vk::DescriptorSet set = *getSet(setId).set;
  recordInfos(setId, infos.size(), firstBinding);
  std::vector<vk::WriteDescriptorSet> writes;
  writes.reserve(infos.size());
  for (size_t i = 0; i < infos.size(); ++i) {
    // Each info goes to a binding of its own, not to an element of an array: 3 infos from binding
    // 2 fill bindings 2, 3 and 4. The write points into `infos`, which must not change before the
    // update below.
    writes.emplace_back(set, firstBinding + static_cast<uint32_t>(i), 0, 1, type, nullptr, &infos[i]);
  }
  if (!writes.empty()) device->updateDescriptorSets(writes, nullptr);
  writeCount += writes.size();
}

void DescriptorManager::write(uint32_t setId, std::vector<vk::DescriptorImageInfo> infos, uint32_t firstBinding,
                              vk::DescriptorType type) {
  const vk::DescriptorSet set = *getSet(setId).set;
  recordInfos(setId, infos.size(), firstBinding);
  std::vector<vk::WriteDescriptorSet> writes;
  writes.reserve(infos.size());
  for (size_t i = 0; i < infos.size(); ++i) {
    writes.emplace_back(set, firstBinding + static_cast<uint32_t>(i), 0, 1, type, &infos[i]);
  }
  if (!writes.empty()) device->updateDescriptorSets(writes, nullptr);
  writeCount += writes.size();
}

void DescriptorManager::write(std::vector<std::shared_ptr<BufferAccess const>> views, uint32_t setId,
                              uint32_t firstBinding) {
  std::vector<vk::DescriptorBufferInfo> infos;
  infos.reserve(views.size());
  vk::DescriptorType type = vk::DescriptorType::eUniformBuffer;
  for (const auto& view : views) {
    const BufferState& state = bufferManager->getBuffer(view->bufferId);
    infos.emplace_back(*state.buffer, view->offset, view->count * view->elementSize);
    // The type is chosen once for the whole call: one buffer with storage usage makes every
    // binding in it a storage buffer, so uniform and storage views belong in separate calls.
    if (state.usage & vk::BufferUsageFlagBits::eStorageBuffer) type = vk::DescriptorType::eStorageBuffer;
  }
  write(setId, std::move(infos), firstBinding, type);
  // Must follow the raw write, which marks these bindings Opaque; in the other order the marks
  // would hide the buffer ranges from the shadow notes.
  for (size_t i = 0; i < views.size(); ++i) {
    const BufferAccess& view = *views[i];
    recordContent(setId, SetBindingContent{firstBinding + static_cast<uint32_t>(i), SetBindingContent::Kind::Buffer,
                                           view.bufferId, view.offset, view.count * view.elementSize});
  }
}

void DescriptorManager::write(std::shared_ptr<BufferAccess const> view, uint32_t setId, uint32_t binding) {
  write(std::vector<std::shared_ptr<BufferAccess const>>{std::move(view)}, setId, binding);
}

void DescriptorManager::writeImage(uint32_t imageId, const std::string& samplerName, uint32_t setId,
                                   uint32_t binding) {
  const Sampler& sampler = imageManager->getSampler(samplerName);
  const ImageView& view = imageManager->getImageView(imageId, 0);
  // The image has to be in the shader-read-only layout by the time a draw samples it; writing the
  // descriptor does not change its layout.
  write(setId, std::vector<vk::DescriptorImageInfo>{{*sampler.sampler, *view.view, vk::ImageLayout::eShaderReadOnlyOptimal}},
        binding, vk::DescriptorType::eCombinedImageSampler);
  recordContent(setId, SetBindingContent{binding, SetBindingContent::Kind::Image, imageId, 0, 0});
}

void createDefaultPools(DescriptorManager& descriptors) {
  struct PoolSpec {
    const std::string& name;
    uint32_t maxSets;
    std::vector<vk::DescriptorPoolSize> sizes;
  };
  using T = vk::DescriptorType;
  // Descriptor numbers are for the whole pool, not per set: the first pool allows 512 sets but
  // holds 50 uniform buffers, so sets of one buffer each run out after 50.
  const PoolSpec pools[] = {
      {shared::uniformPool(), 512, {{T::eUniformBuffer, 50}}},
      {shared::storagePool(), 512, {{T::eStorageBuffer, 50}, {T::eStorageBufferDynamic, 50}}},
      {shared::imagePool(), 512, {{T::eCombinedImageSampler, 200}}},
      {shared::defaultPool(), 32, {{T::eUniformBuffer, 10}, {T::eStorageBuffer, 10}, {T::eCombinedImageSampler, 10}}},
  };
  for (const PoolSpec& pool : pools) {
    // A pool already made under one of these names keeps its own sizes, and calling this again
    // does not hit the in-use error.
    if (!descriptors.hasPool(pool.name)) descriptors.pool(pool.name, pool.maxSets, pool.sizes);
  }
}

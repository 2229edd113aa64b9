#include "engine/render/DescriptorManager.h"

#include <stdexcept>

#include "engine/render/ImageManager.h"
#include "engine/render/SharedSets.h"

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
  sets.clear();
  layouts.clear();
  pools.clear();
}

void DescriptorManager::pool(const std::string& name, uint32_t maxSets,
                             std::vector<vk::DescriptorPoolSize> poolSizes) {
  auto it = pools.find(name);
  if (it != pools.end() && setsFromPool[name] != 0) throw std::logic_error("Descriptor pool in use");
  vk::DescriptorPoolCreateInfo info(vk::DescriptorPoolCreateFlagBits::eFreeDescriptorSet, maxSets, poolSizes);
  vk::raii::DescriptorPool created(*device, info);
  if (it == pools.end()) {
    pools.emplace(name, DescriptorPool{std::move(created), maxSets, std::move(poolSizes)});
  } else {
    std::swap(it->second.pool, created);
    it->second.maxSets = maxSets;
    it->second.poolSizes = std::move(poolSizes);
  }
}

void DescriptorManager::storeLayout(const std::string& name, vk::raii::DescriptorSetLayout&& created) {
  auto it = layouts.find(name);
  const uint64_t serial = ++layoutsStored;
  if (it == layouts.end()) {
    layouts.emplace(name, DescriptorSetLayout{std::move(created), serial});
  } else {
    std::swap(it->second.layout, created);
    it->second.serial = serial;
  }
}

void DescriptorManager::layout(const std::string& name, std::vector<vk::DescriptorSetLayoutBinding> bindings) {
  vk::DescriptorSetLayoutCreateInfo info({}, bindings);
  storeLayout(name, vk::raii::DescriptorSetLayout(*device, info));
}

void DescriptorManager::layout(const std::string& name, std::vector<vk::DescriptorSetLayoutBinding> bindings,
                               vk::DescriptorSetLayoutBindingFlagsCreateInfo bindingFlags) {
  bindingFlags.pNext = nullptr;
  vk::DescriptorSetLayoutCreateInfo info({}, bindings);
  info.pNext = &bindingFlags;
  storeLayout(name, vk::raii::DescriptorSetLayout(*device, info));
}

bool DescriptorManager::hasPool(const std::string& name) const { return pools.count(name) != 0; }

bool DescriptorManager::hasLayout(const std::string& name) const { return layouts.count(name) != 0; }

DescriptorSetLayout& DescriptorManager::getLayout(const std::string& name) { return layouts.at(name); }

DescriptorSetState& DescriptorManager::getSet(uint32_t id) { return sets.at(id); }

std::vector<DescriptorSetHandle> DescriptorManager::allocate(const std::string& poolName,
                                                             std::vector<std::string> layoutNames) {
  std::vector<vk::DescriptorSetLayout> handles;
  handles.reserve(layoutNames.size());
  for (const std::string& name : layoutNames) handles.push_back(*layouts.at(name).layout);
  DescriptorPool& pool = pools.at(poolName);
  if (layoutNames.empty()) return {};

  vk::DescriptorSetAllocateInfo info(*pool.pool, handles);
  std::vector<vk::raii::DescriptorSet> allocated = device->allocateDescriptorSets(info);
  sets.reserve(sets.size() + allocated.size());
  std::vector<DescriptorSetHandle> result;
  result.reserve(allocated.size());
  setsFromPool[poolName] += static_cast<uint32_t>(allocated.size());
  for (size_t i = 0; i < allocated.size(); ++i) {
    sets.push_back(DescriptorSetState{std::move(allocated[i]), layoutNames[i], {}});
    result.push_back(DescriptorSetHandle{this, static_cast<uint32_t>(sets.size() - 1)});
  }
  return result;
}

DescriptorSetHandle DescriptorManager::allocate(const std::string& poolName, std::string layoutName) {
  return allocate(poolName, std::vector<std::string>{std::move(layoutName)}).at(0);
}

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

void DescriptorManager::recordInfos(uint32_t setId, size_t count, uint32_t firstBinding) {
  for (size_t i = 0; i < count; ++i) {
    recordContent(setId,
                  SetBindingContent{firstBinding + static_cast<uint32_t>(i), SetBindingContent::Kind::Opaque, 0, 0, 0});
  }
}

void DescriptorManager::write(uint32_t setId, std::vector<vk::DescriptorBufferInfo> infos, uint32_t firstBinding,
                              vk::DescriptorType type) {
  const vk::DescriptorSet set = *getSet(setId).set;
  recordInfos(setId, infos.size(), firstBinding);
  std::vector<vk::WriteDescriptorSet> writes;
  writes.reserve(infos.size());
  for (size_t i = 0; i < infos.size(); ++i) {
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
    if (state.usage & vk::BufferUsageFlagBits::eStorageBuffer) type = vk::DescriptorType::eStorageBuffer;
  }
  write(setId, std::move(infos), firstBinding, type);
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
  const PoolSpec pools[] = {
      {shared::uniformPool(), 512, {{T::eUniformBuffer, 50}}},
      {shared::storagePool(), 512, {{T::eStorageBuffer, 50}, {T::eStorageBufferDynamic, 50}}},
      {shared::imagePool(), 512, {{T::eCombinedImageSampler, 200}}},
      {shared::defaultPool(), 32, {{T::eUniformBuffer, 10}, {T::eStorageBuffer, 10}, {T::eCombinedImageSampler, 10}}},
  };
  for (const PoolSpec& pool : pools) {
    if (!descriptors.hasPool(pool.name)) descriptors.pool(pool.name, pool.maxSets, pool.sizes);
  }
}

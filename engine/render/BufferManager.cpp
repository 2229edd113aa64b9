#include "engine/render/BufferManager.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/render/ContentHash.h"
#include "engine/render/RenderDecisions.h"

void BufferHandle::update(const void* data, uint32_t size, uint32_t offset) const {
  manager->update(id, data, size, offset);
}

std::shared_ptr<BufferAccess const> BufferHandle::access(uint32_t count, uint32_t elementSize,
                                                         uint32_t offset) const {
  return manager->access(id, count, elementSize, offset);
}

BufferManager::BufferManager(vk::raii::Device* device, const vk::PhysicalDeviceMemoryProperties& memoryProperties)
    : device(device), memoryProperties(memoryProperties) {}

BufferManager::~BufferManager() {
  views.clear();
  // Each record frees its memory before its buffer is destroyed, in id order.
  for (BufferState& state : buffers) {
    if (state.mapping) state.memory.unmapMemory();
    state.memory.clear();
    state.buffer.clear();
  }
}

BufferHandle BufferManager::allocate(uint32_t size, vk::Flags<vk::BufferUsageFlagBits> usage, bool keepMapped) {
  vk::BufferCreateInfo info({}, size, usage, vk::SharingMode::eExclusive);
  vk::raii::Buffer buffer(*device, info);
  const vk::MemoryRequirements requirements = buffer.getMemoryRequirements();
  const uint32_t type =
      findMemoryType(memoryProperties, requirements.memoryTypeBits,
                     vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent);
  vk::raii::DeviceMemory memory(*device, vk::MemoryAllocateInfo(requirements.size, type));
  buffer.bindMemory(*memory, 0);

  BufferState state;
  state.buffer = std::move(buffer);
  state.memory = std::move(memory);
  state.size = size;
  state.usage = usage;
  state.keepMapped = keepMapped;
  buffers.push_back(std::move(state));
  return BufferHandle{static_cast<uint32_t>(buffers.size() - 1), this};
}

void BufferManager::update(uint32_t id, const void* data, uint32_t size, uint32_t offset) {
  BufferState& state = buffers.at(id);
  if (static_cast<uint64_t>(offset) + size > state.size) throw std::runtime_error("Buffer update out of bounds");
  if (size == 0) return;
  if (!state.mapping) state.mapping = state.memory.mapMemory(0, state.size);
  std::memcpy(static_cast<char*>(state.mapping) + offset, data, size);
  if (id < contents.size()) {
    Contents& known = contents[id];
    if (!known.copy.empty()) {
      std::memcpy(known.copy.data() + offset, data, size);
    } else if (!known.hashed.empty()) {
      // Hashed and written again: rewritten often, so its hashes read a copy from now on.
      const auto* mapped = static_cast<const unsigned char*>(state.mapping);
      known.copy.assign(mapped, mapped + state.size);
    }
    known.hashed.clear();
  }
  if (!state.keepMapped) {
    state.memory.unmapMemory();
    state.mapping = nullptr;
  }
}

std::shared_ptr<BufferAccess const> BufferManager::access(uint32_t id, uint32_t count, uint32_t elementSize,
                                                          uint32_t offset) {
  const BufferState& state = buffers.at(id);
  if (static_cast<uint64_t>(offset) + static_cast<uint64_t>(count) * elementSize > state.size) {
    throw std::runtime_error("Buffer view out of bounds");
  }
  auto view = std::make_shared<BufferAccess const>(BufferAccess{id, count, elementSize, offset, this});
  views.push_back(view);
  return view;
}

const BufferState& BufferManager::getBuffer(uint32_t id) const { return buffers.at(id); }

void BufferManager::contentHashes(const std::vector<BufferRange>& ranges, std::vector<uint64_t>& hashes) {
  hashes.resize(ranges.size());
  ++hashCalls;
  std::vector<uint32_t> mappedHere;
  for (size_t i = 0; i < ranges.size(); ++i) {
    hashes[i] = hashRange(ranges[i].bufferId, ranges[i].offset, ranges[i].size, mappedHere);
  }
  for (uint32_t id : mappedHere) {
    buffers[id].memory.unmapMemory();
    buffers[id].mapping = nullptr;
  }
}

uint64_t BufferManager::hashRange(uint32_t id, uint32_t offset, uint32_t size, std::vector<uint32_t>& mappedHere) {
  if (id >= buffers.size() || buffers[id].size == 0) return contentHash(nullptr, 0);
  BufferState& state = buffers[id];
  const uint32_t first = std::min(offset, state.size);
  const uint32_t length = std::min(size, state.size - first);
  if (contents.size() < buffers.size()) contents.resize(buffers.size());
  Contents& record = contents[id];
  std::unordered_map<uint64_t, HashedRange>& known = record.hashed;
  const uint64_t key = uint64_t{first} << 32 | length;
  if (const auto at = known.find(key); at != known.end()) {
    at->second.asked = hashCalls;
    return at->second.hash;
  }
  const unsigned char* bytes = record.copy.data();
  if (record.copy.empty()) {
    if (!state.mapping) {
      state.mapping = state.memory.mapMemory(0, state.size);
      mappedHere.push_back(id);
    }
    bytes = static_cast<const unsigned char*>(state.mapping);
  }
  const uint64_t hash = contentHash(bytes + first, length);
  ++hashCount;
  if (known.size() >= kMaxHashedRanges) forgetOlderHalf(known);
  known.emplace(key, HashedRange{hash, hashCalls});
  return hash;
}

void BufferManager::forgetOlderHalf(std::unordered_map<uint64_t, HashedRange>& known) {
  // The half of the ranges asked least recently leave (ties broken either way), so that the
  // next half of the table fills before this runs again.
  std::vector<std::pair<uint64_t, uint64_t>> byAsked;  // asked, key
  byAsked.reserve(known.size());
  for (const auto& [key, range] : known) byAsked.emplace_back(range.asked, key);
  const auto middle = byAsked.begin() + static_cast<std::ptrdiff_t>(byAsked.size() / 2);
  std::nth_element(byAsked.begin(), middle, byAsked.end());
  for (auto it = byAsked.begin(); it != middle; ++it) known.erase(it->second);
}

void BufferManager::free(uint32_t id) {
  if (id >= buffers.size()) return;
  BufferState& state = buffers[id];
  if (state.mapping) state.memory.unmapMemory();
  state.memory.clear();
  state.buffer.clear();
  state = BufferState{};
  if (id < contents.size()) contents[id] = Contents{};
}

/*
 * Creates, writes, hashes and frees GPU buffers, all looked up by id in one table of records. A
 * write goes through the buffer's mapping, drops the hashes known for that buffer and keeps its
 * CPU copy, if any, in step. Hashing looks in the record's table first, then reads the CPU copy,
 * and maps device memory only when there is neither. Update, access and getBuffer reject an id
 * that was never handed out but treat a freed one as a buffer of size 0, while hashing and freeing
 * tolerate both.
 */
#include "engine/render/BufferManager.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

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

const BufferState BufferManager::kFreed{};

BufferManager::~BufferManager() {
  // The views go first; then each record frees its memory before its buffer is destroyed,
  // in id order.
  for (auto& [id, record] : records) record.views.clear();
  // The map iterates in no defined order, so the ids are sorted to make the order of destruction
  // repeatable.
  std::vector<uint32_t> ids;
  ids.reserve(records.size());
  for (const auto& [id, record] : records) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  for (uint32_t id : ids) {
    BufferState& state = records.at(id).state;
    if (state.mapping) state.memory.unmapMemory();
    state.memory.clear();
    state.buffer.clear();
  }
}

BufferManager::Record* BufferManager::find(uint32_t id) {
  return const_cast<Record*>(static_cast<const BufferManager*>(this)->find(id));
}

const BufferManager::Record* BufferManager::find(uint32_t id) const {
  auto it = records.find(id);
  if (it != records.end()) return &it->second;
  // Ids are handed out in sequence, so a missing id below nextId must have been freed. With nextId
  // at 3, a missing id 1 gives null, while id 3 throws.
  if (id >= nextId) {
    throw std::out_of_range("buffer id " + std::to_string(id) + " was never allocated (ids below " +
                            std::to_string(nextId) + ")");
  }
  return nullptr;
}

BufferHandle BufferManager::allocate(uint32_t size, vk::Flags<vk::BufferUsageFlagBits> usage, bool keepMapped) {
  vk::BufferCreateInfo info({}, size, usage, vk::SharingMode::eExclusive);
  vk::raii::Buffer buffer(*device, info);
  const vk::MemoryRequirements requirements = buffer.getMemoryRequirements();
  // Coherent memory is what lets update copy bytes without flushing the mapping afterwards.
  const uint32_t type =
      findMemoryType(memoryProperties, requirements.memoryTypeBits,
                     vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent);
  vk::raii::DeviceMemory memory(*device, vk::MemoryAllocateInfo(requirements.size, type));
  buffer.bindMemory(*memory, 0);

  // The record is added only after every Vulkan call that can throw has succeeded; until then the
  // local RAII objects clean up after themselves.
  const uint32_t id = nextId;
  Record& record = records[id];
  record.state.buffer = std::move(buffer);
  record.state.memory = std::move(memory);
  record.state.size = size;
  record.state.usage = usage;
  record.state.keepMapped = keepMapped;
  ++nextId;
  return BufferHandle{id, this};
}

void BufferManager::update(uint32_t id, const void* data, uint32_t size, uint32_t offset) {
  Record* record = find(id);
  const uint32_t limit = record ? record->state.size : 0;
  // Summed in 64 bits, because offset 4294967295 plus size 2 would wrap to 1 in 32 bits and pass.
  // A freed id has limit 0, so only an empty write at offset 0 gets through, and the next line
  // returns before the null record is used.
  if (static_cast<uint64_t>(offset) + size > limit) throw std::runtime_error("Buffer update out of bounds");
  if (size == 0) return;
  BufferState& state = record->state;
  // The whole buffer is mapped, so offset can be applied directly to the start of the mapping.
  if (!state.mapping) state.mapping = state.memory.mapMemory(0, state.size);
  std::memcpy(static_cast<char*>(state.mapping) + offset, data, size);
  Contents& known = record->contents;
  if (!known.copy.empty()) {
    std::memcpy(known.copy.data() + offset, data, size);
  } else if (!known.hashed.empty()) {
    // Hashed and written again: rewritten often, so its hashes read a copy from now on.
    const auto* mapped = static_cast<const unsigned char*>(state.mapping);
    // Taken after the write above, so it already holds the new bytes, and before the unmapping
    // below, which would invalidate the pointer.
    known.copy.assign(mapped, mapped + state.size);
  }
  // All ranges are forgotten, even those the write did not touch, so no overlap test is needed.
  known.hashed.clear();
  if (!state.keepMapped) {
    state.memory.unmapMemory();
    state.mapping = nullptr;
  }
}

std::shared_ptr<BufferAccess const> BufferManager::access(uint32_t id, uint32_t count, uint32_t elementSize,
                                                          uint32_t offset) {
  Record* record = find(id);
  const uint32_t limit = record ? record->state.size : 0;
  // The product needs 64 bits too: 65536 elements of 65536 bytes would wrap to 0 in 32 bits.
  if (static_cast<uint64_t>(offset) + static_cast<uint64_t>(count) * elementSize > limit) {
    throw std::runtime_error("Buffer view out of bounds");
  }
  auto view = std::make_shared<BufferAccess const>(BufferAccess{id, count, elementSize, offset, this});
  if (record) record->views.push_back(view);
  return view;
}

size_t BufferManager::viewCount() const {
  size_t count = 0;
  for (const auto& [id, record] : records) count += record.views.size();
  return count;
}

const BufferState& BufferManager::getBuffer(uint32_t id) const {
  const Record* record = find(id);
  return record ? record->state : kFreed;
}

void BufferManager::contentHashes(const std::vector<BufferRange>& ranges, std::vector<uint64_t>& hashes) {
  hashes.resize(ranges.size());
  // Counted once per call, so all ranges asked together carry the same stamp when older ones are
  // chosen to leave.
  ++hashCalls;
  std::vector<uint32_t> mappedHere;
  for (size_t i = 0; i < ranges.size(); ++i) {
    hashes[i] = hashRange(ranges[i].bufferId, ranges[i].offset, ranges[i].size, mappedHere);
  }
  // Unmapped only after the last range, so several ranges of one buffer share a single mapping.
  for (uint32_t id : mappedHere) {
    BufferState& state = records.at(id).state;
    state.memory.unmapMemory();
    state.mapping = nullptr;
  }
}

uint64_t BufferManager::hashRange(uint32_t id, uint32_t offset, uint32_t size, std::vector<uint32_t>& mappedHere) {
  // Looks the id up directly rather than through find, which would throw for an id never handed
  // out.
  auto found = records.find(id);
  if (found == records.end() || found->second.state.size == 0) return contentHash(nullptr, 0);
  Record& record = found->second;
  BufferState& state = record.state;
  // In a 100-byte buffer, offset 80 with size 50 is clipped to 20 bytes, and offset 120 becomes an
  // empty range at 100. Clipping the offset first keeps the subtraction from wrapping.
  const uint32_t first = std::min(offset, state.size);
  const uint32_t length = std::min(size, state.size - first);
  Contents& contents = record.contents;
  std::unordered_map<uint64_t, HashedRange>& known = contents.hashed;
  // Built from the clipped values, so requests that clip to the same bytes share one entry.
  const uint64_t key = uint64_t{first} << 32 | length;
  if (const auto at = known.find(key); at != known.end()) {
    at->second.asked = hashCalls;
    return at->second.hash;
  }
  const unsigned char* bytes = contents.copy.data();
  if (contents.copy.empty()) {
    if (!state.mapping) {
      state.mapping = state.memory.mapMemory(0, state.size);
      mappedHere.push_back(id);
    }
    bytes = static_cast<const unsigned char*>(state.mapping);
  }
  const uint64_t hash = contentHash(bytes + first, length);
  ++hashCount;
  // Makes room before the insertion, so the table never exceeds its bound: 65536 entries drop to
  // 32768, and the new one makes 32769.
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
  // Partitions without a full sort: pairs compare by stamp first, so everything before middle was
  // asked no later than what follows.
  std::nth_element(byAsked.begin(), middle, byAsked.end());
  for (auto it = byAsked.begin(); it != middle; ++it) known.erase(it->second);
}

void BufferManager::free(uint32_t id) {
  auto it = records.find(id);
  if (it == records.end()) return;
  BufferState& state = it->second.state;
  if (state.mapping) state.memory.unmapMemory();
  state.memory.clear();
  state.buffer.clear();
  // Drops the manager's references to the views as well; a view still held elsewhere lives on, but
  // its id now reads as freed.
  records.erase(it);
}

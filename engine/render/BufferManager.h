// The owner of every GPU buffer. Each buffer has its own allocation in host-visible,
// host-coherent memory and is written straight from the CPU through a mapping; there is no
// staging and no sub-allocation. Buffers are named by ids that count up from 0 and are never
// reused: a freed id keeps an empty record.
//
// A BufferAccess is an immutable typed view of a byte range of one buffer (element count,
// element size, byte offset). Views exist only as shared pointers made by `access`, which
// checks the range against the buffer's size; the manager keeps a reference to every view
// it made for its whole life.
//
// Main thread only. The manager does no GPU synchronisation: keeping data that a frame in
// flight still reads unchanged, and its buffer alive, is the caller's duty.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <vulkan/vulkan_raii.hpp>

class BufferManager;

struct BufferState {
  vk::raii::Buffer buffer{nullptr};
  vk::raii::DeviceMemory memory{nullptr};
  uint32_t size = 0;  // bytes asked for; the allocation may be larger
  vk::Flags<vk::BufferUsageFlagBits> usage{};
  bool keepMapped = false;
  void* mapping = nullptr;  // start of the mapped memory, null while unmapped
};

struct BufferAccess {
  uint32_t bufferId = 0;
  uint32_t count = 0;
  uint32_t elementSize = 0;
  uint32_t offset = 0;
  BufferManager* manager = nullptr;
};

// A buffer id with its manager; owns nothing. A null manager designates no buffer.
struct BufferHandle {
  uint32_t id = 0;
  BufferManager* manager = nullptr;

  void update(const void* data, uint32_t size, uint32_t offset) const;
  std::shared_ptr<BufferAccess const> access(uint32_t count, uint32_t elementSize, uint32_t offset) const;
};

class BufferManager {
 public:
  BufferManager(vk::raii::Device* device, const vk::PhysicalDeviceMemoryProperties& memoryProperties);
  ~BufferManager();
  BufferManager(const BufferManager&) = delete;
  BufferManager& operator=(const BufferManager&) = delete;

  // A new buffer of `size` bytes with exactly `usage`, memory not yet mapped. Throws
  // std::runtime_error "Couldn't find memory type!" when no host-visible, host-coherent
  // type fits; a failed allocate adds no record.
  BufferHandle allocate(uint32_t size, vk::Flags<vk::BufferUsageFlagBits> usage, bool keepMapped);

  // Copies `size` bytes into the buffer at `offset`. Unknown id: std::out_of_range; a range
  // past the buffer's end: std::runtime_error "Buffer update out of bounds" (nothing written).
  void update(uint32_t id, const void* data, uint32_t size, uint32_t offset);

  // A view of `count` elements of `elementSize` bytes from `offset`. Unknown id:
  // std::out_of_range; a range past the end: std::runtime_error "Buffer view out of bounds".
  std::shared_ptr<BufferAccess const> access(uint32_t id, uint32_t count, uint32_t elementSize, uint32_t offset);

  // The record of an id (std::out_of_range when unknown); valid until the next allocate.
  const BufferState& getBuffer(uint32_t id) const;

  // Destroys the buffer and its memory at once; the id stays taken. Unknown or already
  // freed ids are ignored.
  void free(uint32_t id);

  // Number of records (live and freed).
  size_t bufferCount() const { return buffers.size(); }

  std::vector<std::shared_ptr<BufferAccess const>> views;

 private:
  vk::raii::Device* device;
  vk::PhysicalDeviceMemoryProperties memoryProperties;
  std::vector<BufferState> buffers;
};

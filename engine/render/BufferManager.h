// The owner of every GPU buffer. Each buffer has its own allocation in host-visible,
// host-coherent memory and is written straight from the CPU through a mapping; there is no
// staging and no sub-allocation. Buffers are named by ids that count up from 0 and are never
// reused. The manager holds records of live buffers only: a freed id's record goes, and the
// id reads from then on as an empty record (no buffer, no memory, size 0), so that what a
// program frees over a long run leaves nothing behind.
//
// A BufferAccess is an immutable typed view of a byte range of one buffer (element count,
// element size, byte offset). Views exist only as shared pointers made by `access`, which
// checks the range against the buffer's size; the manager keeps a reference to every view
// of a buffer until the buffer is freed (or the manager ends). A view of a freed buffer (of
// zero length) is not kept.
//
// contentHashes tells contents apart by a hash of their bytes (ContentHash.h), for what must
// not depend on which buffer holds them: the copies a frame slot keeps of one buffer hold the
// same bytes under different ids. Every write goes through `update`, which forgets the
// hashes of the buffer it writes. A buffer that is written again after its contents were
// hashed (one rewritten every frame, such as instance records) keeps a copy of its bytes in
// CPU memory from then on, which `update` keeps current and later hashes read: reading
// device memory back, slow where host-visible memory is not cached, happens once for it.
//
// Main thread only. The manager does no GPU synchronisation: keeping data that a frame in
// flight still reads unchanged, and its buffer alive, is the caller's duty.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include <vulkan/vulkan_raii.hpp>

#include "engine/render/BufferRange.h"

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

  // The content hash of each range's bytes as its buffer holds them now, in order, into
  // `hashes` (resized to the number of ranges). A range is clipped to its buffer's size; an
  // unknown or freed id hashes as no bytes. The bytes are read from the buffer's CPU copy
  // when it has one, else back through the mapping (a buffer not kept mapped is mapped for
  // the call only), and the hashes kept per range until the buffer is next updated or
  // freed, so the ranges of a buffer that is not written cost their hash once, however many
  // they are and in whatever order they are asked again: a buffer's table keeps every
  // range asked since its last update, up to kMaxHashedRanges distinct ranges. Only past
  // that bound do ranges leave it, those asked least recently first (the older half).
  static constexpr size_t kMaxHashedRanges = size_t{1} << 16;
  void contentHashes(const std::vector<BufferRange>& ranges, std::vector<uint64_t>& hashes);
  // Content hashes computed so far (a range found in its buffer's table costs none), for
  // tests and measurements.
  uint64_t hashesTaken() const { return hashCount; }
  // Whether the buffer keeps a CPU copy of its bytes for contentHashes (see the top).
  bool keepsCopy(uint32_t id) const {
    auto it = records.find(id);
    return it != records.end() && !it->second.contents.copy.empty();
  }

  // The record of an id (std::out_of_range when never handed out; a freed id's is empty);
  // valid until the buffer is freed.
  const BufferState& getBuffer(uint32_t id) const;

  // Destroys the buffer and its memory at once and lets go of its record and views; the id
  // stays taken. Unknown or already freed ids are ignored.
  void free(uint32_t id);

  // Ids handed out (live and freed buffers).
  size_t bufferCount() const { return nextId; }
  // Records held: the live buffers.
  size_t liveBufferCount() const { return records.size(); }
  // Views the manager keeps (those of live buffers).
  size_t viewCount() const;

 private:
  vk::raii::Device* device;
  vk::PhysicalDeviceMemoryProperties memoryProperties;
  struct HashedRange {
    uint64_t hash;
    uint64_t asked;  // the contentHashes call that last asked for it
  };
  // Of a live buffer: the ranges hashed since its last update, by key (offset << 32 | size;
  // at most kMaxHashedRanges, see contentHashes), and the CPU copy of its bytes, once it has
  // one.
  struct Contents {
    std::unordered_map<uint64_t, HashedRange> hashed;
    std::vector<unsigned char> copy;
  };
  // A live buffer: its state, what contentHashes knows of its bytes, and its views.
  struct Record {
    BufferState state;
    Contents contents;
    std::vector<std::shared_ptr<BufferAccess const>> views;
  };
  // The live buffer's record, null for a freed id; std::out_of_range for one never handed out.
  Record* find(uint32_t id);
  const Record* find(uint32_t id) const;
  std::unordered_map<uint32_t, Record> records;  // live buffers by id
  uint32_t nextId = 0;
  static const BufferState kFreed;  // what a freed id reads as
  uint64_t hashCalls = 0;
  uint64_t hashCount = 0;
  uint64_t hashRange(uint32_t id, uint32_t offset, uint32_t size, std::vector<uint32_t>& mappedHere);
  static void forgetOlderHalf(std::unordered_map<uint64_t, HashedRange>& known);
};

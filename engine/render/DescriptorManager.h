// The owner of every descriptor pool, set layout and set. Pools and layouts are made and
// found by name (adding a name again replaces the old object once the new one exists); sets
// are allocated from a named pool with named layouts and are known by ids that count up from
// 0 and are never reused. A set lives until it is freed (`free`, which gives it back to its
// pool at once) or the manager goes.
//
// Each pool counts what it has given: sets, and descriptors of each type (a set takes what its
// layout's bindings hold). An allocation that would take more sets than the pool's maxSets, or
// more descriptors of a type than its pool sizes hold (none of a type they do not name),
// throws vk::OutOfPoolMemoryError before the driver is asked, on every driver: the error a
// strict driver gives, also where a lenient one would hand the sets out. A freed set gives its
// counts back.
//
// Writes are immediate host updates: buffer views as uniform buffers, or as storage buffers
// when any buffer of the call has storage usage, and images (their view 0, shader-read-only
// layout) as combined image samplers with a named sampler. Each set remembers what each of
// its bindings was last written with (`contents`: the buffer range of a view, the image id,
// or, for raw descriptor infos, nothing to follow), so that what a draw reads through its
// sets can be told from the set ids alone.
//
// Destruction frees every set to its pool, then destroys the layouts, then the pools.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <vulkan/vulkan_raii.hpp>

#include "engine/render/BufferManager.h"

class ImageManager;
class DescriptorManager;

// A pool and what it was created with: the most sets it holds and its descriptor counts per
// type (a type named twice holds both counts); what it has given now (sets, and descriptors
// per type) and the most sets it ever had given at once.
struct DescriptorPool {
  vk::raii::DescriptorPool pool;
  uint32_t maxSets;
  std::vector<vk::DescriptorPoolSize> poolSizes;
  uint32_t sets = 0;
  std::vector<vk::DescriptorPoolSize> given;
  uint32_t peakSets = 0;
};

struct DescriptorSetLayout {
  vk::raii::DescriptorSetLayout layout;
  // Unique to this layout among every layout its manager has stored (see ShaderManager).
  uint64_t serial = 0;
  // The descriptors a set of this layout takes from its pool, per type.
  std::vector<vk::DescriptorPoolSize> descriptors;
};

// What one binding of a set was last written with: a range of a buffer of the buffer manager,
// an image of the image manager, or raw descriptor infos, which name neither (opaque).
struct SetBindingContent {
  enum class Kind : uint8_t { Buffer, Image, Opaque };
  uint32_t binding = 0;
  Kind kind = Kind::Opaque;
  uint32_t id = 0;      // the buffer's or the image's
  uint32_t offset = 0;  // the buffer range
  uint32_t size = 0;
};

struct DescriptorSetState {
  vk::raii::DescriptorSet set;  // null once freed
  std::string layoutName;
  std::vector<SetBindingContent> contents;  // one per binding written, as last written
  DescriptorPool* pool = nullptr;           // the pool it came from
  std::vector<vk::DescriptorPoolSize> descriptors;  // what it took from it
};

// A set id with its manager; a null manager means that no set has been made.
struct DescriptorSetHandle {
  DescriptorManager* manager = nullptr;
  uint32_t id = 0;

  void write(std::shared_ptr<BufferAccess const> view, uint32_t binding) const;
  void write(std::vector<std::shared_ptr<BufferAccess const>> views, uint32_t firstBinding) const;
  void writeImage(uint32_t imageId, const std::string& samplerName, uint32_t binding) const;
};

class DescriptorManager {
 public:
  DescriptorManager(vk::raii::Device* device, BufferManager* bufferManager, ImageManager* imageManager);
  ~DescriptorManager();
  DescriptorManager(const DescriptorManager&) = delete;
  DescriptorManager& operator=(const DescriptorManager&) = delete;

  // A pool that allows freeing single sets. Replacing a pool that has sets out (allocated
  // and not freed) throws std::logic_error "Descriptor pool in use": those sets would dangle.
  void pool(const std::string& name, uint32_t maxSets, std::vector<vk::DescriptorPoolSize> poolSizes);
  void layout(const std::string& name, std::vector<vk::DescriptorSetLayoutBinding> bindings);
  // The same with a binding-flags structure chained (its flags array must outlive the call).
  void layout(const std::string& name, std::vector<vk::DescriptorSetLayoutBinding> bindings,
              vk::DescriptorSetLayoutBindingFlagsCreateInfo bindingFlags);

  bool hasPool(const std::string& name) const;
  bool hasLayout(const std::string& name) const;
  // Unknown name: std::out_of_range.
  DescriptorSetLayout& getLayout(const std::string& name);
  // Unknown or freed id: std::out_of_range.
  DescriptorSetState& getSet(uint32_t id);

  // One set per layout name, handles in name order; unknown names throw std::out_of_range
  // before anything is allocated, and a pool that cannot satisfy the call (by its counts, or
  // the driver's refusal) throws the Vulkan error with the set list unchanged.
  std::vector<DescriptorSetHandle> allocate(const std::string& poolName, std::vector<std::string> layoutNames);
  DescriptorSetHandle allocate(const std::string& poolName, std::string layoutName);
  // Gives the set back to its pool at once, with its counts; the id stays taken and names no
  // set from now on. No frame in flight may still read it. Unknown or freed ids are ignored.
  void free(uint32_t id);

  void write(uint32_t setId, std::vector<vk::DescriptorBufferInfo> infos, uint32_t firstBinding,
             vk::DescriptorType type);
  void write(uint32_t setId, std::vector<vk::DescriptorImageInfo> infos, uint32_t firstBinding,
             vk::DescriptorType type);
  void write(std::vector<std::shared_ptr<BufferAccess const>> views, uint32_t setId, uint32_t firstBinding);
  void write(std::shared_ptr<BufferAccess const> view, uint32_t setId, uint32_t binding);
  void writeImage(uint32_t imageId, const std::string& samplerName, uint32_t setId, uint32_t binding);

  size_t setCount() const { return sets.size(); }
  // Descriptor writes made so far (each binding written counts once), for measurements.
  uint64_t writesMade() const { return writeCount; }

  vk::raii::Device* device;
  BufferManager* bufferManager;
  ImageManager* imageManager;
  std::unordered_map<std::string, DescriptorPool> pools;
  std::unordered_map<std::string, DescriptorSetLayout> layouts;
  std::vector<DescriptorSetState> sets;

 private:
  void storeLayout(const std::string& name, vk::raii::DescriptorSetLayout&& layout,
                   const std::vector<vk::DescriptorSetLayoutBinding>& bindings);
  void recordContent(uint32_t setId, SetBindingContent content);
  void recordInfos(uint32_t setId, size_t count, uint32_t firstBinding);
  uint64_t writeCount = 0;
  uint64_t layoutsStored = 0;
};

// Creates the four descriptor pools that the engine's resources share ("pool:single:uniform",
// "pool:single:storage", "pool:single:image", "pool:default"), each only if no pool of that name
// exists yet. "pool:default" is there for parts built on the engine: nothing in the engine or
// the game allocates from it.
void createDefaultPools(DescriptorManager& descriptors);

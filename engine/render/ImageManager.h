// The owner of every image the program makes itself (swapchain depth images, the shadow
// map, textures, cube maps, font atlases), their views and every sampler. Images live in
// device-local memory, one allocation each, and are named by ids from a counter that only
// moves on success and never hands an id out twice. Views are appended to their image and
// named by index; view 0 is the one descriptor writes bind. Samplers are named by strings
// and replaced in place when made again under their name.
//
// The upload road (allocateTextureStagingBuffer, createTexture, createCubeMap) fills a
// sampled image from a host-visible staging buffer: transfer layouts, a copy of level 0, the
// mip chain by linear blits, every level left shader-readable for the vertex, tessellation
// and fragment stages. Each step submits its own one-time command buffer and waits for the
// queue to be idle, so an upload is finished when the call returns.
//
// Destruction releases all samplers, then every image (its views, its memory, the image).
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <vulkan/vulkan_raii.hpp>

class ImageManager;

// A stored view, and the description passed to createImageView (view object empty).
struct ImageView {
  vk::raii::ImageView view{nullptr};
  vk::Format format = vk::Format::eUndefined;
  vk::ImageSubresourceRange subresourceRange{};
};

struct Image {
  vk::raii::Image image{nullptr};
  vk::raii::DeviceMemory memory{nullptr};
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<ImageView> views;
};

// A stored sampler, and the description passed to createSampler (sampler object empty).
// `anisotropic` samplers filter at the device's maximum anisotropy; the others filter plainly
// (the shadow map, read texel by texel, has no use for it).
struct Sampler {
  vk::raii::Sampler sampler{nullptr};
  vk::Filter magFilter = vk::Filter::eLinear;
  vk::Filter minFilter = vk::Filter::eLinear;
  vk::SamplerMipmapMode mipmapMode = vk::SamplerMipmapMode::eLinear;
  vk::SamplerAddressMode addressModeU = vk::SamplerAddressMode::eRepeat;
  vk::SamplerAddressMode addressModeV = vk::SamplerAddressMode::eRepeat;
  vk::SamplerAddressMode addressModeW = vk::SamplerAddressMode::eRepeat;
  vk::Bool32 compareEnable = VK_FALSE;
  vk::CompareOp compareOp = vk::CompareOp::eAlways;
  vk::BorderColor borderColor = vk::BorderColor::eIntOpaqueBlack;
  bool anisotropic = true;
};

struct ImageHandle {
  ImageManager* manager = nullptr;
  uint32_t id = 0;
};

struct ImageViewHandle {
  ImageManager* manager = nullptr;
  uint32_t imageId = 0;
  uint32_t viewIndex = 0;
};

struct SamplerHandle {
  ImageManager* manager = nullptr;
  std::string name;
};

class ImageManager {
 public:
  ImageManager(vk::raii::Device* device, const vk::PhysicalDeviceMemoryProperties& memoryProperties,
               const vk::PhysicalDeviceProperties& deviceProperties, vk::raii::CommandPool* commandPool,
               vk::raii::Queue* queue);
  ~ImageManager();
  ImageManager(const ImageManager&) = delete;
  ImageManager& operator=(const ImageManager&) = delete;

  // A 2D image in UNDEFINED layout with no view; more than one layer makes it
  // cube-compatible. No device-local memory type: std::runtime_error "Couldn't find memory
  // type!".
  ImageHandle createImage(uint32_t width, uint32_t height, vk::Format format, vk::ImageTiling tiling,
                          vk::Flags<vk::ImageUsageFlagBits> usage, vk::DeviceSize memoryOffset, uint32_t mipLevels,
                          uint32_t arrayLayers);
  // Appends a view (2D below two layers, cube otherwise). Unknown id: std::out_of_range.
  ImageViewHandle createImageView(uint32_t imageId, ImageView description);
  // Anisotropy at the device maximum, LOD bias 0, LOD range 0 to 1000.
  SamplerHandle createSampler(const std::string& name, Sampler description);

  // Destroys an image (its views, its memory, the image); its id is never handed out again.
  // An id that names no image does nothing. The renderer drops a replaced swapchain's depth
  // images with it; nothing else destroys a single image.
  void destroyImage(uint32_t imageId) { images.erase(imageId); }

  // Lookups; unknown ids, view indices and names throw std::out_of_range.
  Image& getImage(uint32_t imageId);
  ImageView& getImageView(uint32_t imageId, uint32_t viewIndex);
  Sampler& getSampler(const std::string& name);
  bool hasSampler(const std::string& name) const { return samplers.count(name) != 0; }

  // What the manager holds, for the tests that check nothing leaks: the live images, their
  // views all told, and the samplers.
  size_t imageCount() const { return images.size(); }
  size_t viewCount() const;
  size_t samplerCount() const { return samplers.size(); }

  // Upload road.
  void allocateTextureStagingBuffer(vk::DeviceSize size, vk::raii::Buffer& buffer, vk::raii::DeviceMemory& memory) const;
  ImageHandle createTexture(int width, int height, vk::Format format, uint32_t mipLevels,
                            const vk::raii::Buffer& stagingBuffer);
  ImageHandle createCubeMap(int width, int height, vk::Format format, uint32_t mipLevels,
                            const vk::raii::Buffer& stagingBuffer);
  vk::raii::CommandBuffer beginSingleTimeCommands();
  void endSingleTimeCommands(vk::raii::CommandBuffer& commandBuffer) const;
  // Only UNDEFINED -> TRANSFER_DST and TRANSFER_DST -> SHADER_READ_ONLY; any other pair
  // throws std::invalid_argument "Unsupported layout transition!".
  void transitionImageLayout(const vk::raii::Image& image, vk::ImageLayout oldLayout, vk::ImageLayout newLayout,
                             uint32_t levelCount, uint32_t layerCount);
  void copyBufferToImage(const vk::raii::Buffer& buffer, const vk::raii::Image& image, uint32_t width,
                         uint32_t height, uint32_t layerCount);
  void createMipMaps(const vk::raii::Image& image, const ImageView& viewDescription, int width, int height);

  // Test hook: copies one mip level of one layer of an image that has transfer-source usage
  // and sits in `layout` into host memory (tightly packed rows of `texelSize` bytes), and
  // leaves it in `layout` again. Waits for the queue to be idle.
  std::vector<uint8_t> readBack(uint32_t imageId, uint32_t mipLevel, uint32_t layer, uint32_t texelSize,
                                vk::ImageAspectFlags aspect = vk::ImageAspectFlagBits::eColor,
                                vk::ImageLayout layout = vk::ImageLayout::eShaderReadOnlyOptimal);

  uint32_t nextImageId = 0;
  vk::raii::Device* device;
  vk::PhysicalDeviceMemoryProperties memoryProperties;
  vk::PhysicalDeviceProperties deviceProperties;
  vk::raii::CommandPool* commandPool;
  vk::raii::Queue* queue;

 private:
  std::unordered_map<uint32_t, Image> images;
  std::unordered_map<std::string, Sampler> samplers;
};

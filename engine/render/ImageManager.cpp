/*
 * Creates GPU images with their memory, views and samplers, keeps them in two maps, and moves
 * pixels into and out of them. An upload runs as a chain: createImage reserves an id, the image
 * goes to transfer-destination layout, level 0 is copied from the staging buffer, the levels are
 * made shader-readable, and a view is appended. The layout steps depend on each other, because
 * each barrier names the layout the step before it left behind. GPU work goes through
 * beginSingleTimeCommands and endSingleTimeCommands, which share one command pool and queue and
 * stall the caller until the queue is idle.
 */
#include "engine/render/ImageManager.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/render/RenderDecisions.h"

namespace {

// Every stage that samples images: the terrain reads its height map in the tessellation
// stages, so shader-readable images are made visible to all of them.
const vk::PipelineStageFlags kSamplingStages =
    vk::PipelineStageFlagBits::eVertexShader | vk::PipelineStageFlagBits::eTessellationControlShader |
    vk::PipelineStageFlagBits::eTessellationEvaluationShader | vk::PipelineStageFlagBits::eFragmentShader;

// Covers `levelCount` levels from `baseLevel` and `layerCount` layers from layer 0, colour aspect
// only, so depth images need a barrier of their own, as readBack builds. Ignored queue families
// mean that no ownership is transferred.
vk::ImageMemoryBarrier colorBarrier(vk::Image image, vk::ImageLayout oldLayout, vk::ImageLayout newLayout,
                                    vk::AccessFlags srcAccess, vk::AccessFlags dstAccess, uint32_t baseLevel,
                                    uint32_t levelCount, uint32_t layerCount) {
  return vk::ImageMemoryBarrier(srcAccess, dstAccess, oldLayout, newLayout, VK_QUEUE_FAMILY_IGNORED,
                                VK_QUEUE_FAMILY_IGNORED, image,
                                vk::ImageSubresourceRange(vk::ImageAspectFlagBits::eColor, baseLevel, levelCount, 0,
                                                          layerCount));
}

}  // namespace

// The two property structures are copied, but device, command pool and queue are kept as plain
// pointers and must outlive the manager.
ImageManager::ImageManager(vk::raii::Device* device, const vk::PhysicalDeviceMemoryProperties& memoryProperties,
                           const vk::PhysicalDeviceProperties& deviceProperties, vk::raii::CommandPool* commandPool,
                           vk::raii::Queue* queue)
    : device(device),
      memoryProperties(memoryProperties),
      deviceProperties(deviceProperties),
      commandPool(commandPool),
      queue(queue) {}

// The maps are emptied here, while the device must still exist. Nothing waits for the GPU, so it
// must have finished with these objects beforehand.
ImageManager::~ImageManager() {
  samplers.clear();
  images.clear();
}

// The record stays local until everything has succeeded: if a step throws, its RAII members
// release what was already made and the map is untouched.
ImageHandle ImageManager::createImage(uint32_t width, uint32_t height, vk::Format format, vk::ImageTiling tiling,
                                      vk::Flags<vk::ImageUsageFlagBits> usage, vk::DeviceSize memoryOffset,
                                      uint32_t mipLevels, uint32_t arrayLayers) {
  // Vulkan asks for a square extent and at least six layers from a cube-compatible image, so a
  // caller passing more than one layer has to meet both.
  vk::ImageCreateInfo info(arrayLayers > 1 ? vk::ImageCreateFlagBits::eCubeCompatible : vk::ImageCreateFlags{},
                           vk::ImageType::e2D, format, vk::Extent3D(width, height, 1), mipLevels, arrayLayers,
                           vk::SampleCountFlagBits::e1, tiling, usage, vk::SharingMode::eExclusive, {},
                           vk::ImageLayout::eUndefined);
  Image record;
  record.image = vk::raii::Image(*device, info);
  const vk::MemoryRequirements requirements = record.image.getMemoryRequirements();
  const uint32_t type =
      findMemoryType(memoryProperties, requirements.memoryTypeBits, vk::MemoryPropertyFlagBits::eDeviceLocal);
  record.memory = vk::raii::DeviceMemory(*device, vk::MemoryAllocateInfo(requirements.size, type));
  // The allocation is exactly the required size, so an offset other than 0 would leave too little
  // room behind it; the callers here pass 0.
  record.image.bindMemory(*record.memory, memoryOffset);
  record.width = width;
  record.height = height;

  // The counter moves only after the emplace, so a failed creation uses up no id.
  const uint32_t id = nextImageId;
  images.emplace(id, std::move(record));
  ++nextImageId;
  return ImageHandle{this, id};
}

// The description is taken by value, completed with the new view object and moved into the image's
// list. Its index is the list size minus one, so the first view made becomes view 0.
ImageViewHandle ImageManager::createImageView(uint32_t imageId, ImageView description) {
  Image& image = images.at(imageId);
  // The layer count alone picks the view type: 1 layer gives a 2D view, 6 layers give a cube.
  vk::ImageViewCreateInfo info({}, *image.image,
                               description.subresourceRange.layerCount < 2 ? vk::ImageViewType::e2D
                                                                           : vk::ImageViewType::eCube,
                               description.format,
                               viewComponents(description.format, description.subresourceRange.aspectMask),
                               description.subresourceRange);
  // Creating the view before the push_back keeps the list unchanged if Vulkan refuses it.
  description.view = vk::raii::ImageView(*device, info);
  image.views.push_back(std::move(description));
  return ImageViewHandle{this, imageId, static_cast<uint32_t>(image.views.size() - 1)};
}

SamplerHandle ImageManager::createSampler(const std::string& name, Sampler description) {
  // The anisotropy value is ignored by Vulkan while the feature flag is false, so 1.0 is only a
  // neutral filler for plain samplers.
  vk::SamplerCreateInfo info({}, description.magFilter, description.minFilter, description.mipmapMode,
                             description.addressModeU, description.addressModeV, description.addressModeW, 0.0f,
                             description.anisotropic ? VK_TRUE : VK_FALSE,
                             description.anisotropic ? deviceProperties.limits.maxSamplerAnisotropy : 1.0f,
                             description.compareEnable,
                             description.compareOp, 0.0f, 1000.0f, description.borderColor, VK_FALSE);
  description.sampler = vk::raii::Sampler(*device, info);
  // Because the old object goes at once, work still pending on the GPU must not be using the
  // sampler that is replaced.
  samplers[name] = std::move(description);  // the old sampler object, if any, is destroyed here
  return SamplerHandle{this, name};
}

// The reference stays valid while other images are added, since an unordered_map does not move its
// elements, and ends when this image is destroyed.
Image& ImageManager::getImage(uint32_t imageId) { return images.at(imageId); }

// Unlike an image reference, this one can dangle after the next createImageView on the same image,
// because the views sit in a vector that may reallocate.
ImageView& ImageManager::getImageView(uint32_t imageId, uint32_t viewIndex) {
  return images.at(imageId).views.at(viewIndex);
}

Sampler& ImageManager::getSampler(const std::string& name) { return samplers.at(name); }

size_t ImageManager::viewCount() const {
  size_t views = 0;
  for (const auto& [id, image] : images) views += image.views.size();
  return views;
}

// Both results replace what the caller's objects held, and the caller owns them from then on. The
// memory is left unmapped; being host-coherent, it needs no explicit flush after the caller writes
// to it.
void ImageManager::allocateTextureStagingBuffer(vk::DeviceSize size, vk::raii::Buffer& buffer,
                                                vk::raii::DeviceMemory& memory) const {
  buffer = vk::raii::Buffer(*device, vk::BufferCreateInfo({}, size, vk::BufferUsageFlagBits::eTransferSrc,
                                                          vk::SharingMode::eExclusive));
  const vk::MemoryRequirements requirements = buffer.getMemoryRequirements();
  const uint32_t type =
      findMemoryType(memoryProperties, requirements.memoryTypeBits,
                     vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent);
  memory = vk::raii::DeviceMemory(*device, vk::MemoryAllocateInfo(requirements.size, type));
  buffer.bindMemory(*memory, 0);
}

// Returns a primary command buffer that is already recording. The caller owns it and passes it to
// endSingleTimeCommands before it goes out of scope.
vk::raii::CommandBuffer ImageManager::beginSingleTimeCommands() {
  vk::raii::CommandBuffers buffers(*device,
                                   vk::CommandBufferAllocateInfo(**commandPool, vk::CommandBufferLevel::ePrimary, 1));
  // Only one buffer was asked for, so it is moved out of the array and then frees itself
  // individually.
  vk::raii::CommandBuffer commandBuffer = std::move(buffers.front());
  commandBuffer.begin(vk::CommandBufferBeginInfo(vk::CommandBufferUsageFlagBits::eOneTimeSubmit));
  return commandBuffer;
}

// Waiting for the whole queue lets the caller drop the command buffer, and any staging memory it
// read, straight after the return. The price is a full stall, including on unrelated work in the
// same queue.
void ImageManager::endSingleTimeCommands(vk::raii::CommandBuffer& commandBuffer) const {
  commandBuffer.end();
  // SubmitInfo stores a pointer to the handle, so the handle needs a named variable that lives
  // until the submit.
  const vk::CommandBuffer handle = *commandBuffer;
  queue->submit(vk::SubmitInfo({}, {}, handle));
  queue->waitIdle();
}

void ImageManager::transitionImageLayout(const vk::raii::Image& image, vk::ImageLayout oldLayout,
                                         vk::ImageLayout newLayout, uint32_t levelCount, uint32_t layerCount) {
  vk::AccessFlags srcAccess, dstAccess;
  vk::PipelineStageFlags srcStage, dstStage;
  // Starting from UNDEFINED discards the old contents, so there is no earlier write to wait for:
  // the source access stays empty and the source stage is the top of the pipe.
  if (oldLayout == vk::ImageLayout::eUndefined && newLayout == vk::ImageLayout::eTransferDstOptimal) {
    dstAccess = vk::AccessFlagBits::eTransferWrite;
    srcStage = vk::PipelineStageFlagBits::eTopOfPipe;
    dstStage = vk::PipelineStageFlagBits::eTransfer;
  } else if (oldLayout == vk::ImageLayout::eTransferDstOptimal &&
             newLayout == vk::ImageLayout::eShaderReadOnlyOptimal) {
    // The copy's writes must be finished and visible before any sampling stage reads the image.
    srcAccess = vk::AccessFlagBits::eTransferWrite;
    dstAccess = vk::AccessFlagBits::eShaderRead;
    srcStage = vk::PipelineStageFlagBits::eTransfer;
    dstStage = kSamplingStages;
  } else {
    // Thrown before a command buffer is begun, so a refused pair leaves nothing recorded or
    // submitted.
    throw std::invalid_argument("Unsupported layout transition!");
  }
  vk::raii::CommandBuffer commandBuffer = beginSingleTimeCommands();
  commandBuffer.pipelineBarrier(
      srcStage, dstStage, {}, nullptr, nullptr,
      colorBarrier(*image, oldLayout, newLayout, srcAccess, dstAccess, 0, levelCount, layerCount));
  endSingleTimeCommands(commandBuffer);
}

// Fills level 0 only, and the image must already be in transfer-destination layout.
void ImageManager::copyBufferToImage(const vk::raii::Buffer& buffer, const vk::raii::Image& image, uint32_t width,
                                     uint32_t height, uint32_t layerCount) {
  vk::raii::CommandBuffer commandBuffer = beginSingleTimeCommands();
  // Zero row length and image height mean tightly packed texels, with the layers one after
  // another. For a 4x4 image of 4-byte texels a layer takes 64 bytes, so layer 2 starts at byte
  // 128.
  vk::BufferImageCopy region(0, 0, 0, vk::ImageSubresourceLayers(vk::ImageAspectFlagBits::eColor, 0, 0, layerCount),
                             vk::Offset3D(0, 0, 0), vk::Extent3D(width, height, 1));
  commandBuffer.copyBufferToImage(*buffer, *image, vk::ImageLayout::eTransferDstOptimal, region);
  endSingleTimeCommands(commandBuffer);
}

// Expects every level in transfer-destination layout with level 0 filled, and works on layer 0
// only. Each level is halved from the one before it, then released to the shaders; an 8x2 image
// with 4 levels gives 8x2, 4x1, 2x1 and 1x1.
void ImageManager::createMipMaps(const vk::raii::Image& image, const ImageView& viewDescription, int width,
                                 int height) {
  // Must be a real count of at least 1: the last barrier uses levelCount - 1, which would wrap
  // around at 0.
  const uint32_t levelCount = viewDescription.subresourceRange.levelCount;
  vk::raii::CommandBuffer commandBuffer = beginSingleTimeCommands();
  const vk::PipelineStageFlagBits transfer = vk::PipelineStageFlagBits::eTransfer;
  int32_t w = width;
  int32_t h = height;
  for (uint32_t i = 1; i < levelCount; ++i) {
    // Level i - 1 was just written, by the buffer copy or the previous blit, so that write has to
    // finish before the level becomes the source of this one.
    commandBuffer.pipelineBarrier(transfer, transfer, {}, nullptr, nullptr,
                                  colorBarrier(*image, vk::ImageLayout::eTransferDstOptimal,
                                               vk::ImageLayout::eTransferSrcOptimal, vk::AccessFlagBits::eTransferWrite,
                                               vk::AccessFlagBits::eTransferRead, i - 1, 1, 1));
    // Each side stops at 1 instead of reaching 0, since a narrow image runs out of one dimension
    // before the other.
    vk::ImageBlit blit(vk::ImageSubresourceLayers(vk::ImageAspectFlagBits::eColor, i - 1, 0, 1),
                       {vk::Offset3D(0, 0, 0), vk::Offset3D(w, h, 1)},
                       vk::ImageSubresourceLayers(vk::ImageAspectFlagBits::eColor, i, 0, 1),
                       {vk::Offset3D(0, 0, 0), vk::Offset3D(w > 1 ? w / 2 : 1, h > 1 ? h / 2 : 1, 1)});
    // A linear blit needs a format whose tiling features include blitting and linear filtering.
    commandBuffer.blitImage(*image, vk::ImageLayout::eTransferSrcOptimal, *image, vk::ImageLayout::eTransferDstOptimal,
                            blit, vk::Filter::eLinear);
    // No later step reads level i - 1, so it can take its final layout now.
    commandBuffer.pipelineBarrier(transfer, kSamplingStages, {}, nullptr, nullptr,
                                  colorBarrier(*image, vk::ImageLayout::eTransferSrcOptimal,
                                               vk::ImageLayout::eShaderReadOnlyOptimal, vk::AccessFlagBits::eTransferRead,
                                               vk::AccessFlagBits::eShaderRead, i - 1, 1, 1));
    if (w > 1) w /= 2;
    if (h > 1) h /= 2;
  }
  // The last level was never a blit source and is still in transfer-destination layout, hence its
  // own barrier. With a single level the loop does not run and this is the only transition.
  commandBuffer.pipelineBarrier(transfer, kSamplingStages, {}, nullptr, nullptr,
                                colorBarrier(*image, vk::ImageLayout::eTransferDstOptimal,
                                             vk::ImageLayout::eShaderReadOnlyOptimal, vk::AccessFlagBits::eTransferWrite,
                                             vk::AccessFlagBits::eShaderRead, levelCount - 1, 1, 1));
  endSingleTimeCommands(commandBuffer);
}

namespace {

// The description's defaults are the texture sampler's: linear, repeating, no compare.
Sampler defaultSampler() { return Sampler{}; }

// Transfer source is needed because the mip blits read from the image itself, and readBack copies
// from it as well.
const vk::Flags<vk::ImageUsageFlagBits> kTextureUsage = vk::ImageUsageFlagBits::eTransferSrc |
                                                        vk::ImageUsageFlagBits::eTransferDst |
                                                        vk::ImageUsageFlagBits::eSampled;

}  // namespace

// The staging buffer must hold level 0 in tightly packed form and may be released once this
// returns.
ImageHandle ImageManager::createTexture(int width, int height, vk::Format format, uint32_t mipLevels,
                                        const vk::raii::Buffer& stagingBuffer) {
  const ImageHandle handle = createImage(static_cast<uint32_t>(width), static_cast<uint32_t>(height), format,
                                         vk::ImageTiling::eOptimal, kTextureUsage, 0, mipLevels, 1);
  Image& image = images.at(handle.id);
  transitionImageLayout(image.image, vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal, mipLevels, 1);
  copyBufferToImage(stagingBuffer, image.image, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1);
  ImageView view;
  view.format = format;
  view.subresourceRange = vk::ImageSubresourceRange(vk::ImageAspectFlagBits::eColor, 0, mipLevels, 0, 1);
  // This also brings every level to shader-read-only layout, so no second transitionImageLayout
  // follows. It has to run before the view description is moved away below.
  createMipMaps(image.image, view, width, height);
  createImageView(handle.id, std::move(view));
  // The check keeps an existing default sampler; making it again would destroy the object that
  // earlier users may still refer to.
  if (!hasSampler("sampler:default")) createSampler("sampler:default", defaultSampler());
  return handle;
}

// The staging buffer holds the six faces back to back, in Vulkan's layer order +X, -X, +Y, -Y, +Z,
// -Z. One transition over all levels and faces makes the image readable, as createMipMaps would
// touch only the first face.
ImageHandle ImageManager::createCubeMap(int width, int height, vk::Format format, uint32_t mipLevels,
                                        const vk::raii::Buffer& stagingBuffer) {
  const ImageHandle handle = createImage(static_cast<uint32_t>(width), static_cast<uint32_t>(height), format,
                                         vk::ImageTiling::eOptimal, kTextureUsage, 0, mipLevels, 6);
  Image& image = images.at(handle.id);
  transitionImageLayout(image.image, vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal, mipLevels, 6);
  copyBufferToImage(stagingBuffer, image.image, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 6);
  transitionImageLayout(image.image, vk::ImageLayout::eTransferDstOptimal, vk::ImageLayout::eShaderReadOnlyOptimal,
                        mipLevels, 6);
  ImageView view;
  view.format = format;
  view.subresourceRange = vk::ImageSubresourceRange(vk::ImageAspectFlagBits::eColor, 0, mipLevels, 0, 6);
  createImageView(handle.id, std::move(view));
  if (!hasSampler("sampler:default")) createSampler("sampler:default", defaultSampler());
  return handle;
}

std::vector<uint8_t> ImageManager::readBack(uint32_t imageId, uint32_t mipLevel, uint32_t layer, uint32_t texelSize,
                                            vk::ImageAspectFlags aspect, vk::ImageLayout layout) {
  Image& image = images.at(imageId);
  // The shift rounds down as the mip chain does, and the maximum keeps a side from vanishing: a
  // 5x3 image is 2x1 at level 1 and 1x1 at level 2.
  const uint32_t w = std::max(1u, image.width >> mipLevel);
  const uint32_t h = std::max(1u, image.height >> mipLevel);
  // Widened before multiplying: 32768 x 32768 texels of 4 bytes make 2^32, which would wrap to 0
  // in 32 bits.
  const vk::DeviceSize size = static_cast<vk::DeviceSize>(w) * h * texelSize;

  vk::raii::Buffer buffer(*device, vk::BufferCreateInfo({}, size, vk::BufferUsageFlagBits::eTransferDst,
                                                        vk::SharingMode::eExclusive));
  const vk::MemoryRequirements requirements = buffer.getMemoryRequirements();
  vk::raii::DeviceMemory memory(
      *device, vk::MemoryAllocateInfo(requirements.size,
                                      findMemoryType(memoryProperties, requirements.memoryTypeBits,
                                                     vk::MemoryPropertyFlagBits::eHostVisible |
                                                         vk::MemoryPropertyFlagBits::eHostCoherent)));
  buffer.bindMemory(*memory, 0);

  const vk::ImageSubresourceRange range(aspect, mipLevel, 1, layer, 1);
  const vk::PipelineStageFlags all = vk::PipelineStageFlagBits::eAllCommands;
  vk::raii::CommandBuffer commandBuffer = beginSingleTimeCommands();
  // The earlier use of the image is not known here, so the barrier waits for all commands and all
  // writes. `layout` must be the image's actual layout, or its contents are not preserved.
  commandBuffer.pipelineBarrier(
      all, vk::PipelineStageFlagBits::eTransfer, {}, nullptr, nullptr,
      vk::ImageMemoryBarrier(vk::AccessFlagBits::eMemoryWrite, vk::AccessFlagBits::eTransferRead, layout,
                             vk::ImageLayout::eTransferSrcOptimal, VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED,
                             *image.image, range));
  commandBuffer.copyImageToBuffer(
      *image.image, vk::ImageLayout::eTransferSrcOptimal, *buffer,
      vk::BufferImageCopy(0, 0, 0, vk::ImageSubresourceLayers(aspect, mipLevel, layer, 1), vk::Offset3D(0, 0, 0),
                          vk::Extent3D(w, h, 1)));
  // Puts the one level and layer back into the caller's layout, so later users find the image as
  // it was.
  commandBuffer.pipelineBarrier(
      vk::PipelineStageFlagBits::eTransfer, all, {}, nullptr, nullptr,
      vk::ImageMemoryBarrier(vk::AccessFlagBits::eTransferRead, vk::AccessFlagBits::eMemoryRead,
                             vk::ImageLayout::eTransferSrcOptimal, layout, VK_QUEUE_FAMILY_IGNORED,
                             VK_QUEUE_FAMILY_IGNORED, *image.image, range));
  endSingleTimeCommands(commandBuffer);

  // The queue is idle by now, so the copy has completed before the memory is mapped.
  std::vector<uint8_t> pixels(size);
  void* mapped = memory.mapMemory(0, size);
  std::memcpy(pixels.data(), mapped, size);
  memory.unmapMemory();
  return pixels;
}

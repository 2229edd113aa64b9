/*
 * Brings pixels from one of three sources to a single upload path, createGPUImage. That function
 * checks the image record and the device limit, copies the pixels into a staging buffer and has
 * the image manager build the image from it. The id it stores in `imageId` is what the view
 * getters later look up through resId().
 */
#include "engine/assets/Texture.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <stb/stb_image.h>
#include <vulkan/vulkan_format_traits.hpp>

#include "engine/core/Utils.h"
#include "engine/render/ImageManager.h"
#include "engine/render/Renderer.h"

Texture::Texture(const std::string& name) : Asset(name) {}
Texture::Texture(const std::string& name, const ImageData& data) : Asset(name), data(data) {}
Texture::~Texture() = default;

uint32_t Texture::texelSize(vk::Format format) {
  if (format == vk::Format::eUndefined) return 0;
  return vk::blockSize(format);
}

// Halvings of the larger side down to one texel, plus the full-size level: 300 x 200 gives
// floor(8.23) + 1 = 9. A size without a positive side gives 0, which createGPUImage refuses.
uint32_t Texture::mipLevelsFor(int32_t width, int32_t height) {
  const int32_t largest = width > height ? width : height;
  if (largest <= 0) return 0;
  return static_cast<uint32_t>(std::floor(std::log2(static_cast<double>(largest)))) + 1;
}

bool Texture::doLoad() {
  if (name == "texture:white") {
    // Static because `data` keeps the pointer after this function returns.
    static unsigned char white[4] = {255, 255, 255, 255};
    data = ImageData{white, 1, 1, vk::Format::eR8G8B8A8Srgb, 1};
  } else if (data.pixels == nullptr) {
    std::vector<std::string> candidates;
    const std::string path = findFileInParentDir(getExecutableDir(), "assets/textures/" + name, candidates);
    std::printf("loading texture %s from: %s\n", name.c_str(), path.c_str());
    int width = 0;
    int height = 0;
    int channels = 0;
    // The last argument makes the decoder deliver four channels whatever the file holds, matching
    // the four-byte format passed below.
    stbi_uc* pixels = path.empty() ? nullptr : stbi_load(path.c_str(), &width, &height, &channels, 4);
    if (!pixels) {
      std::printf("failed to load texture image %s \n", path.c_str());
      return false;
    }
    const bool ok = createGPUImage({pixels, width, height, vk::Format::eR8G8B8A8Srgb, mipLevelsFor(width, height)});
    // The upload has copied the pixels by now, whether it succeeded or not. `data` never pointed
    // at them, so another load decodes the file again.
    stbi_image_free(pixels);
    if (!ok) std::printf("failed to load texture image\n");
    return ok;
  }
  if (!createGPUImage(data)) {
    std::printf("failed to load texture image\n");
    return false;
  }
  return true;
}

bool Texture::createGPUImage(ImageData image) {
  const uint32_t texel = texelSize(image.format);
  // Both sides must be known to be positive before the casts to unsigned below.
  if (image.pixels == nullptr || image.width <= 0 || image.height <= 0 || image.mipLevels == 0 ||
      image.mipLevels > mipLevelsFor(image.width, image.height) || texel == 0) {
    std::printf("Texture \"%s\": refused image of %d x %d texels, %u mip levels\n", name.c_str(), image.width,
                image.height, image.mipLevels);
    return false;
  }
  if (!renderer) return false;
  const uint32_t largest = renderer->physicalDevice.getProperties().limits.maxImageDimension2D;
  if (static_cast<uint32_t>(image.width) > largest || static_cast<uint32_t>(image.height) > largest) {
    std::printf("Texture \"%s\": refused image of %d x %d texels, larger than the device allows\n", name.c_str(),
                image.width, image.height);
    return false;
  }
  // Widened before multiplying: 32768 x 32768 texels of 4 bytes are 4294967296, which 32 bits
  // would wrap to 0. The size covers the first mip level alone.
  const vk::DeviceSize size = static_cast<vk::DeviceSize>(image.width) * static_cast<vk::DeviceSize>(image.height) * texel;
  ImageManager& images = *renderer->imageManager;
  vk::raii::Buffer staging{nullptr};
  vk::raii::DeviceMemory memory{nullptr};
  images.allocateTextureStagingBuffer(size, staging, memory);
  void* mapped = memory.mapMemory(0, size);
  std::memcpy(mapped, image.pixels, static_cast<size_t>(size));
  memory.unmapMemory();
  auto created = images.createTexture(image.width, image.height, image.format, image.mipLevels, staging);
  imageId = static_cast<int32_t>(created.id);
  return static_cast<bool>(*images.getImage(created.id).image);
}

ImageView& Texture::getImageView() const { return getImageView(0); }

// Goes through the virtual resId(), so a derived class can choose another image.
ImageView& Texture::getImageView(unsigned index) const {
  return renderer->imageManager->getImageView(static_cast<uint32_t>(resId()), index);
}

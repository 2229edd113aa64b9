// Texture: one sampled 2D image on the GPU, kept by the render backend's ImageManager under
// `imageId`; materials and the interface bind it through resId() with "sampler:default".
//
// Three sources: the built-in one-texel opaque white "texture:white"; an image file below
// "assets/textures/" (named by the asset), decoded to 8-bit RGBA with a full mip chain
// (floor(log2(max(w, h))) + 1 levels); or caller-made pixels (`ImageData`, which the texture
// does not own and does not free), uploaded with their own format and mip count. Caller-made
// pixels with a width or height of 0 or below, 0 mip levels, more mip levels than the size
// allows, or a format without a known texel size are refused with a message; so is any image
// larger than the device's largest 2D image.
//
// Messages: "loading texture %s from: %s\n", "failed to load texture image %s \n" (file not
// decodable) and "failed to load texture image" (upload refused or failed). Unloading keeps
// the GPU image, which lives until the renderer is destroyed.
#pragma once

#include <cstdint>
#include <string>

#include <vulkan/vulkan.hpp>

#include "engine/assets/Asset.h"

struct ImageView;

class Texture : public Asset {
 public:
  struct ImageData {
    unsigned char* pixels = nullptr;
    int32_t width = -1;
    int32_t height = -1;
    vk::Format format = vk::Format::eR8G8B8A8Srgb;
    uint32_t mipLevels = 0;
  };

  explicit Texture(const std::string& name);
  Texture(const std::string& name, const ImageData& data);
  ~Texture() override;

  bool doLoad() override;
  bool doUnload() override { return true; }
  virtual int resId() const { return imageId; }

  // The ImageManager's view 0, or view `index`, of the texture's image.
  ImageView& getImageView() const;
  ImageView& getImageView(unsigned index) const;

  // Uploads one image; false with a message when the record cannot make a valid image.
  bool createGPUImage(ImageData image);

  // Texel block size in bytes of a format, 0 when unknown.
  static uint32_t texelSize(vk::Format format);
  static uint32_t mipLevelsFor(int32_t width, int32_t height);

  int32_t imageId = -1;
  ImageData data;
};

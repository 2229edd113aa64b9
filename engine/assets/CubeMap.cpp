/*
 * Decodes six face images with stb_image, checks them against each other and copies them into one
 * staging buffer, from which the image manager makes the cube image. The decoded pixels belong to
 * `faces` until createGPUImage() has copied and freed them. Whatever a refusal leaves behind is
 * released by freeFaces().
 */
#include "engine/assets/CubeMap.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include <stb/stb_image.h>

#include "engine/core/Utils.h"
#include "engine/render/ImageManager.h"
#include "engine/render/Renderer.h"

CubeMap::CubeMap(const std::string& name, const std::string& extension) : Texture(name), extension(extension) {}

CubeMap::~CubeMap() { freeFaces(); }

// Resetting each entry also clears its pointer, so a second call, such as the destructor's after a
// failed load, frees nothing twice.
void CubeMap::freeFaces() {
  for (ImageData& face : faces) {
    if (face.pixels) stbi_image_free(face.pixels);
    face = ImageData{};
  }
}

bool CubeMap::doLoad() {
  int firstSize = -1;
  for (size_t i = 0; i < faces.size(); ++i) {
    if (faces[i].pixels) continue;
    std::vector<std::string> candidates;
    const std::string relative = "assets/textures/" + name + "/" + faceNames[i] + extension;
    const std::string path = findFileInParentDir(getExecutableDir(), relative, candidates);
    std::printf("loading cube map image %s/%s from: %s\n", name.c_str(), faceNames[i].c_str(), path.c_str());
    int width = 0;
    int height = 0;
    int channels = 0;
    // The last argument makes stb_image deliver four channels whatever the file holds, which
    // matches the four-byte format stored with the face.
    stbi_uc* pixels = path.empty() ? nullptr : stbi_load(path.c_str(), &width, &height, &channels, 4);
    const char* failure = nullptr;
    if (!pixels) {
      std::printf("failed to load cube map image %s \n", path.c_str());
      failure = "";
    } else if (width != height) {
      std::printf("failed to load cube map image because this image is not a square: %s\n", path.c_str());
      failure = "";
    } else if (firstSize != -1 && width != firstSize) {
      std::printf("failed to load cube map image because this image has a different size to initial image: %s\n",
                  path.c_str());
      failure = "";
    }
    // The image just decoded is not in `faces` yet, so freeFaces() would miss it and it is freed
    // separately.
    if (failure) {
      if (pixels) stbi_image_free(pixels);
      freeFaces();
      return false;
    }
    faces[i] = ImageData{pixels, width, height, vk::Format::eR8G8B8A8Srgb, 1};
    firstSize = width;
  }
  if (!createGPUImage(faces)) {
    std::printf("failed to load cube map\n");
    return false;
  }
  return true;
}

bool CubeMap::createGPUImage(std::array<ImageData, 6>& images) {
  // The load has already required equal, square faces, so the width of the first one stands for
  // all six.
  if (!renderer ||
      static_cast<uint32_t>(images[0].width) > renderer->physicalDevice.getProperties().limits.maxImageDimensionCube) {
    if (renderer) std::printf("Cube map \"%s\": faces larger than the device allows\n", name.c_str());
    freeFaces();
    return false;
  }
  // For 512 x 512 faces of four-byte texels this is 1,048,576 bytes, and the staging buffer holds
  // six times that.
  const vk::DeviceSize faceSize = static_cast<vk::DeviceSize>(texelSize(images[0].format)) *
                                  static_cast<vk::DeviceSize>(images[0].width) *
                                  static_cast<vk::DeviceSize>(images[0].height);
  ImageManager& manager = *renderer->imageManager;
  vk::raii::Buffer staging{nullptr};
  vk::raii::DeviceMemory memory{nullptr};
  manager.allocateTextureStagingBuffer(6 * faceSize, staging, memory);
  auto* mapped = static_cast<unsigned char*>(memory.mapMemory(0, 6 * faceSize));
  for (size_t i = 0; i < images.size(); ++i) {
    std::memcpy(mapped + i * faceSize, images[i].pixels, static_cast<size_t>(faceSize));
    stbi_image_free(images[i].pixels);
    // Cleared because the destructor calls freeFaces(), which would otherwise free the same pixels
    // again.
    images[i].pixels = nullptr;
  }
  memory.unmapMemory();
  const ImageData first = images[0];
  auto created = manager.createCubeMap(first.width, first.height, first.format, first.mipLevels, staging);
  cubeImageId = static_cast<int32_t>(created.id);
  return static_cast<bool>(*manager.getImage(created.id).image);
}

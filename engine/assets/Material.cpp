/*
 * Turns a material's properties into what the GPU draws with: a record in a storage buffer shared
 * by the renderer's materials, and a descriptor set naming that buffer and the textures. The first
 * load creates the shared buffer, descriptor pool and layout, and later loads reuse them. A load
 * claims a slot, overwrites the properties with glTF factors if a library is given, writes the set
 * and finally uploads the record through update(). After changing properties, call update() again
 * to make the GPU copy follow.
 */
#include "engine/assets/Material.h"

#include <cstdio>

#include "engine/assets/AssetManager.h"
#include "engine/assets/Library.h"
#include "engine/assets/Texture.h"
#include "engine/render/Renderer.h"

namespace {

bool present(const AssetHandle<Texture>& texture) {
  return texture.manager != nullptr && texture.manager->has<Texture>(texture.name);
}

}  // namespace

Material::Material(const std::string& name, MaterialProperties properties)
    : Asset(name), properties(std::move(properties)) {}

// The properties stay at their defaults until doLoad() reads the glTF material.
Material::Material(const std::string& name, const AssetHandle<Library>& library, int index)
    : Asset(name), library(library), index(index) {}

Material::~Material() = default;

// The reserved floats keep the zeros of their initialisers.
MaterialRecord Material::record() const {
  MaterialRecord r;
  r.hasTexture2 = present(properties.texture2) ? 1.0f : 0.0f;
  r.hasTexture0 = present(properties.texture0) ? 1.0f : 0.0f;
  r.hasTexture1 = present(properties.texture1) ? 1.0f : 0.0f;
  r.color = properties.color;
  r.metallic = properties.metallic;
  r.roughness = properties.roughness;
  return r;
}

bool Material::doLoad() {
  std::printf("Loading material: %s\n", name.c_str());
  MaterialStorage& storage = renderer->materials;
  BufferHandle& storageBuffer = storage.storageBuffer;
  int32_t& storageBufferIndex = storage.storageBufferIndex;
  // Tested before anything is allocated, so a refused load leaves the shared state as it was.
  if (storageBufferIndex >= slotCount) {
    std::printf("Material \"%s\" not loaded: all %d material records are taken\n", name.c_str(), slotCount);
    return false;
  }
  const uint32_t alignment =
      static_cast<uint32_t>(renderer->physicalDevice.getProperties().limits.minStorageBufferOffsetAlignment);
  // With an alignment of 64, (64 + 47) & ~63 gives 64; with 16, 63 & ~15 gives 48.
  const uint32_t stride = strideFor(alignment);

  if (!storageBuffer.manager) {
    storageBuffer = renderer->bufferManager->allocate(slotCount * stride, vk::BufferUsageFlagBits::eStorageBuffer, false);
    storage.storageBufferFullAccess = storageBuffer.access(slotCount, stride, 0);
  }
  DescriptorManager& descriptors = *renderer->descriptorManager;
  if (!descriptors.hasPool("pool:material")) {
    // Room for 100 sets, one per record, each with one storage buffer and three samplers: 3 * 100
    // = 300.
    descriptors.pool("pool:material", 100,
                     {vk::DescriptorPoolSize(vk::DescriptorType::eStorageBuffer, 100),
                      vk::DescriptorPoolSize(vk::DescriptorType::eCombinedImageSampler, 300)});
  }
  if (!descriptors.hasLayout("layout:material")) {
    const auto fragment = vk::ShaderStageFlagBits::eFragment;
    std::vector<vk::DescriptorSetLayoutBinding> bindings = {
        {0, vk::DescriptorType::eStorageBuffer, 1, fragment},
        {1, vk::DescriptorType::eCombinedImageSampler, 1, fragment},
        {2, vk::DescriptorType::eCombinedImageSampler, 1, fragment},
        {3, vk::DescriptorType::eCombinedImageSampler, 1, fragment}};
    const vk::DescriptorBindingFlags partial = vk::DescriptorBindingFlagBits::ePartiallyBound;
    // One entry per binding, in the same order. Bindings 1 to 3 may stay unwritten when a texture
    // is absent; binding 0 has no such flag and must be written.
    const std::vector<vk::DescriptorBindingFlags> flags = {{}, partial, partial, partial};
    descriptors.layout("layout:material", bindings, vk::DescriptorSetLayoutBindingFlagsCreateInfo(flags));
  }

  // Covers this material's record alone: with a stride of 64, slot 2 starts at byte 128.
  slotView = storageBuffer.access(1, 48, static_cast<uint32_t>(storageBufferIndex) * stride);
  slot = storageBufferIndex++;

  Library* lib = library.manager ? library.manager->get<Library>(library.name) : nullptr;
  if (lib) {
    if (index < 0 || static_cast<size_t>(index) >= lib->model.materials.size()) {
      std::printf("Material \"%s\": glTF material %d does not exist; keeping the defaults\n", name.c_str(), index);
    } else {
      const tinygltf::PbrMetallicRoughness& pbr = lib->model.materials[index].pbrMetallicRoughness;
      // A factor without exactly four components leaves the colour unchanged.
      if (pbr.baseColorFactor.size() == 4) {
        properties.color = glm::vec4(pbr.baseColorFactor[0], pbr.baseColorFactor[1], pbr.baseColorFactor[2],
                                     pbr.baseColorFactor[3]);
      }
      properties.roughness = static_cast<float>(pbr.roughnessFactor);
      properties.metallic = static_cast<float>(pbr.metallicFactor);
      const tinygltf::Material& source = lib->model.materials[index];
      doubleSided = source.doubleSided;
      alphaMode = alphaModeOf(source.alphaMode);
      alphaCutoff = static_cast<float>(source.alphaCutoff);
    }
  }

  descriptorSet = descriptors.allocate("pool:material", "layout:material");
  descriptorSet.write(storage.storageBufferFullAccess, 0);
  const std::pair<const AssetHandle<Texture>*, uint32_t> textures[] = {
      {&properties.texture2, 1}, {&properties.texture0, 2}, {&properties.texture1, 3}};
  for (const auto& [texture, binding] : textures) {
    // The same test sets the record's flags, so a skipped binding has a flag of 0.
    if (!present(*texture)) continue;
    descriptorSet.writeImage(static_cast<uint32_t>(texture->manager->get<Texture>(texture->name)->resId()),
                             "sampler:default", binding);
  }
  // Comes last because the record must hold the factors read from the library above.
  update();
  return true;
}

// Needs the slotView made by doLoad(). Rewrites the record only; the texture bindings stay as
// doLoad() wrote them.
void Material::update() {
  const MaterialRecord r = record();
  slotView->manager->update(slotView->bufferId, &r, sizeof r, slotView->offset);
}

// Material: a surface's colour, roughness, metallic value and up to three textures.
//
// All materials of a renderer share one storage buffer of 100 records, each `stride` bytes apart (48
// rounded up to the device's minStorageBufferOffsetAlignment). A material takes the next
// record (`slot`) on load, never reused, writes its 48-byte record there and gets a set of
// "layout:material" holding the whole buffer (binding 0) and its present textures
// (texture2 at binding 1, texture0 at 2, texture1 at 3). Record layout (32-bit floats):
//   0: texture2 present, 4: texture0 present, 8: texture1 present, 12: 0,
//   16: colour rgba, 32: metallic, 36: roughness, 40..47: 0.
// A texture counts as present when its handle's manager holds a Texture of that name.
//
// Made from MaterialProperties, or from a library and a glTF material index (base colour,
// metallic and roughness factors, doubleSided, alphaMode and alphaCutoff; textures of the file
// are not read). `doubleSided`: the mesh system draws both faces of its primitives, the back
// ones lit as seen (their normal turned round). `alphaMode`: MASK is drawn as the file asks,
// the base colour's alpha (the factor's: no texture of the file is read) against
// `alphaCutoff`: at or above it the surface is opaque, below it nothing of it is drawn, in
// either pass (drawn() says which); BLEND is drawn opaque, and the library says so when it
// loads. A material made from properties is single-sided and opaque. When all 100 records
// are taken the load fails with a message and takes nothing. A glTF material index outside
// the document keeps the defaults with a message. The shared buffer, its view and the next
// free record are the renderer's (`Renderer::materials`), and so are the pool and the layout:
// they live as long as that renderer, and the materials of another renderer share another.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <glm/vec4.hpp>

#include "engine/assets/Asset.h"
#include "engine/assets/AssetHandle.h"
#include "engine/render/BufferManager.h"
#include "engine/render/DescriptorManager.h"
#include "engine/render/PipelineManager.h"

class Library;
class Texture;

struct MaterialProperties {
  glm::vec4 color{1.0f};
  float roughness = 1.0f;
  float metallic = 0.0f;
  AssetHandle<Texture> texture0;  // binding 2
  AssetHandle<Texture> texture1;  // binding 3
  AssetHandle<Texture> texture2;  // binding 1
};

// The 48-byte GPU record of one material.
struct MaterialRecord {
  float hasTexture2 = 0.0f;
  float hasTexture0 = 0.0f;
  float hasTexture1 = 0.0f;
  float reserved0 = 0.0f;
  glm::vec4 color{1.0f};
  float metallic = 0.0f;
  float roughness = 1.0f;
  float reserved1[2] = {0.0f, 0.0f};
};
static_assert(sizeof(MaterialRecord) == 48, "material record is 48 bytes");

class Material : public Asset {
 public:
  static constexpr int32_t slotCount = 100;
  enum class AlphaMode : uint8_t { Opaque, Mask, Blend };

  Material(const std::string& name, MaterialProperties properties);
  Material(const std::string& name, const AssetHandle<Library>& library, int index);
  ~Material() override;

  bool doLoad() override;
  bool doUnload() override { return true; }
  void update();

  // The record that update() writes, from the current properties.
  MaterialRecord record() const;
  // Whether anything of a surface of this material is drawn: false only for a MASK material
  // whose base colour alpha is below its cutoff.
  bool drawn() const { return drawnWith(alphaMode, properties.color.a, alphaCutoff); }
  static bool drawnWith(AlphaMode mode, float alpha, float cutoff) {
    return mode != AlphaMode::Mask || alpha >= cutoff;
  }
  // A glTF alphaMode ("OPAQUE", "MASK", "BLEND"; anything else is opaque).
  static AlphaMode alphaModeOf(const std::string& name) {
    return name == "MASK" ? AlphaMode::Mask : name == "BLEND" ? AlphaMode::Blend : AlphaMode::Opaque;
  }
  // 48 rounded up to a multiple of the alignment (a power of two).
  static uint32_t strideFor(uint32_t alignment) { return (alignment + 47u) & (0u - alignment); }

  AssetHandle<Library> library;
  int32_t index = -1;
  std::shared_ptr<BufferAccess const> slotView;
  MaterialProperties properties;
  DescriptorSetHandle descriptorSet;
  int32_t slot = -1;
  ShaderConfig shaders;
  bool doubleSided = false;
  AlphaMode alphaMode = AlphaMode::Opaque;
  float alphaCutoff = 0.5f;
};

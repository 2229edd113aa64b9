// Skin: one glTF skin of a loaded Library: its joint nodes, their inverse bind matrices and a
// GPU storage buffer with one joint matrix (64 bytes, column-major) per joint, bound at
// binding 0 of "layout:skinning" through `descriptorSet`.
//
// update() recomputes every joint matrix as globalTransform(joint node) * inverse bind matrix
// from the library's current node pose and uploads them all; posing code calls it after
// writing node transforms. Several skins of one library share its nodes.
//
// Input from the file is checked (readSkin): the skin index and every joint must exist; a
// skin without inverse bind matrices uses identity matrices, as glTF defines; a matrix
// accessor that is not float MAT4, or that holds fewer matrices than there are joints, fails
// the load with a message. A skin without joints makes no buffer and no descriptor set
// (there is nothing to bind): `descriptorSet` stays empty (no manager), and the mesh system
// draws no skinned batch whose skin has no set. A missing or unloaded library fails the load
// with a message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <tiny_gltf.h>

#include "engine/assets/Asset.h"
#include "engine/assets/AssetHandle.h"
#include "engine/render/BufferManager.h"
#include "engine/render/DescriptorManager.h"

class Library;

class Skin : public Asset {
 public:
  Skin(const std::string& name, const AssetHandle<Library>& library, int skinIndex);
  ~Skin() override;

  bool doLoad() override;
  bool doUnload() override;
  void update();

  // The checked copy of skin `skinIndex` and its inverse bind matrices, one per joint; false
  // with the reason in `error`.
  static bool readSkin(const Library& library, int skinIndex, tinygltf::Skin& skin,
                       std::vector<glm::mat4>& inverseBindMatrices, std::string& error);
  // jointMatrices from the library's current pose; no upload.
  void computeJointMatrices(const Library& library);

  AssetHandle<Library> library;
  uint32_t skinIndex = 0;
  uint32_t jointCount = 0;
  std::vector<glm::mat4> inverseBindMatrices;
  std::vector<glm::mat4> jointMatrices;
  std::shared_ptr<BufferAccess const> jointView;
  DescriptorSetHandle descriptorSet;
  tinygltf::Skin gltfSkin;

 private:
  int requestedIndex;
};

// Skin: one glTF skin of a loaded Library: its joint nodes, their inverse bind matrices and,
// per frame in flight, a GPU storage buffer with one joint matrix (64 bytes, column-major) per
// joint, bound at binding 0 of "layout:skinning" through that frame's set.
//
// update() recomputes every joint matrix as globalTransform(joint node) * inverse bind matrix
// from the library's current node pose, and counts those that mirror (`mirroredJoints`: a
// negative determinant, which turns the winding of what they move round on screen); posing
// code calls it after writing node transforms.
// The matrices reach the GPU through frameSet(frame), which the drawing code calls while it
// records frame slot `frame` (whose previous frame the GPU has finished): it writes the latest
// matrices into that slot's buffer when it does not hold them yet and returns the slot's set,
// so a pose never overwrites the joints an earlier frame in flight is still reading. The load
// writes every slot. Several skins of one library share its nodes.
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
#include "engine/render/FrameLifetime.h"

class Library;

class Skin : public Asset {
 public:
  Skin(const std::string& name, const AssetHandle<Library>& library, int skinIndex);
  ~Skin() override;

  bool doLoad() override;
  bool doUnload() override;
  void update();
  // The set of frame slot `frame` (the renderer's frameIndex), its buffer brought up to the
  // last update first.
  const DescriptorSetHandle& frameSet(uint32_t frame);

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
  uint32_t mirroredJoints = 0;  // of jointMatrices, those with a negative determinant
  PerFrame<std::shared_ptr<BufferAccess const>> jointView;
  PerFrame<DescriptorSetHandle> descriptorSet;
  tinygltf::Skin gltfSkin;

 private:
  void upload(uint32_t frame);

  int requestedIndex;
  uint64_t version = 0;        // raised by every update
  PerFrame<uint64_t> written;  // the version each slot's buffer holds
};

/*
 * Turns a glTF skin into joint matrices and keeps a copy of them in a storage buffer for each
 * frame slot. Loading checks the skin against its library, sizes the buffers from the joint count,
 * computes the first pose and fills every slot. After that, update() changes only the CPU matrices
 * and raises `version`; frameSet() compares it with what the slot last received and copies when
 * they differ.
 */
#include "engine/assets/Skin.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include <glm/matrix.hpp>

#include "engine/assets/AssetManager.h"
#include "engine/assets/Library.h"
#include "engine/render/Renderer.h"
#include "engine/render/SharedSets.h"

// The signed index is kept beside the unsigned one so that readSkin can refuse a negative request:
// -1 would read as 4294967295 in `skinIndex`.
Skin::Skin(const std::string& name, const AssetHandle<Library>& library, int skinIndex)
    : Asset(name), library(library), skinIndex(static_cast<uint32_t>(skinIndex)), requestedIndex(skinIndex) {}

Skin::~Skin() = default;

bool Skin::readSkin(const Library& library, int skinIndex, tinygltf::Skin& skin,
                    std::vector<glm::mat4>& inverseBindMatrices, std::string& error) {
  const tinygltf::Model& model = library.model;
  if (skinIndex < 0 || static_cast<size_t>(skinIndex) >= model.skins.size()) {
    error = "skin " + std::to_string(skinIndex) + " does not exist";
    return false;
  }
  const tinygltf::Skin& source = model.skins[skinIndex];
  for (int joint : source.joints) {
    if (joint < 0 || static_cast<size_t>(joint) >= library.nodes.size()) {
      error = "joint node " + std::to_string(joint) + " does not exist";
      return false;
    }
  }
  const size_t joints = source.joints.size();
  // Keeps jointCount * 64, the buffer size in bytes, within 32 bits: at most 67108863 joints pass.
  if (joints > std::numeric_limits<uint32_t>::max() / 64) {
    error = "skin has too many joints";
    return false;
  }
  inverseBindMatrices.assign(joints, glm::mat4(1.0f));
  if (source.inverseBindMatrices >= 0) {
    auto span = library.resolveAccessor(source.inverseBindMatrices, error, true);
    if (!span) {
      error = "inverse bind matrices: " + error;
      return false;
    }
    if (span->componentType != TINYGLTF_COMPONENT_TYPE_FLOAT || span->type != TINYGLTF_TYPE_MAT4) {
      error = "inverse bind matrices are not float MAT4";
      return false;
    }
    // More matrices than joints are accepted, and the surplus is not read.
    if (span->count < joints) {
      error = "skin has " + std::to_string(joints) + " joints but only " + std::to_string(span->count) +
              " inverse bind matrices";
      return false;
    }
    const unsigned char* bytes = library.data(*span);
    for (size_t i = 0; i < joints; ++i) std::memcpy(&inverseBindMatrices[i], bytes + 64 * i, 64);
  }
  // `skin` is written only once every check has passed, but a failed call may already have
  // overwritten `inverseBindMatrices`.
  skin = source;
  return true;
}

// Needs `jointCount`, `gltfSkin` and `inverseBindMatrices` from one successful readSkin, since the
// loop indexes both lists up to that count without checking.
void Skin::computeJointMatrices(const Library& lib) {
  jointMatrices.resize(jointCount);
  mirroredJoints = 0;
  for (uint32_t i = 0; i < jointCount; ++i) {
    jointMatrices[i] = lib.globalTransform(gltfSkin.joints[i]) * inverseBindMatrices[i];
    // The upper 3x3 part leaves translation out. A scale of (-1, 1, 1) gives -1 and counts; (-1,
    // -1, 1) gives +1, a rotation, and does not.
    if (glm::determinant(glm::mat3(jointMatrices[i])) < 0.0f) ++mirroredJoints;
  }
}

bool Skin::doLoad() {
  Library* lib = resolve(library);
  if (!lib || !lib->loaded) {
    std::printf("Skin \"%s\" needs a loaded library\n", name.c_str());
    return false;
  }
  std::string error;
  if (!readSkin(*lib, requestedIndex, gltfSkin, inverseBindMatrices, error)) {
    std::printf("Skin \"%s\": %s\n", name.c_str(), error.c_str());
    return false;
  }
  jointCount = static_cast<uint32_t>(gltfSkin.joints.size());
  jointMatrices.assign(jointCount, glm::mat4(0.0f));

  DescriptorManager& descriptors = *renderer->descriptorManager;
  const std::string& layout = shared::skinningLayout().make(descriptors);
  // A skin without joints has no matrices to bind, and a buffer cannot be empty: it gets no
  // sets at all rather than ones that were never written, and its skinned draws are skipped.
  if (jointCount > 0) {
    for (uint32_t frame = 0; frame < kFramesInFlight; ++frame) {
      descriptorSet[frame] = descriptors.allocate(shared::storagePool(), layout);
      BufferHandle buffer =
          renderer->bufferManager->allocate(jointCount * 64, vk::BufferUsageFlagBits::eStorageBuffer, true);
      jointView[frame] = buffer.access(jointCount, 64, 0);
      descriptorSet[frame].write(jointView[frame], 0);
    }
  }
  // Must come before the uploads: until here the matrices are all zero.
  update();
  // The new buffers are read by no frame yet: fill them all now.
  for (uint32_t frame = 0; frame < kFramesInFlight; ++frame) upload(frame);
  return true;
}

void Skin::update() {
  Library* lib = resolve(library);
  if (!lib) return;
  computeJointMatrices(*lib);
  ++version;
}

void Skin::upload(uint32_t frame) {
  const auto& view = jointView[frame];
  // Only the latest pose is copied. If a slot holds version 1 and two updates raise it to 3, its
  // next frameSet copies once, while the other slots keep their older matrices until their own
  // turn.
  if (view && jointCount > 0 && written[frame] != version) {
    view->manager->update(view->bufferId, jointMatrices.data(), jointCount * 64, view->offset);
  }
  written[frame] = version;
}

const DescriptorSetHandle& Skin::frameSet(uint32_t frame) {
  upload(frame);
  return descriptorSet[frame];
}

bool Skin::doUnload() {
  std::printf("unloading mesh...\n");
  return true;
}

/*
 * Defines the shared layouts and resource names as function-local statics. Each is built on its
 * first call, so it does not depend on the initialisation order of globals in other source files.
 * Four accessors return a full layout that SharedLayout::make can create; the others return just a
 * name, the key to an object created elsewhere.
 */
#include "engine/render/SharedSets.h"

#include "engine/render/DescriptorManager.h"

namespace {

SharedLayout single(const char* name, vk::DescriptorType type, vk::ShaderStageFlags stages) {
  return SharedLayout{name, {vk::DescriptorSetLayoutBinding(0, type, 1, stages)}};
}

}  // namespace

const std::string& SharedLayout::make(DescriptorManager& descriptors) const {
  // The check goes by name alone: an existing layout is kept even if its bindings differ, so
  // repeated calls are harmless.
  if (!descriptors.hasLayout(name)) descriptors.layout(name, bindings);
  return name;
}

namespace shared {

using Type = vk::DescriptorType;
using Stage = vk::ShaderStageFlagBits;

const SharedLayout& globalLayout() {
  static const SharedLayout layout = single("layout:global", Type::eUniformBuffer, Stage::eVertex | Stage::eFragment);
  return layout;
}

const SharedLayout& fogLayout() {
  static const SharedLayout layout = single("layout:fog", Type::eUniformBuffer, Stage::eFragment);
  return layout;
}

const SharedLayout& lightsLayout() {
  static const SharedLayout layout = single("layout:lights", Type::eStorageBuffer, Stage::eFragment);
  return layout;
}

const SharedLayout& skinningLayout() {
  static const SharedLayout layout = single("layout:skinning", Type::eStorageBuffer, Stage::eVertex);
  return layout;
}

// Carries no bindings, so make cannot create this layout; it has to exist before its name is used
// for a lookup.
const std::string& shadowMapLayout() {
  static const std::string name = "layout:shadow_map";
  return name;
}

const std::string& shadowMapSampler() {
  static const std::string name = "sampler:shadow_map";
  return name;
}

const std::string& uniformPool() {
  static const std::string name = "pool:single:uniform";
  return name;
}

const std::string& storagePool() {
  static const std::string name = "pool:single:storage";
  return name;
}

const std::string& imagePool() {
  static const std::string name = "pool:single:image";
  return name;
}

const std::string& defaultPool() {
  static const std::string name = "pool:default";
  return name;
}

}  // namespace shared

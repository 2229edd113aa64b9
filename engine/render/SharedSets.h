// The descriptor set layouts, pools and samplers that several parts of the program share,
// each defined once, here: the layouts by name and bindings, the pools and samplers (made by
// the renderer and createDefaultPools) by name. The names are the GPU resource names.
//
// Every accessor returns a reference to one object made on first use, so callers pass the
// names on without copying them. SharedLayout::make creates the layout in a manager unless
// one of that name exists already (a layout made there first is left as it is) and returns
// the name. Main thread only.
#pragma once

#include <string>
#include <vector>

#include <vulkan/vulkan_raii.hpp>

class DescriptorManager;

struct SharedLayout {
  std::string name;
  std::vector<vk::DescriptorSetLayoutBinding> bindings;

  const std::string& make(DescriptorManager& descriptors) const;
};

namespace shared {

// Binding 0, one uniform buffer, vertex and fragment: the camera globals (GlobalUniform).
const SharedLayout& globalLayout();
// Binding 0, one uniform buffer, fragment: the fog (FogUniform).
const SharedLayout& fogLayout();
// Binding 0, one storage buffer, fragment: the light list (LightUniform records).
const SharedLayout& lightsLayout();
// Binding 0, one storage buffer, vertex: a skin's joint matrices.
const SharedLayout& skinningLayout();
// Made by the renderer together with the shadow map and its sampler.
const std::string& shadowMapLayout();
const std::string& shadowMapSampler();

// The four shared pools of createDefaultPools.
const std::string& uniformPool();
const std::string& storagePool();
const std::string& imagePool();
const std::string& defaultPool();

}  // namespace shared

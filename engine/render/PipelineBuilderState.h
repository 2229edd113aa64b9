// The collected state of one graphics pipeline. The vectors own what the create-info
// structures point to; PipelineBuilder::build points every structure at the vectors and
// members of the state it builds from, so a copied state (or builder) is safe to build, and
// the pointers of a copy kept after build are never followed. The Context reads only
// `pushConstantRanges` of the copy it takes when a pipeline is bound.
//
// A fresh state has empty vectors and Vulkan's zero values in every structure (one sample
// per pixel).
#pragma once

#include <cstdint>
#include <vector>

#include <vulkan/vulkan.hpp>

struct PipelineBuilderState {
  std::vector<vk::VertexInputBindingDescription> vertexBindings;
  std::vector<vk::VertexInputAttributeDescription> vertexAttributes;
  std::vector<vk::DescriptorSetLayout> descriptorSetLayouts;
  std::vector<vk::PushConstantRange> pushConstantRanges;
  vk::GraphicsPipelineCreateInfo pipelineInfo{};
  vk::PipelineLayoutCreateInfo layoutInfo{};
  vk::PipelineRenderingCreateInfo renderingInfo{};
  vk::PipelineColorBlendAttachmentState colorBlendAttachment{};
  std::vector<vk::DynamicState> dynamicStates;
  vk::PipelineVertexInputStateCreateInfo vertexInputInfo{};
  std::vector<vk::PipelineShaderStageCreateInfo> shaderStages;
  vk::PipelineInputAssemblyStateCreateInfo inputAssemblyInfo{};
  vk::PipelineRasterizationStateCreateInfo rasterizationInfo{};
  vk::PipelineMultisampleStateCreateInfo multisampleInfo{};
  vk::PipelineColorBlendStateCreateInfo colorBlendInfo{};
  vk::PipelineDepthStencilStateCreateInfo depthStencilInfo{};
  vk::PipelineTessellationStateCreateInfo tessellationInfo{};
  vk::PipelineViewportStateCreateInfo viewportInfo{};
  vk::PipelineDynamicStateCreateInfo dynamicStateInfo{};
  std::vector<vk::Format> colorAttachmentFormats;
  vk::Format depthAttachmentFormat = vk::Format::eUndefined;
  vk::Viewport viewport{};
  vk::Rect2D scissor{};
  // Specialization constants 0, 1, ... of the stages in `specializedStages`, 32 bits each.
  vk::ShaderStageFlags specializedStages{};
  std::vector<uint32_t> specializationData;
  std::vector<vk::SpecializationMapEntry> specializationEntries;
  vk::SpecializationInfo specializationInfo{};
  // The serials of the modules of `shaderStages` and of the layouts of `descriptorSetLayouts`,
  // in the same order: what names them when states are compared (handles can come again).
  std::vector<uint64_t> shaderSerials;
  std::vector<uint64_t> layoutSerials;
};

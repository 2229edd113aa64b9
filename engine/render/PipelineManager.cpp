/*
 * Turns chained settings into one graphics pipeline, or finds one made earlier from equal
 * settings. Setters only write into the builder's own state. `build` reduces that state to a byte
 * string and looks it up in the manager; on a miss it aims the Vulkan structures at the state and
 * creates the layout and pipeline. Both paths end in the same `addPipeline` overload, which stores
 * the handles under the name and drops what nothing holds any more. Lookup relies on the
 * description being the same before and after `build` fills in its pointers.
 */
#include "engine/render/PipelineManager.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "engine/render/DescriptorManager.h"
#include "engine/render/RenderDecisions.h"
#include "engine/render/ShaderManager.h"

namespace {

// Leaves stencil contents as they are whatever the tests give. The stencil test is not switched on
// here, and `build` declares no stencil attachment format.
const vk::StencilOpState kKeepStencil(vk::StencilOp::eKeep, vk::StencilOp::eKeep, vk::StencilOp::eKeep,
                                      vk::CompareOp::eAlways, 0, 0, 0);

// Appends values as their bytes; each vector goes in with its length first.
class Description {
 public:
  // Bytes are compared as they lie in memory, so pass only types without padding: padding bytes
  // may differ between equal values. Structures that might have padding or hold pointers go in
  // field by field.
  template <typename T>
  void put(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    bytes.append(reinterpret_cast<const char*>(&value), sizeof(T));
  }
  template <typename T>
  void putAll(const std::vector<T>& values) {
    // Without the length, neighbouring vectors could run together: dynamic states {A, B} with no
    // formats would give the same bytes as {A} followed by a format whose value equals B.
    put(values.size());
    for (const T& value : values) put(value);
  }
  void putStencil(const vk::StencilOpState& op) {
    put(op.failOp);
    put(op.passOp);
    put(op.depthFailOp);
    put(op.compareOp);
    put(op.compareMask);
    put(op.writeMask);
    put(op.reference);
  }
  std::string bytes;
};

// Shared by the description and `build`, so the key and the created pipeline agree on which stages
// receive constants. Stages named with an empty value list count as not specialized.
bool isSpecialized(const PipelineBuilderState& s, const vk::PipelineShaderStageCreateInfo& stage) {
  return (s.specializedStages & stage.stage) && !s.specializationEntries.empty();
}

// Stages go in by position, so the same modules added in another order give another description
// and are compiled separately.
void describeShaders(const PipelineBuilderState& s, Description& d) {
  d.put(s.shaderStages.size());
  for (size_t i = 0; i < s.shaderStages.size(); ++i) {
    const vk::PipelineShaderStageCreateInfo& stage = s.shaderStages[i];
    // Stage i pairs with serial i. Code that appends to `shaderStages` must append the module's
    // serial too, because a stage without one is described as 0 and different modules would then
    // look alike.
    d.put(i < s.shaderSerials.size() ? s.shaderSerials[i] : uint64_t{0});
    d.put(stage.flags);
    d.put(stage.stage);
    // The entry point goes in as text, since equal names may sit at different addresses. The
    // closing zero byte marks where the name ends.
    d.bytes.append(stage.pName ? stage.pName : "").push_back('\0');
    d.put(isSpecialized(s, stage));
  }
  // With no values the stage mask has no effect, so it stays out and cannot split otherwise equal
  // states.
  if (s.specializationEntries.empty()) return;
  d.put(s.specializedStages);
  d.putAll(s.specializationData);
  d.put(s.specializationEntries.size());
  for (const vk::SpecializationMapEntry& entry : s.specializationEntries) {
    d.put(entry.constantID);
    d.put(entry.offset);
    d.put(entry.size);
  }
}

void describeFixedStages(const PipelineBuilderState& s, Description& d) {
  d.putAll(s.vertexBindings);
  d.putAll(s.vertexAttributes);
  d.put(s.inputAssemblyInfo.topology);
  d.put(s.inputAssemblyInfo.primitiveRestartEnable);
  d.put(s.tessellationInfo.flags);
  d.put(s.tessellationInfo.patchControlPoints);
  const vk::PipelineViewportStateCreateInfo& v = s.viewportInfo;
  d.put(v.viewportCount);
  d.put(v.scissorCount);
  // Only whether the pointer is set counts. Its address differs between copies of a state, and
  // `build` aims it anew, so including the address would defeat sharing. The viewport's values
  // matter only when it is static; leftovers in `state.viewport` are ignored otherwise.
  d.put(v.pViewports != nullptr);
  if (v.pViewports) d.put(s.viewport);
  d.put(v.pScissors != nullptr);
  if (v.pScissors) d.put(s.scissor);
  const vk::PipelineRasterizationStateCreateInfo& r = s.rasterizationInfo;
  d.put(r.flags);
  d.put(r.depthClampEnable);
  d.put(r.rasterizerDiscardEnable);
  d.put(r.polygonMode);
  d.put(r.cullMode);
  d.put(r.frontFace);
  d.put(r.depthBiasEnable);
  d.put(r.depthBiasConstantFactor);
  d.put(r.depthBiasClamp);
  d.put(r.depthBiasSlopeFactor);
  d.put(r.lineWidth);
  const vk::PipelineMultisampleStateCreateInfo& m = s.multisampleInfo;
  d.put(m.rasterizationSamples);
  d.put(m.sampleShadingEnable);
  d.put(m.minSampleShading);
  d.put(m.pSampleMask ? *m.pSampleMask : ~vk::SampleMask{0});
  d.put(m.pSampleMask != nullptr);
  d.put(m.alphaToCoverageEnable);
  d.put(m.alphaToOneEnable);
}

// Settings that `build` fixes for every pipeline, such as the view mask of 0 and the undefined
// stencil format, are left out. A setting that becomes variable there must be added to the
// description as well, or differing pipelines would be shared.
void describeOutput(const PipelineBuilderState& s, Description& d) {
  const vk::PipelineDepthStencilStateCreateInfo& z = s.depthStencilInfo;
  d.put(z.flags);
  d.put(z.depthTestEnable);
  d.put(z.depthWriteEnable);
  d.put(z.depthCompareOp);
  d.put(z.depthBoundsTestEnable);
  d.put(z.stencilTestEnable);
  d.putStencil(z.front);
  d.putStencil(z.back);
  d.put(z.minDepthBounds);
  d.put(z.maxDepthBounds);
  // `build` gives every colour attachment the one attachment state.
  const vk::PipelineColorBlendAttachmentState& a = s.colorBlendAttachment;
  d.put(s.colorBlendInfo.flags);
  d.put(s.colorBlendInfo.logicOpEnable);
  d.put(s.colorBlendInfo.logicOp);
  d.put(s.colorBlendInfo.blendConstants);
  d.put(a.blendEnable);
  d.put(a.srcColorBlendFactor);
  d.put(a.dstColorBlendFactor);
  d.put(a.colorBlendOp);
  d.put(a.srcAlphaBlendFactor);
  d.put(a.dstAlphaBlendFactor);
  d.put(a.alphaBlendOp);
  d.put(a.colorWriteMask);
  d.putAll(s.dynamicStates);
  // The number of formats also fixes how many blend attachments `build` makes, so the attachment
  // count in `colorBlendInfo`, which `build` overwrites, is not described.
  d.putAll(s.colorAttachmentFormats);
  d.put(s.depthAttachmentFormat);
}

}  // namespace

// The order of the parts is free but must be the same for every call, as the results are compared
// only with each other within one run.
std::string describePipeline(const PipelineBuilderState& state) {
  Description d;
  describeShaders(state, d);
  describeFixedStages(state, d);
  describeOutput(state, d);
  d.put(state.descriptorSetLayouts.size());
  for (size_t i = 0; i < state.descriptorSetLayouts.size(); ++i) {
    d.put(i < state.layoutSerials.size() ? state.layoutSerials[i] : uint64_t{0});
  }
  d.put(state.pushConstantRanges.size());
  for (const vk::PushConstantRange& range : state.pushConstantRanges) {
    d.put(range.stageFlags);
    d.put(range.offset);
    d.put(range.size);
  }
  // A member of a local object is not moved implicitly on return; without the move the whole
  // string would be copied.
  return std::move(d.bytes);
}

PipelineBuilder::PipelineBuilder(vk::raii::Device* device, PipelineManager* manager, ShaderManager* shaderManager,
                                 DescriptorManager* descriptorManager, std::string name)
    : device(device),
      manager(manager),
      shaderManager(shaderManager),
      descriptorManager(descriptorManager),
      name(std::move(name)) {}

// The state takes the module's plain handle and does not own it, so the module must still exist
// when `build` runs. The literal "main" lives for the whole program, which keeps `pName` valid in
// every copy of the state.
PipelineBuilder& PipelineBuilder::addShader(const std::string& moduleName, vk::ShaderStageFlagBits /*stage*/) {
  const ShaderManager::ShaderState& shader = shaderManager->shaders.at(moduleName);
  state.shaderStages.emplace_back(vk::PipelineShaderStageCreateFlags{}, shader.stage, *shader.module, "main");
  state.shaderSerials.push_back(shader.serial);
  return *this;
}

PipelineBuilder& PipelineBuilder::addShaders(ShaderConfig config) {
  // The fixed order gives equal configs equal descriptions. The entries point into `config`, which
  // is a by-value parameter and outlives the loop.
  const std::pair<const std::string*, vk::ShaderStageFlagBits> order[] = {
      {&config.vertex, vk::ShaderStageFlagBits::eVertex},
      {&config.fragment, vk::ShaderStageFlagBits::eFragment},
      {&config.compute, vk::ShaderStageFlagBits::eCompute},
      {&config.geometry, vk::ShaderStageFlagBits::eGeometry},
      {&config.tessellationControl, vk::ShaderStageFlagBits::eTessellationControl},
      {&config.tessellationEvaluation, vk::ShaderStageFlagBits::eTessellationEvaluation},
  };
  for (const auto& [moduleName, stage] : order) {
    if (!moduleName->empty()) addShader(*moduleName, stage);
  }
  return *this;
}

PipelineBuilder& PipelineBuilder::addVertexInputBinding(uint32_t binding, uint32_t stride, vk::VertexInputRate rate) {
  state.vertexBindings.emplace_back(binding, stride, rate);
  return *this;
}

PipelineBuilder& PipelineBuilder::addVertexInputAttribute(uint32_t location, uint32_t binding, vk::Format format,
                                                          uint32_t offset) {
  state.vertexAttributes.emplace_back(location, binding, format, offset);
  return *this;
}

PipelineBuilder& PipelineBuilder::addVertexInputAttributes(std::vector<vk::VertexInputAttributeDescription> attributes) {
  state.vertexAttributes.insert(state.vertexAttributes.end(), attributes.begin(), attributes.end());
  return *this;
}

// Size comes before offset here, the reverse of Vulkan's own order. For example, (64, 16, stages)
// covers bytes 16 to 79.
PipelineBuilder& PipelineBuilder::addPushConstantRange(uint32_t size, uint32_t offset, vk::ShaderStageFlags stages) {
  state.pushConstantRanges.emplace_back(stages, offset, size);
  return *this;
}

PipelineBuilder& PipelineBuilder::setViewportState(vk::Viewport viewport, vk::Rect2D scissor) {
  state.viewport = viewport;
  state.scissor = scissor;
  state.viewportInfo.viewportCount = 1;
  // A set pointer marks the viewport as static; null means it is dynamic. The address itself holds
  // only until the builder is copied, which is why `build` renews it. Passing eViewport or
  // eScissor to `setDynamicState` later clears both pointers again.
  state.viewportInfo.pViewports = &state.viewport;
  state.viewportInfo.scissorCount = 1;
  state.viewportInfo.pScissors = &state.scissor;
  return *this;
}

PipelineBuilder& PipelineBuilder::setInputAssembly(vk::PrimitiveTopology topology, bool primitiveRestart) {
  state.inputAssemblyInfo.topology = topology;
  state.inputAssemblyInfo.primitiveRestartEnable = primitiveRestart;
  return *this;
}

PipelineBuilder& PipelineBuilder::setRasterizer(vk::PolygonMode polygonMode, vk::CullModeFlags cullMode,
                                                vk::FrontFace frontFace, bool depthClamp, float lineWidth) {
  state.rasterizationInfo.polygonMode = polygonMode;
  state.rasterizationInfo.cullMode = cullMode;
  state.rasterizationInfo.frontFace = frontFace;
  state.rasterizationInfo.depthClampEnable = depthClamp;
  state.rasterizationInfo.lineWidth = lineWidth;
  return *this;
}

PipelineBuilder& PipelineBuilder::setMultisampling(vk::SampleCountFlagBits samples, bool sampleShading,
                                                   float minSampleShading) {
  state.multisampleInfo.rasterizationSamples = samples;
  state.multisampleInfo.sampleShadingEnable = sampleShading;
  state.multisampleInfo.minSampleShading = minSampleShading;
  return *this;
}

PipelineBuilder& PipelineBuilder::setColorBlendingLogic(bool enable, vk::LogicOp logicOp) {
  state.colorBlendInfo.logicOpEnable = enable;
  state.colorBlendInfo.logicOp = logicOp;
  // These two values are provisional: `build` replaces them with one attachment per colour format.
  state.colorBlendInfo.attachmentCount = 1;
  state.colorBlendInfo.pAttachments = &state.colorBlendAttachment;
  return *this;
}

PipelineBuilder& PipelineBuilder::setColorBlend(bool enable, vk::ColorComponentFlags writeMask, vk::BlendFactor src,
                                                vk::BlendFactor dst, vk::BlendOp op) {
  vk::PipelineColorBlendAttachmentState& a = state.colorBlendAttachment;
  a.blendEnable = enable;
  a.colorWriteMask = writeMask;
  a.srcColorBlendFactor = src;
  a.dstColorBlendFactor = dst;
  a.colorBlendOp = op;
  // Alpha goes back to source alone on each call, so `setAlphaColorBlend` has to come after this
  // setter to have an effect.
  a.srcAlphaBlendFactor = vk::BlendFactor::eOne;
  a.dstAlphaBlendFactor = vk::BlendFactor::eZero;
  a.alphaBlendOp = vk::BlendOp::eAdd;
  return *this;
}

PipelineBuilder& PipelineBuilder::setAlphaColorBlend(vk::BlendFactor src, vk::BlendFactor dst, vk::BlendOp op) {
  state.colorBlendAttachment.srcAlphaBlendFactor = src;
  state.colorBlendAttachment.dstAlphaBlendFactor = dst;
  state.colorBlendAttachment.alphaBlendOp = op;
  return *this;
}

// Touches neither the stencil test switch nor the depth bounds, which keep the zero values of a
// fresh state unless set directly.
PipelineBuilder& PipelineBuilder::setDepthStencil(bool depthTest, bool depthWrite, vk::CompareOp compareOp) {
  state.depthStencilInfo.depthTestEnable = depthTest;
  state.depthStencilInfo.depthWriteEnable = depthWrite;
  state.depthStencilInfo.depthCompareOp = compareOp;
  state.depthStencilInfo.front = kKeepStencil;
  state.depthStencilInfo.back = kKeepStencil;
  return *this;
}

PipelineBuilder& PipelineBuilder::setDynamicState(std::vector<vk::DynamicState> states) {
  for (vk::DynamicState dynamicState : states) {
    state.dynamicStates.push_back(dynamicState);
    if (dynamicState == vk::DynamicState::eViewport || dynamicState == vk::DynamicState::eScissor) {
      // The counts stay at 1 although the pointers go: Vulkan still needs to know how many
      // viewports and scissors the command buffer will supply.
      state.viewportInfo.viewportCount = 1;
      state.viewportInfo.pViewports = nullptr;
      state.viewportInfo.scissorCount = 1;
      state.viewportInfo.pScissors = nullptr;
    }
  }
  return *this;
}

PipelineBuilder& PipelineBuilder::setRenderingInfo(std::vector<vk::Format> colorFormats, vk::Format depthFormat) {
  state.colorAttachmentFormats.insert(state.colorAttachmentFormats.end(), colorFormats.begin(), colorFormats.end());
  state.depthAttachmentFormat = depthFormat;
  return *this;
}

// Call this once and before the setters that adjust it, since it overwrites blending, depth,
// rasterizer and multisampling settings. Formats and dynamic states are appended instead: a later
// `setRenderingInfo` with one colour format leaves two, so a depth-only pipeline cannot start from
// here. Shaders, vertex input, tessellation, depth bias, set layouts and push constants are not
// touched.
PipelineBuilder& PipelineBuilder::setDefaults() {
  setRenderingInfo({manager->colorFormat}, kDepthFormat);
  setColorBlendingLogic(false, vk::LogicOp::eNoOp);
  state.depthStencilInfo.front = kKeepStencil;
  state.depthStencilInfo.back = kKeepStencil;
  setInputAssembly(vk::PrimitiveTopology::eTriangleList, false);
  setRasterizer(vk::PolygonMode::eFill, vk::CullModeFlagBits::eNone, vk::FrontFace::eClockwise, false, 1.0f);
  setMultisampling(vk::SampleCountFlagBits::e1, false, 1.0f);
  state.depthStencilInfo.depthTestEnable = false;
  state.depthStencilInfo.depthWriteEnable = false;
  state.depthStencilInfo.depthCompareOp = vk::CompareOp::eLessOrEqual;
  setColorBlend(false,
                vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG | vk::ColorComponentFlagBits::eB |
                    vk::ColorComponentFlagBits::eA,
                vk::BlendFactor::eSrcAlpha, vk::BlendFactor::eOneMinusSrcAlpha, vk::BlendOp::eAdd);
  // Pipelines with these defaults take their viewport and scissor from the command buffer, so both
  // must be set there before drawing.
  setDynamicState({vk::DynamicState::eViewport, vk::DynamicState::eScissor});
  return *this;
}

PipelineBuilder& PipelineBuilder::setTessellationState(uint32_t patchControlPoints,
                                                       vk::PipelineTessellationStateCreateFlags flags) {
  state.tessellationInfo.patchControlPoints = patchControlPoints;
  state.tessellationInfo.flags = flags;
  return *this;
}

// Writes into the same structure as `setRasterizer`, but the two share no fields, so their order
// does not matter.
PipelineBuilder& PipelineBuilder::setDepthBias(bool enable, float constantFactor, float clamp, float slopeFactor) {
  state.rasterizationInfo.depthBiasEnable = enable;
  state.rasterizationInfo.depthBiasConstantFactor = constantFactor;
  state.rasterizationInfo.depthBiasClamp = clamp;
  state.rasterizationInfo.depthBiasSlopeFactor = slopeFactor;
  return *this;
}

// The handle and its serial are appended together, which keeps the two vectors the same length and
// in the same order for `describePipeline`. The layout stays owned elsewhere and must exist until
// `build` has run.
PipelineBuilder& PipelineBuilder::addDescriptorSetLayout(const std::string& layoutName) {
  const DescriptorSetLayout& layout = descriptorManager->getLayout(layoutName);
  state.descriptorSetLayouts.push_back(*layout.layout);
  state.layoutSerials.push_back(layout.serial);
  return *this;
}

PipelineBuilder& PipelineBuilder::setSpecialization(vk::ShaderStageFlags stages, std::vector<int32_t> values) {
  state.specializedStages = stages;
  // The conversion to unsigned keeps the 32 bits: -1 is stored as 0xFFFFFFFF, and a shader
  // constant declared as a signed integer reads -1 again.
  state.specializationData.assign(values.begin(), values.end());
  state.specializationEntries.clear();
  for (uint32_t id = 0; id < values.size(); ++id) {
    // Constants are packed without gaps, so constant 2 is read from byte offset 8 with size 4.
    state.specializationEntries.emplace_back(id, id * static_cast<uint32_t>(sizeof(uint32_t)), sizeof(uint32_t));
  }
  return *this;
}

// Nothing is registered until the last step, so if a check or a Vulkan call throws, the name keeps
// the pipeline it had. The builder keeps its state and can be built again; unchanged, it finds its
// own pipeline.
void PipelineBuilder::build() {
  PipelineBuilderState& s = state;
  if (s.descriptorSetLayouts.size() > kMaxBoundDescriptorSets) {
    throw std::runtime_error(name + " binds " + std::to_string(s.descriptorSetLayouts.size()) +
                             " descriptor sets, more than the " + std::to_string(kMaxBoundDescriptorSets) +
                             " a pipeline may bind");
  }
  // `same` holds the pipeline while the entry is replaced, so rebuilding a name with an equal
  // state keeps its pipeline and serial even when that name was the only holder.
  if (std::shared_ptr<const CompiledPipeline> same = manager->findCompiled(describePipeline(s))) {
    manager->addPipeline(name, std::move(same), s);
    return;
  }
  s.specializationInfo = vk::SpecializationInfo(s.specializationEntries, vk::ArrayProxyNoTemporaries<const uint32_t>(s.specializationData));
  for (vk::PipelineShaderStageCreateInfo& stage : s.shaderStages) {
    // Null is written as well, so a stage that is no longer specialized does not keep an old
    // pointer.
    stage.pSpecializationInfo = isSpecialized(s, stage) ? &s.specializationInfo : nullptr;
  }
  // Every pointer is set here from this state, whatever earlier setters or a copy left.
  const std::vector<vk::PipelineColorBlendAttachmentState> blendAttachments(s.colorAttachmentFormats.size(),
                                                                            s.colorBlendAttachment);
  // The count has to match the colour formats given in `renderingInfo`: two formats get two copies
  // of the blend state, and a depth-only pipeline gets 0 and a null pointer.
  s.colorBlendInfo.attachmentCount = static_cast<uint32_t>(blendAttachments.size());
  s.colorBlendInfo.pAttachments = blendAttachments.empty() ? nullptr : blendAttachments.data();

  s.dynamicStateInfo = vk::PipelineDynamicStateCreateInfo({}, s.dynamicStates);
  s.vertexInputInfo.setVertexBindingDescriptions(s.vertexBindings);
  s.vertexInputInfo.setVertexAttributeDescriptions(s.vertexAttributes);
  // Only pointers that are already set are renewed; setting a null one would turn a dynamic
  // viewport into a static one and no longer fit the description looked up above.
  if (s.viewportInfo.pViewports) s.viewportInfo.pViewports = &s.viewport;
  if (s.viewportInfo.pScissors) s.viewportInfo.pScissors = &s.scissor;

  s.layoutInfo = vk::PipelineLayoutCreateInfo({}, s.descriptorSetLayouts, s.pushConstantRanges);
  // Owned locally at first: if creating the pipeline throws, the layout is destroyed on the way
  // out.
  vk::raii::PipelineLayout layout(*device, s.layoutInfo);

  s.renderingInfo.viewMask = 0;
  s.renderingInfo.setColorAttachmentFormats(s.colorAttachmentFormats);
  s.renderingInfo.depthAttachmentFormat = s.depthAttachmentFormat;
  s.renderingInfo.stencilAttachmentFormat = vk::Format::eUndefined;

  s.pipelineInfo = vk::GraphicsPipelineCreateInfo({}, s.shaderStages, &s.vertexInputInfo, &s.inputAssemblyInfo,
                                                  &s.tessellationInfo, &s.viewportInfo, &s.rasterizationInfo,
                                                  &s.multisampleInfo, &s.depthStencilInfo, &s.colorBlendInfo,
                                                  &s.dynamicStateInfo, *layout, nullptr, 0, nullptr, -1);
  // Must follow the assignment above, which resets the whole structure including `pNext`. With no
  // render pass given, this chained structure is what tells the driver the attachment formats.
  s.pipelineInfo.pNext = &s.renderingInfo;
  vk::raii::Pipeline pipeline(*device, nullptr, s.pipelineInfo);

  // The blend attachments above die with this call; the kept copy must not point at them.
  s.colorBlendInfo.pAttachments = nullptr;
  manager->addPipeline(name, std::move(layout), std::move(pipeline), s);
}

PipelineManager::PipelineManager(vk::raii::Device* device, ShaderManager* shaderManager,
                                 DescriptorManager* descriptorManager, vk::Format colorFormat)
    : colorFormat(colorFormat), device(device), shaderManager(shaderManager), descriptorManager(descriptorManager) {}

// Registers nothing by itself. The builder keeps a plain pointer to this manager, so the manager
// must stay at the same address until `build` has run.
PipelineBuilder PipelineManager::construct(const std::string& name) {
  return PipelineBuilder(device, this, shaderManager, descriptorManager, name);
}

// The reference stays valid while other names are added, but building this name again changes the
// entry in place, so handles copied from it earlier may by then be destroyed.
const PipelineState& PipelineManager::get(const std::string& name) const { return pipelines.at(name); }

bool PipelineManager::has(const std::string& name) const { return pipelines.count(name) != 0; }

void PipelineManager::addPipeline(const std::string& name, vk::raii::PipelineLayout&& layout,
                                  vk::raii::Pipeline&& pipeline, PipelineBuilderState state) {
  auto compiled = std::make_shared<CompiledPipeline>();
  compiled->layout = std::move(layout);
  compiled->pipeline = std::move(pipeline);
  // The first pipeline gets 1, which leaves 0 for an entry that has no pipeline yet.
  compiled->serial = ++pipelinesMade;
  // Has to happen before `state` is moved away below. The map holds only a weak pointer, so it
  // never keeps a pipeline alive; the local `compiled` does until the name takes over.
  byDescription[describePipeline(state)] = compiled;
  addPipeline(name, std::move(compiled), std::move(state));
}

void PipelineManager::addPipeline(const std::string& name, std::shared_ptr<const CompiledPipeline> compiled,
                                  PipelineBuilderState state) {
  PipelineState& entry = pipelines[name];
  // Empty for a new name. For a known one it keeps the old pipeline alive until the entry is
  // completely rewritten.
  std::shared_ptr<const CompiledPipeline> old = std::move(entry.compiled);
  // The handles are copied out first because `compiled` is empty once it has been moved into the
  // entry.
  entry.layout = *compiled->layout;
  entry.pipeline = *compiled->pipeline;
  entry.serial = compiled->serial;
  entry.compiled = std::move(compiled);
  entry.state = std::move(state);
  // The old pipeline and layout go here unless another name holds them.
  old.reset();
  // Runs after the reset, so the description of a pipeline destroyed just now is swept too; the
  // other way round it would stay until the next registration.
  std::erase_if(byDescription, [](const auto& item) { return item.second.expired(); });
}

std::shared_ptr<const CompiledPipeline> PipelineManager::findCompiled(const std::string& description) const {
  const auto found = byDescription.find(description);
  // A description whose pipeline is gone gives null, just like an unknown one. On a match the
  // caller becomes a co-owner, so the pipeline cannot vanish before it is registered.
  return found == byDescription.end() ? nullptr : found->second.lock();
}

size_t PipelineManager::compiledCount() const {
  std::vector<const CompiledPipeline*> seen;
  for (const auto& [name, entry] : pipelines) seen.push_back(entry.compiled.get());
  // `unique` removes only neighbouring repeats, so equal pointers are brought together first.
  // Three names holding P, Q and P sort so that both P stand side by side, and the count is 2.
  std::sort(seen.begin(), seen.end());
  return static_cast<size_t>(std::unique(seen.begin(), seen.end()) - seen.begin());
}

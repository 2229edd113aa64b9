// Named graphics pipelines for dynamic rendering. A caller asks `construct` for a builder,
// chains setters (each returns the builder) and calls `build`, which makes the layout and
// the pipeline and registers them with a copy of the state. Shader modules and set layouts
// are taken by name from the shader and descriptor managers; unknown names throw
// std::out_of_range.
//
// Names whose states describe the same pipeline share one: `build` compares everything it
// would hand to the driver (the shader modules and set layouts by their serials) with the
// pipelines that are registered and, on a match, registers the name with the existing
// pipeline and layout instead of making new ones. Many names, one per material say, then
// cost one compile, and the driver's per-pipeline shader variants are made once. Building a
// name again replaces its pipeline and layout; the old ones are destroyed at once unless
// another name still holds them, so only a name that no frame in flight uses may be rebuilt.
//
// Every pipeline made has a serial, unique among all the pipelines this manager has made: a
// name built again with another state gets a new one, even where the driver hands out the
// handle of the destroyed pipeline again, so what must tell pipelines apart over time (the
// shadow pass's notes) goes by the serial, never by the handle.
//
// Colour blending gets one attachment state per colour format (none for depth-only
// pipelines). `setDefaults` gives the manager's colour format, the one the renderer draws the
// swapchain's images in. A pipeline that binds more than kMaxBoundDescriptorSets sets
// (RenderDecisions.h) is refused by `build` with std::runtime_error, on every device. Main
// thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <vulkan/vulkan_raii.hpp>

#include "engine/render/PipelineBuilderState.h"

class ShaderManager;
class DescriptorManager;
class PipelineManager;

// Module names per stage; an empty name means no such stage.
struct ShaderConfig {
  std::string vertex;
  std::string fragment;
  std::string geometry;
  std::string compute;
  std::string tessellationControl;
  std::string tessellationEvaluation;
};

// A made pipeline and its layout, held by every name registered with them.
struct CompiledPipeline {
  vk::raii::PipelineLayout layout{nullptr};
  vk::raii::Pipeline pipeline{nullptr};
  uint64_t serial = 0;  // see the top
};

// One registered name: the handles of its (possibly shared) pipeline and layout, valid while
// the entry holds `compiled`, the pipeline's serial, and a copy of the state it was built from.
struct PipelineState {
  vk::PipelineLayout layout;
  vk::Pipeline pipeline;
  uint64_t serial = 0;
  PipelineBuilderState state;
  std::shared_ptr<const CompiledPipeline> compiled;
};

class PipelineBuilder {
 public:
  PipelineBuilder(vk::raii::Device* device, PipelineManager* manager, ShaderManager* shaderManager,
                  DescriptorManager* descriptorManager, std::string name);

  // The stage comes from the module's record, not from `stage`.
  PipelineBuilder& addShader(const std::string& moduleName, vk::ShaderStageFlagBits stage);
  // Vertex, fragment, compute, geometry, tessellation control, tessellation evaluation.
  PipelineBuilder& addShaders(ShaderConfig config);
  PipelineBuilder& addVertexInputBinding(uint32_t binding, uint32_t stride, vk::VertexInputRate rate);
  PipelineBuilder& addVertexInputAttribute(uint32_t location, uint32_t binding, vk::Format format, uint32_t offset);
  PipelineBuilder& addVertexInputAttributes(std::vector<vk::VertexInputAttributeDescription> attributes);
  PipelineBuilder& addPushConstantRange(uint32_t size, uint32_t offset, vk::ShaderStageFlags stages);
  PipelineBuilder& setViewportState(vk::Viewport viewport, vk::Rect2D scissor);
  PipelineBuilder& setInputAssembly(vk::PrimitiveTopology topology, bool primitiveRestart);
  PipelineBuilder& setRasterizer(vk::PolygonMode polygonMode, vk::CullModeFlags cullMode, vk::FrontFace frontFace,
                                 bool depthClamp, float lineWidth);
  PipelineBuilder& setMultisampling(vk::SampleCountFlagBits samples, bool sampleShading, float minSampleShading);
  PipelineBuilder& setColorBlendingLogic(bool enable, vk::LogicOp logicOp);
  // Also resets the alpha blend to one, zero, add.
  PipelineBuilder& setColorBlend(bool enable, vk::ColorComponentFlags writeMask, vk::BlendFactor src,
                                 vk::BlendFactor dst, vk::BlendOp op);
  PipelineBuilder& setAlphaColorBlend(vk::BlendFactor src, vk::BlendFactor dst, vk::BlendOp op);
  PipelineBuilder& setDepthStencil(bool depthTest, bool depthWrite, vk::CompareOp compareOp);
  // Appends; a viewport or scissor state drops the static viewport and scissor.
  PipelineBuilder& setDynamicState(std::vector<vk::DynamicState> states);
  // Appends the colour formats and sets the depth format.
  PipelineBuilder& setRenderingInfo(std::vector<vk::Format> colorFormats, vk::Format depthFormat);
  PipelineBuilder& setDefaults();
  PipelineBuilder& setTessellationState(uint32_t patchControlPoints, vk::PipelineTessellationStateCreateFlags flags);
  PipelineBuilder& setDepthBias(bool enable, float constantFactor, float clamp, float slopeFactor);
  // The n-th layout added becomes set number n - 1.
  PipelineBuilder& addDescriptorSetLayout(const std::string& layoutName);
  // The shaders of `stages` get the values as their specialization constants 0, 1, ...
  // (32-bit integers); a second call replaces the first.
  PipelineBuilder& setSpecialization(vk::ShaderStageFlags stages, std::vector<int32_t> values);
  void build();

  vk::raii::Device* device;
  PipelineManager* manager;
  ShaderManager* shaderManager;
  DescriptorManager* descriptorManager;
  std::string name;
  PipelineBuilderState state;
};

class PipelineManager {
 public:
  PipelineManager(vk::raii::Device* device, ShaderManager* shaderManager, DescriptorManager* descriptorManager,
                  vk::Format colorFormat);

  PipelineBuilder construct(const std::string& name);
  // Unknown name: std::out_of_range.
  const PipelineState& get(const std::string& name) const;
  bool has(const std::string& name) const;
  void addPipeline(const std::string& name, vk::raii::PipelineLayout&& layout, vk::raii::Pipeline&& pipeline,
                   PipelineBuilderState state);
  // Registers `name` with a pipeline and layout that are registered already (used by `build`).
  void addPipeline(const std::string& name, std::shared_ptr<const CompiledPipeline> compiled,
                   PipelineBuilderState state);
  // The registered pipeline made from a state with this description, if any (used by `build`).
  std::shared_ptr<const CompiledPipeline> findCompiled(const std::string& description) const;

  // Distinct pipelines held by the registered names (at most `pipelines.size()`).
  size_t compiledCount() const;

  std::unordered_map<std::string, PipelineState> pipelines;
  vk::Format colorFormat;  // the colour attachment format setDefaults gives
  vk::raii::Device* device;
  ShaderManager* shaderManager;
  DescriptorManager* descriptorManager;

 private:
  // Description (see describePipeline) to the pipeline made from it, while a name holds it.
  std::unordered_map<std::string, std::weak_ptr<const CompiledPipeline>> byDescription;
  uint64_t pipelinesMade = 0;
};

// Everything `build` hands to the driver for this state, as bytes: the shader stages (module
// serial, stage, entry point, specialization), vertex input, input assembly, tessellation,
// viewport, rasterization, multisampling, depth and stencil, blending, dynamic states, the
// attachment formats, the set layouts (by serial) and push-constant ranges. Two states with
// the same description make the same pipeline.
std::string describePipeline(const PipelineBuilderState& state);

// The per-frame draw interface. Renderer::beginFrame returns one for every frame; every
// system records its draws of both passes through it: bind a registered pipeline by name,
// bind descriptor sets by id, push constants, collect vertex buffers and an index buffer,
// and draw. All but the vertex and index bindings are recorded at once; those are recorded
// by `draw`, which then forgets them (the vertex count stays until it is set again). The
// Context owns no GPU object and checks nothing beyond the managers' lookups (unknown
// pipeline names, buffer ids and set ids throw std::out_of_range).
//
// Index views of 2-byte elements are bound as 16-bit indices, all others as 32-bit.
// Pushes reach the vertex stage plus the stages of the bound pipeline's push-constant
// ranges that overlap the pushed bytes. Every draw reports about how many triangles it draws
// to the renderer (Renderer::drewWork), which on a software device hands the pass's work
// over to the rasterizer in parts. Main thread only, one Context per frame.
//
// What is bound already is not recorded again: a pipeline, a descriptor set without dynamic
// offsets in the same place, and the same pushed bytes, while the pipeline layout stays the
// same (a new layout forgets the sets and pushes the Context has seen). A software device
// does a share of the work of every bind again at the next draw.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <vulkan/vulkan.hpp>

#include "engine/render/PipelineBuilderState.h"

class Renderer;
struct BufferAccess;
namespace vk::raii {
class CommandBuffer;
}

class Context {
 public:
  Context() = default;
  Context(Renderer* renderer, vk::raii::CommandBuffer* commandBuffer);

  void setPipeline(const std::string& name);
  // The front face, for a bound pipeline that has it as dynamic state (set it after each such
  // bind: a pipeline without it undoes it).
  void setFrontFace(vk::FrontFace frontFace);
  void addBuffers(std::vector<std::shared_ptr<BufferAccess const>>& views);
  void addBuffer(unsigned bufferId, unsigned vertexCount, unsigned byteOffset);
  void setIndices(const std::shared_ptr<BufferAccess const>& view);
  void bindDescriptorSet(unsigned setId, unsigned firstSet, std::vector<unsigned> dynamicOffsets);
  void bindDescriptorSets(std::vector<unsigned> setIds, unsigned firstSet);
  void pushConstants(const void* data, unsigned size, unsigned offset);
  void pushModelConstant(const glm::mat4& model);
  void draw(unsigned instanceCount);
  // The same from instance `firstInstance` on (gl_InstanceIndex counts from it).
  void draw(unsigned instanceCount, unsigned firstInstance);
  // In the shadow pass, what its draws read that the Context does not see (the contents of
  // instance, joint or height buffers): see Renderer::beginShadowPass. Elsewhere nothing.
  // Every draw of the shadow pass notes its pipeline, the pushed bytes, the front face, the
  // index buffer and its counts by itself; vertex buffers and descriptor sets are left out,
  // since a frame slot's copies of one buffer differ by handle only.
  void noteShadowInput(const void* bytes, size_t size);

  Renderer* renderer = nullptr;
  vk::raii::CommandBuffer* commandBuffer = nullptr;
  PipelineBuilderState state;
  vk::Pipeline pipeline;
  vk::PipelineLayout pipelineLayout;
  std::vector<vk::Buffer> vertexBuffers;
  std::vector<vk::DeviceSize> vertexOffsets;
  uint32_t vertexCount = 0;
  vk::Buffer indexBuffer;
  vk::IndexType indexType = vk::IndexType::eUint16;
  uint32_t indexOffset = 0;
  uint32_t indexCount = 0;

 private:
  // The sets bound under `pipelineLayout`, by set number (null: none known), and the bytes
  // pushed under it with the stages each byte went to (none: not pushed).
  std::vector<vk::DescriptorSet> boundSets;
  std::vector<unsigned char> pushed;
  std::vector<vk::ShaderStageFlags> pushedStages;
  void bindSet(vk::DescriptorSet set, unsigned firstSet);
  void noteShadowDraw(unsigned instanceCount, unsigned firstInstance);
  vk::FrontFace frontFace = vk::FrontFace::eCounterClockwise;
};

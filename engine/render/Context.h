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
//
// In the shadow pass every draw notes for the renderer what it draws from (see
// Renderer::beginShadowPass), all of it from what the Context records: the pipeline, by its
// serial (a pipeline made anew may have a destroyed one's handle, PipelineManager.h), the
// bytes pushed under its layout, the front face and cull mode last set, the counts and first
// instance, and every range of a buffer the draw reads, by the content the range holds when
// the frame is submitted (never by handle or id: a frame slot's copies of one buffer differ
// by those only). The ranges: each per-vertex buffer from its offset over the vertices drawn
// (for an indexed draw, over the vertex count it was added with), each per-instance one over
// the drawn instances from the first, the indices drawn, and for each of the pipeline's set
// numbers the buffer ranges the set bound there was written with (DescriptorManager). An
// image in such a set is noted by its id (images are filled once, when they are made); a
// binding written from raw descriptor infos cannot be followed and makes the frame's notes
// differ from every other frame's. Whatever a shader reads beyond these (indices past a
// stream's count) is the caller's fault. Systems note nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <vulkan/vulkan.hpp>

#include "engine/render/BufferRange.h"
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
  // The faces culled, for a bound pipeline that has it as dynamic state (the same holds).
  void setCullMode(vk::CullModeFlags cullMode);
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
  uint64_t pipelineSerial = 0;  // of `pipeline` (0: none bound)
  // What the bindings name, for the shadow pass's notes: the buffer id and vertex count of
  // each collected vertex buffer, the index buffer's id, and the id of the set last bound at
  // each set number in this frame under any layout (kNoSet: none).
  static constexpr uint32_t kNoSet = 0xFFFFFFFFu;
  std::vector<uint32_t> vertexBufferIds;
  std::vector<uint32_t> vertexCounts;
  uint32_t indexBufferId = 0;
  std::vector<uint32_t> boundSetIds;
  void noteSetId(unsigned setId, unsigned firstSet);
  // The ranges a shadow draw reads, and what it reads through its sets beyond buffers (pairs
  // of kind and id); kept between draws for their capacity.
  std::vector<BufferRange> shadowReads;
  std::vector<uint64_t> setNotes;
  void collectShadowReads(unsigned instanceCount, unsigned firstInstance);
  void bindSet(vk::DescriptorSet set, unsigned firstSet);
  void noteShadowDraw(unsigned instanceCount, unsigned firstInstance);
  vk::FrontFace frontFace = vk::FrontFace::eCounterClockwise;
  vk::CullModeFlags cullMode;
};

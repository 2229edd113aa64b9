/*
 * Turns calls by name and id into Vulkan commands, leaving out binds and pushes that would repeat
 * what is already in effect. setPipeline has to come first, since sets and pushes are recorded
 * under its layout and compared with what that layout has seen. Vertex and index buffers only pile
 * up in members until draw records and drops them. In a shadow pass draw first describes itself to
 * the renderer, working from those same members, so every binding call also keeps the ids and
 * counts that description needs.
 */
#include "engine/render/Context.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include <vulkan/vulkan_raii.hpp>

#include "engine/render/BufferManager.h"
#include "engine/render/DescriptorManager.h"
#include "engine/render/PipelineManager.h"
#include "engine/render/RenderDecisions.h"
#include "engine/render/Renderer.h"

namespace {

// What a patch is counted as for Renderer::drewWork: about a terrain chunk's triangles.
constexpr uint64_t kTrianglesPerPatch = 400;

// Saturates instead of wrapping: 0x100000010 becomes 0xFFFFFFFF, where a plain cast would give
// 0x10 and make a huge range look tiny.
uint32_t clampTo32(uint64_t value) { return static_cast<uint32_t>(std::min<uint64_t>(value, 0xFFFFFFFFu)); }

}  // namespace

Context::Context(Renderer* renderer, vk::raii::CommandBuffer* commandBuffer)
    : renderer(renderer), commandBuffer(commandBuffer) {}

void Context::setPipeline(const std::string& name) {
  const PipelineState& bound = renderer->pipelineManager->get(name);
  // Copied before the early return below, so the vertex bindings, push ranges and topology that
  // later calls read are those of the name asked for, even when the pipeline is already bound.
  state = bound.state;
  // Only the records tied to the layout go. The set ids noted for shadow draws stay, because they
  // are kept per set number under any layout.
  if (bound.layout != pipelineLayout) {
    pipelineLayout = bound.layout;
    boundSets.clear();
    pushed.clear();
    pushedStages.clear();
  }
  // Names that share a pipeline follow one another in a pass (one per material, say): the
  // driver's work for a bind is done once. Dynamic state set since stays as it is.
  if (bound.serial == pipelineSerial) return;
  pipeline = bound.pipeline;
  pipelineSerial = bound.serial;
  commandBuffer->bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline);
  ++renderer->frameRecord.pipelineBinds;
}

void Context::setFrontFace(vk::FrontFace face) {
  commandBuffer->setFrontFace(face);
  // Remembered for the shadow notes alone; it does not suppress a repeated call, so each one is
  // recorded.
  frontFace = face;
}

void Context::setCullMode(vk::CullModeFlags mode) {
  commandBuffer->setCullMode(mode);
  cullMode = mode;
}

void Context::addBuffers(std::vector<std::shared_ptr<BufferAccess const>>& views) {
  for (const auto& view : views) addBuffer(view->bufferId, view->count, view->offset);
}

void Context::addBuffer(unsigned bufferId, unsigned count, unsigned byteOffset) {
  vertexBuffers.push_back(*renderer->bufferManager->getBuffer(bufferId).buffer);
  vertexOffsets.push_back(byteOffset);
  vertexBufferIds.push_back(bufferId);
  vertexCounts.push_back(count);
  // The buffer added last decides the vertex count of a non-indexed draw: after buffers of 36 and
  // then 100 elements, 100 vertices are drawn. Add the stream that should set the count last.
  vertexCount = count;
}

void Context::setIndices(const std::shared_ptr<BufferAccess const>& view) {
  indexBuffer = *renderer->bufferManager->getBuffer(view->bufferId).buffer;
  indexBufferId = view->bufferId;
  indexType = view->elementSize == 2 ? vk::IndexType::eUint16 : vk::IndexType::eUint32;
  indexOffset = view->offset;
  indexCount = view->count;
}

void Context::noteSetId(unsigned setId, unsigned firstSet) {
  // Set numbers skipped over are filled with kNoSet, so collectShadowReads passes them by instead
  // of looking up a set nobody bound.
  if (boundSetIds.size() <= firstSet) boundSetIds.resize(firstSet + 1, kNoSet);
  boundSetIds[firstSet] = setId;
}

void Context::bindSet(vk::DescriptorSet set, unsigned firstSet) {
  if (boundSets.size() <= firstSet) boundSets.resize(firstSet + 1);
  boundSets[firstSet] = set;
}

void Context::bindDescriptorSet(unsigned setId, unsigned firstSet, std::vector<unsigned> dynamicOffsets) {
  const vk::DescriptorSet set = *renderer->descriptorManager->getSet(setId).set;
  // Noted before the early return: two ids are told apart here even when no bind has to be
  // recorded.
  noteSetId(setId, firstSet);
  if (dynamicOffsets.empty() && firstSet < boundSets.size() && boundSets[firstSet] == set) return;
  commandBuffer->bindDescriptorSets(vk::PipelineBindPoint::eGraphics, pipelineLayout, firstSet, set, dynamicOffsets);
  // A set bound with dynamic offsets is bound again next time: the offsets may differ.
  bindSet(dynamicOffsets.empty() ? set : vk::DescriptorSet{}, firstSet);
  ++renderer->frameRecord.descriptorSetBinds;
}

void Context::bindDescriptorSets(std::vector<unsigned> setIds, unsigned firstSet) {
  std::vector<vk::DescriptorSet> sets;
  sets.reserve(setIds.size());
  for (size_t i = 0; i < setIds.size(); ++i) {
    sets.push_back(*renderer->descriptorManager->getSet(setIds[i]).set);
    noteSetId(setIds[i], firstSet + static_cast<unsigned>(i));
  }
  // The run is skipped only if every set in it is already in place; one difference binds the whole
  // run again. With firstSet 1 and two sets, boundSets must reach at least size 3 before the
  // comparison is tried.
  bool same = !sets.empty() && firstSet + sets.size() <= boundSets.size();
  for (size_t i = 0; same && i < sets.size(); ++i) same = boundSets[firstSet + i] == sets[i];
  if (same) return;
  commandBuffer->bindDescriptorSets(vk::PipelineBindPoint::eGraphics, pipelineLayout, firstSet, sets, nullptr);
  for (size_t i = 0; i < sets.size(); ++i) bindSet(sets[i], firstSet + static_cast<unsigned>(i));
  renderer->frameRecord.descriptorSetBinds += static_cast<uint32_t>(sets.size());
}

void Context::pushConstants(const void* data, unsigned size, unsigned offset) {
  // Vulkan wants every stage whose range overlaps the pushed bytes named in the call, so the
  // stages depend on the offset and size as well as on the pipeline.
  const vk::ShaderStageFlags stages = pushConstantStages(state.pushConstantRanges, size, offset);
  const auto* bytes = static_cast<const unsigned char*>(data);
  const size_t end = size_t{offset} + size;
  bool same = end <= pushed.size() && std::memcmp(pushed.data() + offset, bytes, size) == 0;
  // Equal bytes are not enough: a byte that went to fewer stages before must be pushed again for
  // the others to see it.
  for (size_t i = offset; same && i < end; ++i) same = pushedStages[i] == stages;
  if (same) return;
  commandBuffer->getDispatcher()->vkCmdPushConstants(**commandBuffer, pipelineLayout,
                                                        static_cast<VkShaderStageFlags>(stages), offset, size, data);
  // Grows to the furthest byte pushed: 64 bytes at 0 and then 16 at 80 give 96. The gap from 64 to
  // 79 has no stages, so it cannot pass for bytes already pushed.
  if (pushed.size() < end) {
    pushed.resize(end);
    pushedStages.resize(end);
  }
  std::memcpy(pushed.data() + offset, bytes, size);
  std::fill(pushedStages.begin() + offset, pushedStages.begin() + static_cast<std::ptrdiff_t>(end), stages);
  ++renderer->frameRecord.pushes;
}

// Takes up bytes 0 to 63, the matrix column by column as glm stores it; other constants pushed
// beside it belong at offset 64 or later.
void Context::pushModelConstant(const glm::mat4& model) { pushConstants(&model[0][0], sizeof(glm::mat4), 0); }

void Context::draw(unsigned instanceCount) { draw(instanceCount, 0); }

// The fixed-size record goes first and carries the lengths of the pushed bytes, the reads and the
// set notes that follow, so the end of one part cannot be taken for the start of the next. It must
// run before draw clears the collected buffers.
void Context::noteShadowDraw(unsigned instanceCount, unsigned firstInstance) {
  shadowReads.clear();
  setNotes.clear();
  collectShadowReads(instanceCount, firstInstance);
  // Counts of every part, so that no two different draws note the same run of bytes.
  struct Draw {
    uint64_t pipelineSerial;
    uint32_t indexed, indexOffset, indexCount, vertexCount, instanceCount, firstInstance, frontFace, cullMode;
    uint32_t pushedBytes, reads, setNotes;
    uint32_t zero;  // fills the struct out to its alignment: no byte of it is left unset
  };
  // Index fields are zeroed for a non-indexed draw because indexOffset and indexCount keep the
  // values of an earlier one, which would make equal draws look different.
  const Draw draw{pipelineSerial,
                  indexBuffer ? 1u : 0u,
                  indexBuffer ? indexOffset : 0u,
                  indexBuffer ? indexCount : 0u,
                  vertexCount,
                  instanceCount,
                  firstInstance,
                  static_cast<uint32_t>(frontFace),
                  static_cast<uint32_t>(cullMode),
                  static_cast<uint32_t>(pushed.size()),
                  static_cast<uint32_t>(shadowReads.size()),
                  static_cast<uint32_t>(setNotes.size()),
                  0u};
  // The struct is noted as raw bytes, and padding would hold arbitrary values. The fields add up
  // to 8 + 32 + 12 + 4 = 56 bytes, a multiple of its 8-byte alignment; a new field has to keep it
  // so.
  static_assert(std::has_unique_object_representations_v<Draw>, "a draw's note has no padding");
  renderer->noteShadowBytes(&draw, sizeof draw);
  renderer->noteShadowBytes(pushed.data(), pushed.size());
  renderer->noteShadowBytes(setNotes.data(), setNotes.size() * sizeof(uint64_t));
  for (const BufferRange& read : shadowReads) renderer->noteShadowRead(read);
}

// Works out byte ranges from strides and counts. A per-instance stream of stride 64 at offset 256,
// drawn for 5 instances from instance 10, starts at 256 + 640 = 896 and is 320 bytes long. The
// products are taken in 64 bits and clamped at the end.
void Context::collectShadowReads(unsigned instanceCount, unsigned firstInstance) {
  for (size_t i = 0; i < vertexBufferIds.size(); ++i) {
    const vk::VertexInputBindingDescription* binding = nullptr;
    for (const vk::VertexInputBindingDescription& described : state.vertexBindings) {
      if (described.binding == i) binding = &described;
    }
    // A stream the pipeline does not take is not read.
    if (!binding) continue;
    const bool perInstance = binding->inputRate == vk::VertexInputRate::eInstance;
    const uint64_t first = vertexOffsets[i] + (perInstance ? uint64_t{binding->stride} * firstInstance : 0);
    // A non-indexed draw reads its vertices from the first; an indexed one, as far as its
    // indices point, which is taken to be within the count the stream was added with.
    const uint64_t vertices = indexBuffer ? vertexCounts[i] : vertexCount;
    const uint64_t size = uint64_t{binding->stride} * (perInstance ? instanceCount : vertices);
    shadowReads.push_back(BufferRange{vertexBufferIds[i], clampTo32(first), clampTo32(size)});
  }
  if (indexBuffer) {
    const uint64_t indexSize = indexType == vk::IndexType::eUint16 ? 2 : 4;
    shadowReads.push_back(BufferRange{indexBufferId, indexOffset, clampTo32(indexSize * indexCount)});
  }
  // Sets left at higher numbers by an earlier pipeline are ignored, since the current one has no
  // layout for them.
  const size_t numbers = std::min(state.descriptorSetLayouts.size(), boundSetIds.size());
  for (size_t number = 0; number < numbers; ++number) {
    if (boundSetIds[number] == kNoSet) continue;
    for (const SetBindingContent& content : renderer->descriptorManager->getSet(boundSetIds[number]).contents) {
      if (content.kind == SetBindingContent::Kind::Buffer) {
        shadowReads.push_back(BufferRange{content.id, content.offset, content.size});
      } else {
        // An image by its id; raw infos by the frame's number, which no other frame notes.
        setNotes.push_back(static_cast<uint64_t>(content.kind));
        setNotes.push_back(content.kind == SetBindingContent::Kind::Image ? content.id : renderer->framesBegun);
      }
    }
  }
}

void Context::draw(unsigned instanceCount, unsigned firstInstance) {
  // Has to precede the clearing at the end, which empties the very lists the notes are made from.
  if (renderer->recordingShadowPass()) noteShadowDraw(instanceCount, firstInstance);
  // A draw without vertex buffers is allowed, for shaders that make their own vertices; it uses
  // the vertexCount set last.
  if (!vertexBuffers.empty()) {
    commandBuffer->bindVertexBuffers(0, vertexBuffers, vertexOffsets);
    ++renderer->frameRecord.vertexBufferBinds;
  }
  uint64_t work = 0;
  if (indexBuffer) {
    commandBuffer->bindIndexBuffer(indexBuffer, indexOffset, indexType);
    ++renderer->frameRecord.indexBufferBinds;
    commandBuffer->drawIndexed(indexCount, instanceCount, 0, 0, firstInstance);
    // Counts a triangle list: 36 indices over 10 instances make 12 * 10 = 120 triangles.
    work = static_cast<uint64_t>(indexCount / 3) * instanceCount;
  } else {
    commandBuffer->draw(vertexCount, instanceCount, 0, firstInstance);
    work = static_cast<uint64_t>(vertexCount / 3) * instanceCount;
  }
  // A patch may be tessellated into hundreds of triangles.
  if (state.inputAssemblyInfo.topology == vk::PrimitiveTopology::ePatchList) {
    // Replaces the count above, taking each instance as one patch: 10 instances count as 4000
    // triangles.
    work = static_cast<uint64_t>(instanceCount) * kTrianglesPerPatch;
  }
  renderer->drewWork(work);
  renderer->drawStats.drawCalls += 1;
  renderer->drawStats.vertices += vertexCount;
  renderer->drawStats.instances += instanceCount;
  vertexBuffers.clear();
  vertexOffsets.clear();
  vertexBufferIds.clear();
  vertexCounts.clear();
  // A null index buffer is what marks a draw as non-indexed, so setIndices is needed again before
  // each indexed draw.
  indexBuffer = nullptr;
}

// The physics system's debug line draw.
#include "engine/systems/physics/PhysicsSystem.h"

#include <cstdio>

#include <glm/mat4x4.hpp>

#include "engine/assets/AssetManager.h"
#include "engine/assets/Shader.h"
#include "engine/runtime/Engine.h"
#include "engine/render/Context.h"
#include "engine/render/Renderer.h"
#include "engine/render/SharedSets.h"
#include "engine/systems/mesh/MeshRenderSystem.h"

namespace {

// `shadersMissing` is set, and said, the first time the shaders cannot be had; from then on
// they are not looked for again (only taken if something else has loaded them since).
bool buildDebugPipeline(Engine& engine, bool& shadersMissing) {
  Renderer& renderer = *engine.renderer;
  AssetManager& assets = *engine.assetManager;
  // The scene normally loads them; load them here when it did not.
  for (auto [name, stage] : {std::pair{"debug_lines.vert", vk::ShaderStageFlagBits::eVertex},
                             std::pair{"debug_lines.frag", vk::ShaderStageFlagBits::eFragment}}) {
    // Presence is judged by the shader manager's table, both before loading and after, so a load
    // that left nothing there counts as missing.
    if (renderer.shaderManager->shaders.count(name)) continue;
    if (shadersMissing) return false;
    assets.load<Shader>(name, stage);
    if (!renderer.shaderManager->shaders.count(name)) {
      std::printf("Debug line shaders missing: debug lines are not drawn\n");
      shadersMissing = true;
      return false;
    }
  }
  // This failure does not set `shadersMissing`, so the next draw tries again once the layout may
  // have been registered.
  if (!renderer.descriptorManager->hasLayout(shared::globalLayout().name)) return false;
  // The stride is 24 bytes, with the position at offset 0 and the colour at 12, so it must change
  // together with DebugVertex. The 64-byte push range is one mat4 (16 floats of 4 bytes), which
  // draw fills for the vertex stage.
  renderer.pipelineManager->construct("pipeline:debug_lines")
      .setDefaults()
      .setDepthStencil(true, true, vk::CompareOp::eLessOrEqual)
      .setInputAssembly(vk::PrimitiveTopology::eLineList, false)
      .setRasterizer(vk::PolygonMode::eLine, vk::CullModeFlagBits::eNone, vk::FrontFace::eClockwise, false, 1.0f)
      .addShader("debug_lines.vert", vk::ShaderStageFlagBits::eVertex)
      .addShader("debug_lines.frag", vk::ShaderStageFlagBits::eFragment)
      .addVertexInputBinding(0, sizeof(DebugVertex), vk::VertexInputRate::eVertex)
      .addVertexInputAttributes({{0, 0, vk::Format::eR32G32B32Sfloat, 0}, {1, 0, vk::Format::eR32G32B32Sfloat, 12}})
      .addDescriptorSetLayout(shared::globalLayout().name)
      .addPushConstantRange(64, 0, vk::ShaderStageFlagBits::eVertex)
      .build();
  return true;
}

}  // namespace

// Packs the vertices that update left in the cache, uploads them to the current frame's buffer and
// issues one draw. Every listed entity needs a cache value, because the lookup uses at().
void PhysicsSystem::draw(Context* ctx, std::vector<Obj> objs, RenderPassStage /*stage*/) {
  Renderer& renderer = *engine->renderer;
  DebugLineGpu& gpu = debugGpu;

  // The lines are drawn with the mesh system's camera globals; without that system, not at all.
  auto* mesh = meshSystem.find(*engine);
  if (!mesh) return;
  const DescriptorSetHandle& globals = mesh->frameGlobalSet();
  if (!globals.manager) return;
  if (!renderer.pipelineManager->has("pipeline:debug_lines") && !buildDebugPipeline(*engine, debugShadersMissing)) {
    return;
  }

  gpu.staging.clear();
  for (Obj& obj : objs) {
    const std::vector<DebugVertex>& vertices = cache.at(obj.id).vertices;
    gpu.staging.insert(gpu.staging.end(), vertices.begin(), vertices.end());
  }
  const auto total = static_cast<uint32_t>(gpu.staging.size());
  // Leaving here avoids a zero-sized upload and keeps `debugVertexView` at the buffer of the last
  // real draw.
  if (total == 0) return;

  // Growth replaces the buffers of all frames together, since one `capacity` describes them all.
  // With 100 held and 240 needed, each becomes 240; a later frame of 180 reuses them and draws
  // just 180.
  if (gpu.capacity < total) {
    for (auto& view : gpu.views) {
      // The manager and id are captured by value because `view` is overwritten just below, before
      // the deferred release runs.
      if (view) renderer.releaseLater([manager = view->manager, id = view->bufferId] { manager->free(id); });
      const BufferHandle buffer =
          renderer.bufferManager->allocate(total * sizeof(DebugVertex), vk::BufferUsageFlagBits::eVertexBuffer, false);
      view = buffer.access(total, sizeof(DebugVertex), 0);
    }
    gpu.capacity = total;
  }
  debugVertexView = gpu.views[renderer.frameIndex];
  renderer.bufferManager->update(debugVertexView->bufferId, gpu.staging.data(), total * sizeof(DebugVertex),
                                 debugVertexView->offset);

  ctx->setPipeline("pipeline:debug_lines");
  ctx->bindDescriptorSet(globals.id, 0, {});
  // The lines were generated from each body's world transform, so the model matrix is the
  // identity.
  ctx->pushModelConstant(glm::mat4(1.0f));
  ctx->addBuffer(debugVertexView->bufferId, total, debugVertexView->offset);
  ctx->draw(1);
}

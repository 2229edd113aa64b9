/*
 * Draws the sky from a direction-only view of the first camera. The first enter builds the shared
 * GPU objects, and each enter then takes a descriptor set and writes the current cube map into it;
 * draw only reads what was prepared there, plus the fog alpha, which it pushes anew each time.
 * setSkyBox must therefore come before a camera enters for its map to be used. Sets go back
 * through the deferred release, as frames in flight may still read them.
 */
#include "engine/systems/skybox/SkyBoxSystem.h"

#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>

#include "engine/assets/AssetManager.h"
#include "engine/assets/CubeMap.h"
#include "engine/assets/Shader.h"
#include "engine/runtime/Engine.h"
#include "engine/render/Context.h"
#include "engine/render/Renderer.h"

namespace {

// Copied byte for byte into the push constants: the matrix fills bytes 0 to 63 and fogAlpha
// follows at 64.
struct SkyPush {
  glm::mat4 inverseViewProjection;
  float fogAlpha;
};
static_assert(sizeof(SkyPush) == 68, "the sky's push block is 68 bytes");

// Without both sky shaders there is no pipeline, and the sky is not drawn.
void buildPipeline(Renderer& renderer, vk::ShaderStageFlagBits vertexStage, vk::ShaderStageFlagBits fragmentStage) {
  const auto all = vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG | vk::ColorComponentFlagBits::eB |
                   vk::ColorComponentFlagBits::eA;
  // Source alpha weighs the sky against the colour already in the target: at alpha 0.25 a pixel
  // keeps three quarters of what was there.
  renderer.pipelineManager->construct("pipeline:skybox")
      .setDefaults()
      .setDepthStencil(true, false, vk::CompareOp::eLessOrEqual)
      .setColorBlend(true, all, vk::BlendFactor::eSrcAlpha, vk::BlendFactor::eOneMinusSrcAlpha, vk::BlendOp::eAdd)
      .addShader("skybox.vert", vertexStage)
      .addShader("skybox.frag", fragmentStage)
      .addPushConstantRange(sizeof(SkyPush), 0, vk::ShaderStageFlagBits::eVertex | vk::ShaderStageFlagBits::eFragment)
      .addDescriptorSetLayout("layout:skybox")
      .build();
}

}  // namespace

void SkyBoxSystem::setSkyBox(const AssetHandle<CubeMap>& map, float alpha) {
  cubeMap = map;
  fogAlpha = alpha;
}

void SkyBoxSystem::initSystem() {
  Renderer& renderer = *engine->renderer;
  AssetManager& assets = *engine->assetManager;
  engine->createDefaultGPUResources();
  assets.load<Shader>("skybox.vert", vk::ShaderStageFlagBits::eVertex);
  assets.load<Shader>("skybox.frag", vk::ShaderStageFlagBits::eFragment);
  renderer.descriptorManager->layout(
      "layout:skybox",
      {vk::DescriptorSetLayoutBinding(0, vk::DescriptorType::eCombinedImageSampler, 1, vk::ShaderStageFlagBits::eFragment)});

  // Looked up again after loading because a shader that failed gives null here, and its stage
  // could not be read.
  const Shader* vertex = assets.get<Shader>("skybox.vert");
  const Shader* fragment = assets.get<Shader>("skybox.frag");
  if (vertex && fragment) buildPipeline(renderer, vertex->stage, fragment->stage);


  Sampler sampler;  // linear and repeating
  sampler.compareOp = vk::CompareOp::eLess;
  renderer.imageManager->createSampler("sampler:skybox", std::move(sampler));

  vertexBuffer = renderer.bufferManager->allocate(1, vk::BufferUsageFlagBits::eVertexBuffer, false);
}

std::optional<SkyBoxCache> SkyBoxSystem::enter(Obj /*obj*/) {
  // The vertex buffer is made last in initSystem, so its manager doubles as the mark that setup
  // has run. Setup must precede acquireSet, which needs the layout by name.
  if (!vertexBuffer.manager) initSystem();
  SkyBoxCache cache;
  cache.set = deferred.acquireSet(*engine->renderer, *engine->renderer->descriptorManager, "pool:single:image",
                                  "layout:skybox");
  if (!cubeMap.name.empty()) {
    const CubeMap* map = resolve(cubeMap);
    // A negative id would turn into a huge index in the unsigned cast below, so such a map leaves
    // hasImage false and the set unwritten.
    if (map && map->resId() >= 0) {
      cache.set.writeImage(static_cast<uint32_t>(map->resId()), "sampler:skybox", 0);
      cache.hasImage = true;
    }
  }
  return cache;
}

void SkyBoxSystem::exit(Obj obj) {
  auto it = cache.find(obj.id);
  if (it != cache.end()) deferred.releaseSet(*engine->renderer, it->second.set, "pool:single:image", "layout:skybox");
}

void SkyBoxSystem::draw(Context* ctx, std::vector<Obj> objs, RenderPassStage /*stage*/) {
  // Guards the front() calls, which are undefined on an empty vector.
  if (objs.empty()) return;
  const SkyBoxCache& sky = cache.at(objs.front().id);
  const CameraComp* camera = objs.front().get<CameraComp>();
  // Binding a set that was never written, or a pipeline that was not built for lack of a shader,
  // is avoided by leaving before any command is recorded.
  if (!sky.hasImage || !engine->renderer->pipelineManager->has("pipeline:skybox")) return;

  glm::mat4 view = camera->camera.getView();
  // Column 3 holds the view's translation. Resetting it keeps the camera's rotation only, so the
  // sky turns with the camera but never comes nearer as it moves.
  view[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
  const SkyPush push{glm::inverse(camera->camera.getProjection() * view), fogAlpha};

  ctx->setPipeline("pipeline:skybox");
  ctx->pushConstants(&push, sizeof push, 0);
  // The buffer supplies the vertex count of 6; its single byte holds no vertex data.
  ctx->addBuffer(vertexBuffer.id, 6, 0);
  ctx->bindDescriptorSet(sky.set.id, 0, {});
  ctx->draw(1);
}

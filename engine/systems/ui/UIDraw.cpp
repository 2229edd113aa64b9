// Drawing of the overlay elements.
//
// initSystem (once, from the first enter) finds "assets/fonts/Arial Rounded Bold.ttf" upwards
// from the executable's folder and loads the font "Arial Rounded Bold", fills the 80-byte
// unit quad (positions, then texture coordinates), makes "layout:single:image", loads
// "ui.vert" and "ui.frag" and builds "pipeline:ui" (triangle fan) and "pipeline:ui:text"
// (triangle list), both blended, without depth test, one 96-byte push block for the vertex
// stage. enter gives every element a set holding its texture: an image's own, the font
// atlas for a text, "texture:white" for the rest.
//
// draw keeps the orthographic camera's extent equal to the renderer's and draws every element
// that is not hidden, in list order, with one draw each: push {projection x model, colour,
// image flag, text flag}, its set, and the unit quad or the text's mesh. A text's mesh is
// rebuilt whenever its text changes: six vertices per glyph with an area, centred for anchor
// 1; the superseded buffer is freed once no frame in flight reads it. A text without a
// visible glyph makes no buffer and draws nothing, and so does a text while the font or its
// atlas is missing, or an image whose texture is not loaded. When an element leaves the
// system (exit) its set is reused for later elements and its text buffer freed.
//
// Model matrix: translate(p') x rotation x scale x translate(pivot), with p' and the pivot by
// anchor: 0 (p.x, H - p.y) and (1, -1); 1 (p.x + W / 2, p.y + H / 2) and (0, 0); 2 p and
// (1, 1); any other p and (0, 0).
#include "engine/systems/ui/UISystem.h"

#include <algorithm>
#include <cstdio>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/assets/AssetManager.h"
#include "engine/assets/Font.h"
#include "engine/assets/Shader.h"
#include "engine/assets/Texture.h"
#include "engine/runtime/Engine.h"
#include "engine/core/Utils.h"
#include "engine/render/Context.h"
#include "engine/render/Renderer.h"

namespace {

struct UIPushConstants {
  glm::mat4 mvp;
  glm::vec4 color;
  float imageFlag;
  float textFlag;
  float zero[2];
};
static_assert(sizeof(UIPushConstants) == 96, "the interface push block is 96 bytes");

constexpr float kQuad[20] = {-1, 1, 0, -1, -1, 0, 1, -1, 0, 1, 1, 0,  // positions
                             0, 1, 0, 0, 1, 0, 1, 1};                 // texture coordinates

void buildPipeline(Renderer& renderer, const std::string& name, vk::PrimitiveTopology topology, bool text,
                   vk::ShaderStageFlagBits vertexStage, vk::ShaderStageFlagBits fragmentStage) {
  const auto all = vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG | vk::ColorComponentFlagBits::eB |
                   vk::ColorComponentFlagBits::eA;
  PipelineBuilder builder = renderer.pipelineManager->construct(name);
  builder.setDefaults()
      .setInputAssembly(topology, false)
      .addShader("ui.vert", vertexStage)
      .addShader("ui.frag", fragmentStage)
      .setColorBlend(true, all, vk::BlendFactor::eSrcAlpha, vk::BlendFactor::eOneMinusSrcAlpha, vk::BlendOp::eAdd);
  if (text) {
    builder.setAlphaColorBlend(vk::BlendFactor::eOne, vk::BlendFactor::eZero, vk::BlendOp::eAdd);
  } else {
    builder.setAlphaColorBlend(vk::BlendFactor::eSrcAlpha, vk::BlendFactor::eOneMinusSrcAlpha, vk::BlendOp::eAdd);
  }
  builder.addDescriptorSetLayout("layout:single:image")
      .addPushConstantRange(sizeof(UIPushConstants), 0, vk::ShaderStageFlagBits::eVertex)
      .addVertexInputBinding(0, 12, vk::VertexInputRate::eVertex)
      .addVertexInputBinding(1, 8, vk::VertexInputRate::eVertex)
      .addVertexInputAttribute(0, 0, vk::Format::eR32G32B32Sfloat, 0)
      .addVertexInputAttribute(1, 1, vk::Format::eR32G32Sfloat, 0)
      .build();
}

glm::mat4 modelMatrix(const Transform& t, UIElement::Anchor anchor, uint32_t width, uint32_t height) {
  glm::vec3 p = t.position;
  glm::vec2 pivot(0.0f);
  switch (anchor) {
    case UIElement::TOP_LEFT:
      p.y = static_cast<float>(height) - p.y;
      pivot = glm::vec2(1.0f, -1.0f);
      break;
    case UIElement::CENTER:
      p.x += static_cast<float>(width / 2);
      p.y += static_cast<float>(height / 2);
      break;
    case UIElement::BOTTOM_LEFT:
      pivot = glm::vec2(1.0f, 1.0f);
      break;
  }
  return glm::translate(glm::mat4(1.0f), p) * glm::mat4_cast(t.rotation) * glm::scale(glm::mat4(1.0f), t.scale) *
         glm::translate(glm::mat4(1.0f), glm::vec3(pivot, 0.0f));
}

}  // namespace

void UISystem::initSystem() {
  Renderer& renderer = *engine->renderer;
  AssetManager& assets = *engine->assetManager;
  engine->createDefaultGPUResources();

  std::vector<std::string> candidates;
  const std::string path = findFileInParentDir(getExecutableDir(), "assets/fonts/Arial Rounded Bold.ttf", candidates);
  if (path.empty()) {
    std::printf("Font \"assets/fonts/Arial Rounded Bold.ttf\" not found: texts are not drawn\n");
  } else {
    font = assets.load<Font>("Arial Rounded Bold", path);
    if (!font.manager) std::printf("Font \"%s\" could not be read: texts are not drawn\n", path.c_str());
  }

  quadBuffer = renderer.bufferManager->allocate(sizeof kQuad, vk::BufferUsageFlagBits::eVertexBuffer, false);
  quadPositions = quadBuffer.access(4, 12, 0);
  quadTexCoords = quadBuffer.access(4, 8, 48);
  quadBuffer.update(kQuad, 48, 0);
  quadBuffer.update(kQuad + 12, 32, 48);

  renderer.descriptorManager->layout(
      "layout:single:image",
      {vk::DescriptorSetLayoutBinding(0, vk::DescriptorType::eCombinedImageSampler, 1, vk::ShaderStageFlagBits::eFragment)});

  const Shader* vertex = resolve(assets.load<Shader>("ui.vert", vk::ShaderStageFlagBits::eVertex));
  const Shader* fragment = resolve(assets.load<Shader>("ui.frag", vk::ShaderStageFlagBits::eFragment));
  if (!vertex || !fragment) {
    std::printf("Interface shaders missing: the interface is not drawn\n");
    return;
  }
  buildPipeline(renderer, "pipeline:ui", vk::PrimitiveTopology::eTriangleFan, false, vertex->stage, fragment->stage);
  buildPipeline(renderer, "pipeline:ui:text", vk::PrimitiveTopology::eTriangleList, true, vertex->stage,
                fragment->stage);
}

void UISystem::enterGpu(Obj element, UISystemCache& c) {
  if (!quadBuffer.manager) initSystem();
  AssetManager& assets = *engine->assetManager;
  c.descriptorSet = deferred.acquireSet(*engine->renderer, *engine->renderer->descriptorManager, "pool:single:image",
                                        "layout:single:image");

  const UIElement& ui = *element.get<UIElement>();
  const Texture* texture = nullptr;
  if (const auto* image = std::get_if<UIElement::Image>(&ui.content)) {
    texture = resolve(image->texture);
  } else if (std::holds_alternative<UIElement::Text>(ui.content)) {
    if (const Font* f = resolve(font)) texture = resolve(f->atlas);
  } else {
    if (!assets.has<Texture>("texture:white")) assets.load<Texture>("texture:white");
    texture = assets.get<Texture>("texture:white");
  }
  if (texture && texture->resId() >= 0) {
    c.descriptorSet.writeImage(static_cast<uint32_t>(texture->resId()), "sampler:default", 0);
    c.textured = true;
  }
}

void UISystem::exit(Obj element) {
  auto it = cache.find(element.id);
  if (it == cache.end()) return;
  Renderer& renderer = *engine->renderer;
  deferred.releaseSet(renderer, it->second.descriptorSet, "pool:single:image", "layout:single:image");
  if (it->second.positions) {
    deferred.releaseBuffer(renderer, it->second.positions->manager, it->second.positions->bufferId);
  }
}

float UISystem::textWidth(const std::string& text) const {
  const Font* f = resolve(font);
  if (!f) return 0.0f;
  float width = 0.0f;
  for (const stbtt_aligned_quad& q : f->getQuads(text, true)) {
    if (q.x0 != q.x1 && q.y0 != q.y1) width = std::max(width, q.x1);
  }
  return width;
}

void UISystem::rebuildText(const UIElement& element, const std::string& text, UISystemCache& c) {
  c.text = text;
  if (c.positions) deferred.releaseBuffer(*engine->renderer, c.positions->manager, c.positions->bufferId);
  c.positions.reset();
  c.texCoords.reset();
  const Font* f = resolve(font);
  if (!f) return;

  std::vector<glm::vec3> positions;
  std::vector<glm::vec2> texCoords;
  for (const stbtt_aligned_quad& q : f->getQuads(text, true)) {
    if (q.x0 == q.x1 || q.y0 == q.y1) continue;
    const glm::vec3 corners[6] = {{q.x0, -q.y0, 0}, {q.x1, -q.y0, 0}, {q.x1, -q.y1, 0},
                                  {q.x1, -q.y1, 0}, {q.x0, -q.y1, 0}, {q.x0, -q.y0, 0}};
    const glm::vec2 uvs[6] = {{q.s0, 1 - q.t0}, {q.s1, 1 - q.t0}, {q.s1, 1 - q.t1},
                              {q.s1, 1 - q.t1}, {q.s0, 1 - q.t1}, {q.s0, 1 - q.t0}};
    positions.insert(positions.end(), corners, corners + 6);
    texCoords.insert(texCoords.end(), uvs, uvs + 6);
  }
  if (positions.empty()) return;
  if (element.anchor == UIElement::CENTER) {
    float mx = 0.0f, my = 0.0f;
    for (const glm::vec3& p : positions) {
      mx = std::max(mx, p.x);
      my = std::max(my, p.y);
    }
    for (glm::vec3& p : positions) p -= glm::vec3(mx * 0.5f, my * 0.5f, 0.0f);
  }
  const auto n = static_cast<uint32_t>(positions.size());
  const BufferHandle buffer =
      engine->renderer->bufferManager->allocate(n * 20, vk::BufferUsageFlagBits::eVertexBuffer, false);
  c.positions = buffer.access(n, 12, 0);
  c.texCoords = buffer.access(n, 8, 12 * n);
  buffer.update(positions.data(), n * 12, 0);
  buffer.update(texCoords.data(), n * 8, 12 * n);
}

void UISystem::draw(Context* ctx, std::vector<Obj> elements, RenderPassStage /*stage*/) {
  Renderer& renderer = *engine->renderer;
  if (elements.empty()) return;
  const vk::Extent2D size = renderer.drawExtent();
  if (size.width != camera.width || size.height != camera.height) camera.setExtent(size.width, size.height);
  if (!renderer.pipelineManager->has("pipeline:ui")) return;

  for (Obj& obj : elements) {
    const UIElement& element = *obj.get<UIElement>();
    if (element.hidden) continue;
    UISystemCache& c = cache.at(obj.id);
    if (!c.textured) continue;

    UIPushConstants push{};
    push.color = glm::vec4(1.0f);
    if (const auto* text = std::get_if<UIElement::Text>(&element.content)) {
      if (text->text != c.text) rebuildText(element, text->text, c);
      if (!c.positions) continue;
      push.color = text->color;
      push.textFlag = 1.0f;
    } else if (std::holds_alternative<UIElement::Image>(element.content)) {
      push.imageFlag = 1.0f;
    } else if (const auto* button = std::get_if<UIElement::Button>(&element.content)) {
      push.color = button->hovered ? button->hoverColor : button->color;
    } else if (const auto* box = std::get_if<UIElement::Box>(&element.content)) {
      push.color = box->color;
    }
    push.mvp = camera.getProjection() * modelMatrix(*obj.get<Transform>(), element.anchor, size.width, size.height);

    ctx->setPipeline(c.pipeline);
    ctx->pushConstants(&push, sizeof push, 0);
    ctx->bindDescriptorSet(c.descriptorSet.id, 0, {});
    std::vector<std::shared_ptr<BufferAccess const>> streams = {c.positions ? c.positions : quadPositions,
                                                                c.texCoords ? c.texCoords : quadTexCoords};
    ctx->addBuffers(streams);
    ctx->draw(1);
  }
}

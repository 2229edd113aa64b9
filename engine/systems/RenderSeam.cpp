/*
 * Copies the renderer's current draw extent into a plain struct, so callers need no Vulkan types.
 */
#include "engine/systems/RenderSeam.h"

#include "engine/runtime/Engine.h"
#include "engine/render/Renderer.h"

FrameSize frameSize(Engine* engine) {
  if (!engine || !engine->renderer) return {};
  const vk::Extent2D extent = engine->renderer->drawExtent();
  return {extent.width, extent.height};
}

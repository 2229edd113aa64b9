#include "engine/systems/RenderSeam.h"

#include <cmath>

#include "engine/core/Engine.h"
#include "engine/core/Window.h"

FrameSize frameSize(Engine* engine) {
  if (!engine || !engine->window) return {};
  const WindowSize size = engine->window->getSize();
  const glm::vec2 ratio = engine->window->getDevicePixelRatio();
  return {static_cast<uint32_t>(std::lround(static_cast<float>(size.width) * ratio.x)),
          static_cast<uint32_t>(std::lround(static_cast<float>(size.height) * ratio.y))};
}

// How the test harnesses begin a frame: as the engine's loop does (Engine::start), a frame
// with nothing to draw into (the window cannot be drawn, or tryBeginFrame finds that no
// swapchain can be made now, or each new one out of date at once) is skipped, the window's
// events are waited for a little, and the frame is begun again; the harness's frame is the
// first one that begins. Without one within a generous minute: std::runtime_error.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <utility>

#include "engine/platform/Window.h"
#include "engine/render/Renderer.h"

inline Context beginDrawnFrame(Renderer& renderer, Window& window) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    std::optional<Context> frame;
    if (renderer.canDraw()) frame = renderer.tryBeginFrame();
    if (frame) return std::move(*frame);
    if (std::chrono::steady_clock::now() > giveUp) throw std::runtime_error("No frame could be begun for a minute");
    window.waitEvents(0.05);
  }
}

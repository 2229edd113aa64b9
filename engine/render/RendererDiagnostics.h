// Optional hooks that tests and tools hand to the Renderer through RendererCreateInfo. The
// game passes none, and then the renderer creates no debug messenger and copies nothing.
//
// - Validation messages: with diagnostics given, a debug-utils messenger (also chained into
//   instance creation, so that instance creation and destruction are covered) counts every
//   error message and every validation warning and keeps its text.
// - Colour read-back: when `colorReadback` is set, the swapchain images also allow transfer
//   reads, and Renderer::captureNextFrame makes the next geometry pass copy its colour
//   attachment into `capture` after the frame's last draw.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct FrameCapture {
  uint32_t width = 0;
  uint32_t height = 0;
  int format = 0;               // VkFormat of the pixels
  std::vector<uint8_t> pixels;  // rows of width texels, 4 bytes each, top row first
  uint64_t frame = 0;           // number of captures taken so far
};

struct RendererDiagnostics {
  std::atomic<uint32_t> errors{0};
  std::atomic<uint32_t> warnings{0};
  bool colorReadback = false;

  std::mutex mutex;
  std::vector<std::string> messages;  // every counted message, in arrival order
  FrameCapture capture;

  void record(bool error, const char* message) {
    (error ? errors : warnings).fetch_add(1);
    std::lock_guard<std::mutex> lock(mutex);
    messages.emplace_back(message ? message : "");
  }
};

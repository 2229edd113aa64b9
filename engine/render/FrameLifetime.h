// How long the GPU may still read what a frame used, and the queue that frees things once it
// no longer does.
//
// The renderer keeps kFramesInFlight frames in flight: the CPU records frame N while the GPU
// may still execute the frames before it. Frames are numbered by the renderer's
// `framesBegun`: frame N is the one being recorded while framesBegun is N (0 before the first
// frame). beginFrame of frame N + kFramesInFlight has waited for the fence of frame N's slot
// (or a swapchain rebuild since then has waited for the device to be idle), so from then on
// nothing of frame N or of any earlier frame is read by the GPU any more: outOfUse(N, frame).
//
// DeletionQueue holds what a frame gave up: defer(frame, destroy) queues `destroy` under the
// frame it was given up in; collect(frame), called by beginFrame once the slot's fence has
// been waited, runs in queue order every entry that is out of use at `frame`; flush() runs all
// that is left (at tear-down, once the device is idle). An entry may defer further entries.
// Pure: no device, no window. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>

// The number of frames in flight, the one definition of it: command buffers, fences and
// image-available semaphores of the renderer, and every per-frame copy a system keeps (indexed
// by the renderer's frameIndex, which runs modulo this number).
constexpr uint32_t kFramesInFlight = 2;

// True when nothing given up in frame `given` can be read by the GPU once frame `frame` has
// begun.
constexpr bool outOfUse(uint64_t given, uint64_t frame) { return frame >= given + kFramesInFlight; }

class DeletionQueue {
 public:
  void defer(uint64_t frame, std::function<void()> destroy) { entries.push_back({frame, std::move(destroy)}); }

  void collect(uint64_t frame) {
    while (!entries.empty() && outOfUse(entries.front().frame, frame)) run();
  }

  void flush() {
    while (!entries.empty()) run();
  }

  size_t size() const { return entries.size(); }

 private:
  struct Entry {
    uint64_t frame;
    std::function<void()> destroy;
  };

  void run() {
    std::function<void()> destroy = std::move(entries.front().destroy);
    entries.pop_front();
    destroy();
  }

  std::deque<Entry> entries;
};

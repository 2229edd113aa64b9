// How long the GPU may still read what a frame used, the copies a frame in flight keeps of
// what it writes for the GPU, and deferred release: the queue that frees things once the GPU
// no longer reads them.
//
// The renderer keeps kFramesInFlight frames in flight: the CPU records frame N while the GPU
// may still execute the frames before it. Frames are numbered by the renderer's
// `framesBegun`: frame N is the one being recorded while framesBegun is N (0 before the first
// frame). beginFrame of frame N + kFramesInFlight has waited for the fence of frame N's slot
// (or a swapchain rebuild since then has waited for the device to be idle), so from then on
// nothing of frame N or of any earlier frame is read by the GPU any more: outOfUse(N, frame).
//
// PerFrame<T> is one T per frame in flight, picked by the renderer's frameIndex: what the CPU
// writes for a frame and the GPU reads (instance records, uniforms, joint matrices) is written
// into the copy of the frame being recorded, whose previous frame the GPU has finished, so it
// never overwrites what an earlier frame in flight may still be reading.
//
// ReleaseQueue holds what a frame gave up: release(frame, free) queues `free` under the frame
// it was given up in; collect(frame) runs in queue order every entry that is out of use at
// `frame`. The renderer calls it in tryBeginFrame (which beginFrame calls) once the slot's
// fence has been waited and an image acquired, with the new frame's number; a frame skipped
// for a rebuild or a failed acquisition collects nothing. flush() runs all that is left (at
// tear-down, once the device is idle). An entry may release further entries.
// Pure: no device, no window. Main thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>

// The number of frames in flight, the one definition of it: command buffers, fences and
// image-available semaphores of the renderer, and every per-frame copy a system keeps (a
// PerFrame, indexed by the renderer's frameIndex, which runs modulo this number).
constexpr uint32_t kFramesInFlight = 2;

// True when nothing given up in frame `given` can be read by the GPU once frame `frame` has
// begun.
constexpr bool outOfUse(uint64_t given, uint64_t frame) { return frame >= given + kFramesInFlight; }

template <typename T>
class PerFrame {
 public:
  // The copy of frame slot `frameIndex` (taken modulo kFramesInFlight).
  T& operator[](uint32_t frameIndex) { return copies[frameIndex % kFramesInFlight]; }
  const T& operator[](uint32_t frameIndex) const { return copies[frameIndex % kFramesInFlight]; }

  // Every copy, slot 0 first.
  auto begin() { return copies.begin(); }
  auto end() { return copies.end(); }
  auto begin() const { return copies.begin(); }
  auto end() const { return copies.end(); }

 private:
  std::array<T, kFramesInFlight> copies{};
};

class ReleaseQueue {
 public:
  void release(uint64_t frame, std::function<void()> free) { entries.push_back({frame, std::move(free)}); }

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
    std::function<void()> free;
  };

  void run() {
    std::function<void()> free = std::move(entries.front().free);
    entries.pop_front();
    free();
  }

  std::deque<Entry> entries;
};

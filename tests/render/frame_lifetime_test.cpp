// The renderer's frame lifetime without a device: the copies kept per frame in flight, when
// what a frame gave up is out of use, and the order in which the release queue frees it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/render/FrameLifetime.h"

namespace {

// The frame index picks a copy, modulo the frames in flight; each copy is its own and starts
// value-initialized.
TEST(FrameLifetime, EachFrameInFlightHasACopyOfItsOwn) {
  PerFrame<uint64_t> copies;
  size_t visited = 0;
  for (uint64_t value : copies) {
    EXPECT_EQ(value, 0u);
    ++visited;
  }
  EXPECT_EQ(visited, kFramesInFlight);
  for (uint32_t frame = 0; frame < kFramesInFlight; ++frame) copies[frame] = 10 + frame;
  for (uint32_t frame = 0; frame < 3 * kFramesInFlight; ++frame) {
    EXPECT_EQ(copies[frame], 10 + frame % kFramesInFlight) << "frame index " << frame;
  }
  const PerFrame<uint64_t>& readOnly = copies;
  EXPECT_EQ(&readOnly[kFramesInFlight + 1], &copies[1]);
}

// Two frames are in flight: what frame N gave up may be read by the GPU until frame N + 2
// begins, and no longer (so the frame after it is still in flight, the one after that not).
TEST(FrameLifetime, WhatAFrameGaveUpIsOutOfUseOnceTheFrameTwoLaterBegins) {
  struct Case {
    const char* what;
    uint64_t given;
    uint64_t frame;
    bool out;
  };
  const Case cases[] = {
      {"in its own frame", 5, 5, false},
      {"in the next frame, while both are in flight", 5, 6, false},
      {"two frames later", 5, 7, true},
      {"long after", 5, 100, true},
      // Before the first frame no frame read it; it is kept all the same.
      {"before the first frame, at frame 0", 0, 0, false},
      {"before the first frame, at frame 1", 0, 1, false},
      {"before the first frame, at frame 2", 0, 2, true},
      {"given in a later frame than the current one", 7, 5, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outOfUse(c.given, c.frame), c.out) << c.what << ": given in " << c.given << ", frame " << c.frame;
  }
}

TEST(FrameLifetime, CollectFreesInQueueOrderWhatIsOutOfUse) {
  struct Case {
    const char* name;
    std::vector<uint64_t> given;  // the frame each entry was queued in
    std::vector<uint64_t> collects;
    std::string ran;  // entries by index, in the order they ran
  };
  const Case cases[] = {
      {"not while its frame is in flight", {4}, {4, 5}, ""},
      {"once the frame two later begins", {4}, {4, 5, 6}, "0"},
      {"before the first frame, at frame 2", {0}, {1, 2}, "0"},
      {"frame by frame", {3, 3, 4, 6}, {5, 6, 7, 8}, "0123"},
      {"a skipped collect frees all that is due at the next", {1, 2, 3, 9}, {10}, "012"},
      {"what a later frame gave up waits", {1, 2, 3}, {4}, "01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseQueue queue;
    std::string ran;
    for (size_t i = 0; i < c.given.size(); ++i) {
      queue.release(c.given[i], [&ran, i] { ran += std::to_string(i); });
    }
    for (uint64_t frame : c.collects) queue.collect(frame);
    EXPECT_EQ(ran, c.ran);
    EXPECT_EQ(queue.size(), c.given.size() - c.ran.size());
    queue.flush();
    EXPECT_EQ(ran.size(), c.given.size()) << "tear-down frees the rest";
    EXPECT_EQ(queue.size(), 0u);
  }
}

TEST(FrameLifetime, AnEntryMayQueueAnotherWhichWaitsForItsOwnFrames) {
  ReleaseQueue queue;
  std::string ran;
  queue.release(1, [&] {
    ran += "a";
    queue.release(3, [&] { ran += "b"; });
  });
  queue.collect(3);
  EXPECT_EQ(ran, "a");
  queue.collect(4);
  EXPECT_EQ(ran, "a");
  queue.collect(5);
  EXPECT_EQ(ran, "ab");

  // At tear-down as well: flush runs what the flushed entries queue.
  queue.release(9, [&] {
    queue.release(9, [&] { ran += "d"; });
    ran += "c";
  });
  queue.flush();
  EXPECT_EQ(ran, "abcd");
}

}  // namespace

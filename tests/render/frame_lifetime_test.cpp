// The renderer's frame lifetime without a device: when what a frame gave up is out of use,
// and the order in which the deletion queue frees it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/render/FrameLifetime.h"

namespace {

TEST(FrameLifetime, TwoFramesAreInFlight) { EXPECT_EQ(kFramesInFlight, 2u); }

TEST(FrameLifetime, WhatAFrameGaveUpIsOutOfUseOnceTheFrameTwoLaterBegins) {
  struct Case {
    uint64_t given;
    uint64_t frame;
    bool out;
  };
  const Case cases[] = {
      {0, 0, false}, {0, 1, false}, {0, 2, true},  // before the first frame: no frame read it, kept all the same
      {5, 5, false}, {5, 6, false}, {5, 7, true}, {5, 100, true},
      {7, 5, false},  // a later frame than the current one
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outOfUse(c.given, c.frame), c.out) << "given in " << c.given << ", frame " << c.frame;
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
    DeletionQueue queue;
    std::string ran;
    for (size_t i = 0; i < c.given.size(); ++i) {
      queue.defer(c.given[i], [&ran, i] { ran += std::to_string(i); });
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
  DeletionQueue queue;
  std::string ran;
  queue.defer(1, [&] {
    ran += "a";
    queue.defer(3, [&] { ran += "b"; });
  });
  queue.collect(3);
  EXPECT_EQ(ran, "a");
  queue.collect(4);
  EXPECT_EQ(ran, "a");
  queue.collect(5);
  EXPECT_EQ(ran, "ab");

  // At tear-down as well: flush runs what the flushed entries queue.
  queue.defer(9, [&] { queue.defer(9, [&] { ran += "d"; }); ran += "c"; });
  queue.flush();
  EXPECT_EQ(ran, "abcd");
}

}  // namespace

// keepFreedMemory: memory freed and allocated again does not have to be faulted in again.
// In its own test program, since the setting holds for the whole process.
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/ProcessMemory.h"

namespace {

long threadPageFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// A pattern like a software driver's per-pass buffers, on a thread of its own (and so on a
// heap of its own): three large blocks allocated, written and freed, `rounds` times. Returns
// the page faults of every round after the first.
long faultsAfterFirstRound(int rounds) {
  long faults = 0;
  std::thread worker([&] {
    constexpr size_t kBlock = 12u << 20;
    long afterFirst = 0;
    for (int round = 0; round < rounds; ++round) {
      if (round == 1) afterFirst = threadPageFaults();
      std::vector<char*> blocks;
      for (int i = 0; i < 3; ++i) {
        char* block = static_cast<char*>(std::malloc(kBlock));
        ASSERT_NE(block, nullptr);
        std::memset(block, round + i, kBlock);
        blocks.push_back(block);
      }
      for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
    }
    faults = threadPageFaults() - afterFirst;
  });
  worker.join();
  return faults;
}

TEST(ProcessMemory, FreedBlocksAreReusedWithoutFaultingTheirPagesInAgain) {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
  ASSERT_TRUE(keepFreedMemory());
  EXPECT_TRUE(keepFreedMemory());  // a second call changes nothing
  constexpr int kRounds = 10;
  const long pagesPerRound = 3 * (12l << 20) / 4096;
  // Without the setting every round faults all its pages in again: nine rounds' worth.
  EXPECT_LT(faultsAfterFirstRound(kRounds), pagesPerRound / 4);
#else
  GTEST_SKIP() << "the C library's own heap settings are not used here";
#endif
}

}  // namespace

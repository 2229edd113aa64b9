// The running average of the per-system timing records.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/runtime/Engine.h"

namespace {

// One step: the value fed in, then the three fields expected right after it.
struct Sample {
  float sample;
  float last;
  float average;
  int32_t count;
};

// One record is carried through all steps, so each expected average builds on the rows before it.
void expectSequence(const std::vector<Sample>& steps) {
  SystemStatistics stats;
  for (const Sample& step : steps) {
    Engine::recordSample(step.sample, stats.executeTime, stats.executeAverage, stats.executeCount);
    EXPECT_FLOAT_EQ(stats.executeTime, step.last);
    // Tolerates rounding, since 2.2 and 1.98 have no exact binary form.
    EXPECT_FLOAT_EQ(stats.executeAverage, step.average);
    EXPECT_EQ(stats.executeCount, step.count);
  }
  EXPECT_EQ(stats.renderCount, 0);
  EXPECT_EQ(stats.renderAverage, 0.0f);
}

TEST(SystemStatistics, FirstSampleWholeThenNinetyTenthsOldPlusOneTenthNew) {
  // 0.9 * 2.0 + 0.1 * 4.0 = 2.2, then 0.9 * 2.2 + 0 = 1.98.
  expectSequence({{2.0f, 2.0f, 2.0f, 1}, {4.0f, 4.0f, 2.2f, 2}, {0.0f, 0.0f, 1.98f, 3}});
}

TEST(SystemStatistics, AnAverageOfExactlyZeroTakesTheNextSampleWhole) {
  // The 5 is taken whole although the count is already 2; then 0.9 * 5 + 0.1 * 15 = 6.
  expectSequence({{0.0f, 0.0f, 0.0f, 1}, {0.0f, 0.0f, 0.0f, 2}, {5.0f, 5.0f, 5.0f, 3}, {15.0f, 15.0f, 6.0f, 4}});
}

TEST(SystemStatistics, ANewEntryIsAllZero) {
  SystemStatistics stats;
  EXPECT_EQ(stats.executeTime, 0.0f);
  EXPECT_EQ(stats.executeAverage, 0.0f);
  EXPECT_EQ(stats.renderTime, 0.0f);
  EXPECT_EQ(stats.renderAverage, 0.0f);
  EXPECT_EQ(stats.executeCount, 0);
  EXPECT_EQ(stats.renderCount, 0);
}

}  // namespace

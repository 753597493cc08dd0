/*
 * Checks that ParallelForEach calls the body once for each index before it returns true, and that
 * a count of zero returns false without any call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "core/ParallelForEach.h"

using namespace Meshvane;

TEST(ParallelForEach, RunsEveryIndexOnceAndNothingForZero) {
  ParallelTaskGroup group;
  std::atomic<int> calls{0};
  EXPECT_FALSE(ParallelForEach(group, 0, [&](size_t) { ++calls; }));
  EXPECT_EQ(calls.load(), 0);
  std::vector<int> hits(1000, 0);
  EXPECT_TRUE(ParallelForEach(group, hits.size(), [&](size_t i) { ++hits[i]; }));
  EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), 1000);
}

/*
 * Checks that RunOnWorkers handles each item once, keeps order with one worker, and passes an
 * exception from the body to its caller.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "core/Parallel.h"

using namespace Meshvane;

namespace {

TEST(ParallelWorkersTest, CallsEveryItemOnceForAnyWorkerCount) {
  // Covers zero workers, which must still do the work, and more workers than items, such as 64 for
  // 7.
  for (const uint32_t workers : {0u, 1u, 3u, 64u}) {
    for (const size_t items : {0ul, 1ul, 7ul, 1000ul}) {
      std::vector<std::atomic<int>> calls(items);
      RunOnWorkers(workers, items, [&](size_t i) { ++calls[i]; });
      for (size_t i = 0; i < items; ++i) EXPECT_EQ(calls[i].load(), 1) << workers << " workers, item " << i;
    }
  }
}

TEST(ParallelWorkersTest, OneWorkerRunsInOrderOnTheCallingThread) {
  std::vector<size_t> order;
  RunOnWorkers(1, 5, [&](size_t i) { order.push_back(i); });
  EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3, 4}));
}

TEST(ParallelWorkersTest, ParallelBodyExceptionReachesTheCaller) {
  EXPECT_THROW(RunOnWorkers(4, 100, [](size_t i) {
                 if (i == 37) throw std::runtime_error("item 37");
               }),
               std::runtime_error);
}

}  // namespace

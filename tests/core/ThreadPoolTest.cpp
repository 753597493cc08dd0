/*
 * Checks the thread pool: how work is split into chunks, which jobs run, how exceptions reach the
 * waiting thread, and what stopping and destruction do. Jobs capture locals of the test by
 * reference, so each test waits for them, or destroys the pool, before it reads the results or
 * those locals go away. Counters touched by several threads are atomic or guarded by a mutex.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/ThreadPool.h"

using namespace Meshvane;
using namespace std::chrono_literals;

namespace {

// Polls instead of calling WaitForAll, which would rethrow and so use up the exception the test
// wants to see later.
void WaitUntilNothingPending(const ThreadPool& pool) {
  while (pool.GetPendingJobCount() > 0) std::this_thread::sleep_for(1ms);
}

// Waits and returns the text of the rethrown exception, or an empty string when the wait ends
// normally.
std::string WaitMessage(ThreadPool& pool) {
  try {
    pool.WaitForAll();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

}  // namespace

TEST(ThreadPool, ChunkLayouts) {
  using Range = std::pair<size_t, size_t>;
  struct Case {
    uint32_t workers;
    size_t count;
    std::vector<Range> chunks;
  };
  // There are as many chunks as workers, but no more than elements. Each takes count / chunks
  // elements rounded down and the last also takes the rest: 10 over 4 gives 2, 2, 2 and 4.
  const Case cases[] = {
      {4, 10, {{0, 2}, {2, 4}, {4, 6}, {6, 10}}},
      {8, 3, {{0, 1}, {1, 2}, {2, 3}}},
      {1, 5, {{0, 5}}},
      {3, 3, {{0, 1}, {1, 2}, {2, 3}}},
      {3, 7, {{0, 2}, {2, 4}, {4, 7}}},
  };
  for (const Case& c : cases) {
    ThreadPool pool(c.workers);
    std::mutex mutex;
    std::vector<std::vector<size_t>> visited(c.chunks.size());
    std::vector<int> done(c.chunks.size(), 0);
    // vector<bool> packs its flags into shared words, so even writes to different chunks need the
    // mutex.
    std::vector<bool> doneAfterElements(c.chunks.size(), false);
    size_t reportedChunks = 0;
    const bool started = pool.ParallelForChunks(
        c.count,
        [&](size_t chunk, size_t index) {
          std::lock_guard<std::mutex> lock(mutex);
          visited.at(chunk).push_back(index);
        },
        [&](size_t chunks) { reportedChunks = chunks; },
        [&](size_t chunk) {
          std::lock_guard<std::mutex> lock(mutex);
          ++done.at(chunk);
          const Range& range = c.chunks[chunk];
          // Taken when the chunk reports its end: a full count proves that the report came after
          // its last element.
          doneAfterElements[chunk] = visited[chunk].size() == range.second - range.first;
        });
    ASSERT_TRUE(started);
    pool.WaitForAll();
    EXPECT_EQ(reportedChunks, c.chunks.size()) << c.workers << " workers, " << c.count;
    for (size_t chunk = 0; chunk < c.chunks.size(); ++chunk) {
      std::vector<size_t> expected;
      for (size_t i = c.chunks[chunk].first; i < c.chunks[chunk].second; ++i) expected.push_back(i);
      // Order counts too: a chunk must visit its indices from low to high.
      EXPECT_EQ(visited[chunk], expected) << c.workers << " workers, " << c.count << ", chunk " << chunk;
      EXPECT_EQ(done[chunk], 1);
      EXPECT_TRUE(doneAfterElements[chunk]);
    }
  }
}

TEST(ThreadPool, ChunksOfNothingReturnFalseAndCallNothing) {
  ThreadPool pool(4);
  std::atomic<int> calls{0};
  // All three callbacks raise the same counter, so the total of 2 below, from the second call
  // alone, shows that none of them ran here.
  EXPECT_FALSE(pool.ParallelForChunks(
      0, [&](size_t, size_t) { ++calls; }, [&](size_t) { ++calls; }, [&](size_t) { ++calls; }));
  EXPECT_TRUE(pool.ParallelForChunks(2, [&](size_t, size_t) { ++calls; }, {}, {}));
  pool.WaitForAll();
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(pool.GetPendingJobCount(), 0);
}

TEST(ThreadPool, JobsFromManyThreadsAllRunOnValidWorkers) {
  ThreadPool pool(3);
  std::atomic<int> runs{0};
  std::atomic<int> badIndices{0};
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        pool.Submit([&](int32_t worker) {
          if (worker < 0 || worker >= 3) ++badIndices;
          ++runs;
        });
      }
    });
  }
  // The producers must end first, or the wait could return between two submissions; then all 4 *
  // 500 jobs are counted.
  for (std::thread& producer : producers) producer.join();
  pool.WaitForAll();
  EXPECT_EQ(runs.load(), 2000);
  EXPECT_EQ(badIndices.load(), 0);
}

TEST(ThreadPool, WaitRethrowsOldestExceptionAfterAllJobsFinished) {
  ThreadPool pool(1);  // one worker: jobs run, and throw, in push order
  std::atomic<int> finished{0};
  pool.Submit([](int32_t) { throw std::runtime_error("first"); });
  pool.Submit([&](int32_t) {
    std::this_thread::sleep_for(20ms);
    ++finished;
  });
  pool.Submit([](int32_t) { throw std::runtime_error("second"); });
  pool.Submit([&](int32_t) { ++finished; });

  // The first job throws at once, yet the wait rethrows only after the slow third-party of the
  // queue is through: both counting jobs have finished.
  EXPECT_EQ(WaitMessage(pool), "first");
  EXPECT_EQ(finished.load(), 2);
  EXPECT_EQ(pool.GetPendingJobCount(), 0);

  pool.Submit([&](int32_t) { ++finished; });
  // One exception comes out per wait. The later one was kept, so this wait throws although its own
  // job succeeded, and the next finds nothing left.
  EXPECT_EQ(WaitMessage(pool), "second");
  EXPECT_EQ(finished.load(), 3);
  EXPECT_EQ(WaitMessage(pool), "");
}

TEST(ThreadPool, WaitRethrowsExceptionOfAJobThatFinishedBeforeTheWait) {
  ThreadPool pool(2);
  pool.Submit([](int32_t) { throw std::runtime_error("early"); });
  // Makes sure the job is over before the wait starts, so WaitForAll has nothing to wait for and
  // must still rethrow.
  WaitUntilNothingPending(pool);
  int ticks = 0;
  try {
    pool.WaitForAll([&] { ++ticks; });
    FAIL() << "the exception of the finished job was lost";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "early");
  }
  EXPECT_EQ(ticks, 0);
}

TEST(ThreadPool, WaitWithNothingPendingReturnsAtOnceWithoutTick) {
  ThreadPool pool(2);
  int ticks = 0;
  const auto start = std::chrono::steady_clock::now();
  pool.WaitForAll([&] { ++ticks; });
  EXPECT_EQ(ticks, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(ThreadPool, WaitTicksAboutOncePerSecondWhileJobsRun) {
  ThreadPool pool(2);
  pool.Submit([](int32_t) { std::this_thread::sleep_for(3500ms); });
  std::atomic<int> ticks{0};
  pool.WaitForAll([&] { ++ticks; });
  // No job finishes for 3.5 s: one check per wait step, a tick every 100 checks. The lower bound
  // leaves room for a loaded machine, where each 10 ms step can take several times as long.
  EXPECT_GE(ticks.load(), 1);
  // 100 checks of 10 ms make about a second, so 3.5 s should give three ticks; four leaves some
  // room.
  EXPECT_LE(ticks.load(), 4);
}

TEST(ThreadPool, StopAndDestructorNeverThrowAndKeepExceptions) {
  std::atomic<int> finished{0};
  // The pool lives inside the checked block, so its destructor runs there too, with an exception
  // nobody collected.
  EXPECT_NO_THROW({
    ThreadPool pool(2);
    pool.Submit([](int32_t) { throw std::runtime_error("dropped with the pool"); });
    pool.Submit([&](int32_t) { ++finished; });
  });
  EXPECT_EQ(finished.load(), 1);

  ThreadPool pool(2);
  pool.Submit([](int32_t) { throw std::runtime_error("kept"); });
  EXPECT_NO_THROW(pool.Stop());
  // A second Stop must be harmless, and neither call may discard the stored exception.
  EXPECT_NO_THROW(pool.Stop());
  EXPECT_EQ(WaitMessage(pool), "kept");
}

TEST(ThreadPool, DestructionWaitsForQueuedJobs) {
  std::atomic<int> finished{0};
  {
    // With one worker and 1 ms per job, most of the 20 jobs are still queued when the pool goes
    // out of scope.
    ThreadPool pool(1);
    for (int i = 0; i < 20; ++i) {
      pool.Submit([&](int32_t) {
        std::this_thread::sleep_for(1ms);
        ++finished;
      });
    }
  }
  EXPECT_EQ(finished.load(), 20);
}

TEST(ThreadPool, JobsPushedAfterStopAreDropped) {
  ThreadPool pool(2);
  pool.Stop();
  std::atomic<int> runs{0};
  pool.Submit([&](int32_t) { ++runs; });
  // A dropped job must not count as pending: no worker would ever finish it, and the wait below
  // would not return.
  EXPECT_EQ(pool.GetPendingJobCount(), 0);
  pool.WaitForAll();
  EXPECT_EQ(runs.load(), 0);
}

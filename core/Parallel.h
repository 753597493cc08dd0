// Parallel loops and task groups on the oneTBB scheduler.
#pragma once

#include <tbb/concurrent_unordered_map.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>

#include "Meshvane.h"

namespace Meshvane {

// Calls body(first + k * step) for every such index below last, in parallel, each exactly once.
// Throws std::invalid_argument("Step must be positive") for step 0, before anything else.
void ParallelFor(size_t first, size_t last, size_t step, const std::function<void(size_t)>& body);

// Calls body(i) for every i in [0, itemCount), each exactly once, on at most workerCount jobs that
// take the items in ascending order from a shared counter; returns when all are done. With one
// worker (or 0) everything runs on the calling thread. A body's exception reaches the caller after
// the other jobs have stopped. For work whose split must not depend on the machine: the worker
// count is the caller's, not the scheduler's.
void RunOnWorkers(uint32_t workerCount, size_t itemCount, const std::function<void(size_t)>& body);

// Splits [0, itemCount) into ranges of equal size (the last shorter) for RunOnWorkers: about
// rangesPerWorker per worker, so uneven ranges balance, but none below minimumRangeSize items, so
// a range is worth a job. The split depends only on the count and the worker count the caller
// passes, never on the machine, so results numbered range by range are the same on every run.
struct RangeSplit {
  size_t count;
  size_t size;
  size_t ranges;

  static constexpr size_t kDefaultMinimumRangeSize = 4096;
  static constexpr size_t kDefaultRangesPerWorker = 16;
  static constexpr size_t kDefaultProgressBatches = 10;

  RangeSplit(size_t itemCount, uint32_t workers, size_t minimumRangeSize = kDefaultMinimumRangeSize,
             size_t rangesPerWorker = kDefaultRangesPerWorker)
      : count(itemCount),
        size(std::max(minimumRangeSize, (itemCount + workers * rangesPerWorker - 1) / (workers * rangesPerWorker))),
        ranges((itemCount + size - 1) / size) {}
  size_t Begin(size_t range) const { return range * size; }
  size_t End(size_t range) const { return std::min(count, (range + 1) * size); }

  // Runs body(range) for every range on the workers in `batches` batches, calling afterBatch with
  // the fraction done on the calling thread after each batch (for progress reports that come in
  // order and never from a worker).
  template <class Body, class AfterBatch>
  void Run(uint32_t workers, const Body& body, const AfterBatch& afterBatch,
           size_t batches = kDefaultProgressBatches) const {
    const size_t batch = std::max<size_t>(1, (ranges + batches - 1) / batches);
    for (size_t first = 0; first < ranges; first += batch) {
      const size_t end = std::min(ranges, first + batch);
      RunOnWorkers(workers, end - first, [&](size_t r) { body(first + r); });
      afterBatch(static_cast<float>(end) / static_cast<float>(ranges));
    }
  }
};

// 64-bit FNV-1a of the calling thread's 32-bit identifier.
uint64_t CurrentThreadHash();

// A group of jobs with a count of pending ones. Processing code builds one on the stack, runs a
// job per chunk and lets the destructor wait.
//
// A job that throws cancels the group; Wait() rethrows the exception to a caller that waits
// explicitly. The destructor also waits but swallows the exception: a throw out of a destructor
// would end the process.
class ParallelTaskGroup {
 public:
  ParallelTaskGroup() = default;
  ParallelTaskGroup(const ParallelTaskGroup&) = delete;
  ParallelTaskGroup& operator=(const ParallelTaskGroup&) = delete;
  ~ParallelTaskGroup() noexcept;

  void Run(std::function<void()> job);
  // As Run, with the dense index of the thread that runs the job (0, 1, ... per group).
  void RunWithThreadIndex(std::function<void(size_t)> job);
  // Returns 1 when every job completed, 2 when the group was cancelled by a job's exception (the
  // exception is rethrown instead, so callers see 2 only for a cancellation without one).
  int Wait();
  int32_t GetPendingTaskCount() const { return _pendingTaskCount.load(); }

 private:
  size_t ThreadIndex();

  std::atomic<int32_t> _pendingTaskCount{0};
  tbb::task_group _taskGroup;
  tbb::concurrent_unordered_map<uint64_t, size_t> _threadIndices;
  std::mutex _threadIndexMutex;
};

// IMeshvaneTaskGroup over one ParallelTaskGroup.
class MeshvaneTaskGroup final : public IMeshvaneTaskGroup {
 public:
  ~MeshvaneTaskGroup() noexcept override;
  int32_t GetPendingTaskCount() override;
  void Run(const std::function<void()>& job) override;
  void RunWithThreadIndex(const std::function<void(size_t)>& job) override;
  void RunParallelFor(size_t first, size_t last, size_t step, const std::function<void(size_t)>& body) override;
  void Wait() override;

 private:
  ParallelTaskGroup _group;
};

// The threading sub-interface of a main object. oneTBB needs no scheduler-init object: the
// global scheduler starts with automatic concurrency on first use, so several main objects can
// live at once without owning anything here.
class MeshvaneThreading final : public IMeshvaneThreading {
 public:
  IMeshvaneTaskGroup* AllocTaskGroup() override;
  void DeallocTaskGroup(IMeshvaneTaskGroup* group) override;
  void ParallelFor(size_t first, size_t last, size_t step, const std::function<void(size_t)>& body) override;
};

}  // namespace Meshvane

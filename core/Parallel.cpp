/*
 * Runs index loops and jobs on the oneTBB scheduler. ParallelFor leaves the split to the
 * scheduler, while RunOnWorkers starts a set number of jobs in a ParallelTaskGroup that draw from
 * a shared counter. The interface classes at the end forward to these.
 */
#include "core/Parallel.h"

#include <sys/syscall.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "core/Hash.h"

namespace Meshvane {

void ParallelFor(size_t first, size_t last, size_t step, const std::function<void(size_t)>& body) {
  if (step == 0) throw std::invalid_argument("Step must be positive");
  if (first >= last) return;
  // Rounds up without adding step to the range, which could overflow: first 2, last 10, step 3
  // gives 7 / 3 + 1 = 3 calls, for 2, 5 and 8.
  const size_t n = (last - first - 1) / step + 1;
  tbb::parallel_for(
      tbb::blocked_range<size_t>(0, n, 1),
      [&](const tbb::blocked_range<size_t>& range) {
        for (size_t k = range.begin(); k != range.end(); ++k) body(first + k * step);
      },
      tbb::auto_partitioner());
}

void RunOnWorkers(uint32_t workerCount, size_t itemCount, const std::function<void(size_t)>& body) {
  if (itemCount == 0) return;
  if (workerCount <= 1 || itemCount == 1) {
    for (size_t i = 0; i < itemCount; ++i) body(i);
    return;
  }
  std::atomic<size_t> next{0};
  const size_t jobCount = std::min<size_t>(workerCount, itemCount);
  // Declared after the counter, so it is destroyed first, and its destructor waits for jobs that
  // still refer to the counter.
  ParallelTaskGroup group;
  for (size_t j = 0; j < jobCount; ++j) {
    group.Run([&next, itemCount, &body] {
      for (size_t i = next++; i < itemCount; i = next++) body(i);
    });
  }
  group.Wait();
}

uint64_t CurrentThreadHash() {
  static thread_local const uint64_t hash = HashUInt32(static_cast<uint32_t>(syscall(SYS_gettid)));
  return hash;
}

ParallelTaskGroup::~ParallelTaskGroup() noexcept {
  try {
    // Jobs use the pending count and the thread map, so they must end before the members are
    // destroyed.
    _taskGroup.wait();
  } catch (...) {
    // Swallowed on purpose: rethrowing from a destructor would terminate the host.
  }
}

void ParallelTaskGroup::Run(std::function<void()> job) {
  // Counted before the hand-over, so a job that finishes at once cannot take the count below zero.
  ++_pendingTaskCount;
  _taskGroup.run([this, job = std::move(job)] {
    // The count drops on every path, also when the job throws, so a failed job never leaves
    // the group looking busy.
    struct Done {
      std::atomic<int32_t>& count;
      ~Done() { --count; }
    } done{_pendingTaskCount};
    job();
  });
}

size_t ParallelTaskGroup::ThreadIndex() {
  const uint64_t hash = CurrentThreadHash();
  auto it = _threadIndices.find(hash);
  if (it == _threadIndices.end()) {
    // Lookups go without the lock; inserts take it so that two new threads cannot read the same
    // size and share an index.
    std::lock_guard<std::mutex> lock(_threadIndexMutex);
    const size_t next = _threadIndices.size();
    it = _threadIndices.insert({hash, next}).first;
  }
  return it->second;
}

void ParallelTaskGroup::RunWithThreadIndex(std::function<void(size_t)> job) {
  // The index is looked up inside the job, because the thread that runs it may not be the one that
  // submitted it.
  Run([this, job = std::move(job)] { job(ThreadIndex()); });
}

int ParallelTaskGroup::Wait() {
  // oneTBB resets a cancelled group's context inside wait() and rethrows the job's exception.
  return _taskGroup.wait() == tbb::task_group_status::complete ? 1 : 2;
}

MeshvaneTaskGroup::~MeshvaneTaskGroup() noexcept = default;

int32_t MeshvaneTaskGroup::GetPendingTaskCount() { return _group.GetPendingTaskCount(); }

void MeshvaneTaskGroup::Run(const std::function<void()>& job) { _group.Run(job); }

void MeshvaneTaskGroup::RunWithThreadIndex(const std::function<void(size_t)>& job) {
  _group.RunWithThreadIndex(job);
}

void MeshvaneTaskGroup::RunParallelFor(size_t first, size_t last, size_t step,
                                       const std::function<void(size_t)>& body) {
  // Captures body by value, since this call can return before the loop starts. A step of 0
  // therefore throws inside the job and surfaces in Wait.
  Run([first, last, step, body] { Meshvane::ParallelFor(first, last, step, body); });
}

void MeshvaneTaskGroup::Wait() { _group.Wait(); }

IMeshvaneTaskGroup* MeshvaneThreading::AllocTaskGroup() { return new MeshvaneTaskGroup(); }

// Deleting waits for the group's jobs, through the ParallelTaskGroup destructor.
void MeshvaneThreading::DeallocTaskGroup(IMeshvaneTaskGroup* group) { delete group; }

void MeshvaneThreading::ParallelFor(size_t first, size_t last, size_t step,
                                    const std::function<void(size_t)>& body) {
  // The qualified name reaches the free function; unqualified, the method would call itself.
  Meshvane::ParallelFor(first, last, step, body);
}

}  // namespace Meshvane

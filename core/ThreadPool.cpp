#include "core/ThreadPool.h"

#include <algorithm>
#include <utility>

#include "core/MessageLog.h"

namespace Meshvane {
namespace {

// One chunk of ParallelForChunks; the worker index is of no interest to it.
struct ThreadPoolChunkJob {
  ThreadPool::ChunkBody body;
  ThreadPool::ChunkCallback onChunkDone;
  size_t chunk;
  size_t begin;
  size_t end;

  void operator()(int32_t) const {
    for (size_t index = begin; index < end; ++index) body(chunk, index);
    if (onChunkDone) onChunkDone(chunk);
  }
};

}  // namespace

ThreadPool::ThreadPool(uint32_t threadCount) : _threadCount(threadCount) {
  MESHVANE_CHECK(threadCount >= 1);
  _workers.reserve(threadCount);
  for (uint32_t i = 0; i < threadCount; ++i) {
    _workers.emplace_back(&ThreadPool::WorkerLoop, this, static_cast<int32_t>(i));
  }
}

ThreadPool::~ThreadPool() { Stop(); }

void ThreadPool::Submit(Job job) { Push(std::move(job)); }

void ThreadPool::Push(Job job) {
  std::lock_guard<std::mutex> queueLock(_queueMutex);
  // Nobody would ever run it, and a pending count that never drops would hang the next wait.
  if (_stopRequested.load()) return;
  _jobs.push_back(std::move(job));
  {
    std::lock_guard<std::mutex> pendingLock(_pendingMutex);
    _pendingJobCount.fetch_add(1);
  }
  _jobAvailable.notify_one();
}

ThreadPool::Job ThreadPool::NextJob() {
  std::unique_lock<std::mutex> lock(_queueMutex);
  _jobAvailable.wait(lock, [this] { return !_jobs.empty() || _stopRequested.load(); });
  if (_stopRequested.load()) {
    // The caller decrements after every job; this balances it.
    std::lock_guard<std::mutex> pendingLock(_pendingMutex);
    _pendingJobCount.fetch_add(1);
    return [](int32_t) {};
  }
  Job job = std::move(_jobs.front());
  _jobs.pop_front();
  return job;
}

void ThreadPool::WorkerLoop(int32_t workerIndex) {
  {
    std::lock_guard<std::mutex> lock(_runningMutex);
    _runningWorkerCount.fetch_add(1);
  }
  while (!_stopRequested.load()) {
    Job job = NextJob();
    try {
      job(workerIndex);
    } catch (...) {
      std::lock_guard<std::mutex> lock(_exceptionMutex);
      _exceptions.push_back(std::current_exception());
    }
    // Release whatever the job captured before the owner can see it as finished.
    job = nullptr;
    {
      std::lock_guard<std::mutex> lock(_pendingMutex);
      _pendingJobCount.fetch_sub(1);
    }
    _jobFinished.notify_one();
  }
  {
    std::lock_guard<std::mutex> lock(_runningMutex);
    _runningWorkerCount.fetch_sub(1);
  }
  _workerExited.notify_one();
}

bool ThreadPool::ParallelForChunks(size_t count, ChunkBody body, ChunkCallback onChunkCount,
                                   ChunkCallback onChunkDone) {
  if (count == 0) return false;
  const size_t chunks = GetChunkCount(count);
  if (onChunkCount) onChunkCount(chunks);
  for (size_t chunk = 0; chunk < chunks; ++chunk) {
    const size_t workOffset = GetChunkBegin(count, chunks, chunk);
    const size_t workEnd = GetChunkBegin(count, chunks, chunk + 1);
    if (!(workEnd > workOffset)) RaiseFatalError(FatalErrorGeneric, "workEnd > workOffset");
    Push(ThreadPoolChunkJob{body, onChunkDone, chunk, workOffset, workEnd});
  }
  return true;
}

void ThreadPool::WaitUntilIdle(const std::function<void()>& tick) {
  std::unique_lock<std::mutex> pendingLock(_pendingMutex);
  if (_pendingJobCount.load() <= 0) return;
  std::unique_lock<std::mutex> waitLock(_waitMutex);
  pendingLock.unlock();
  // The counter changes under another mutex than the one held here, so a finish can slip in
  // between a check and the wait: never sleep longer than one wait step without looking again.
  int checks = 0;
  auto done = [&] {
    if (checks >= kThreadPoolTickInterval) {
      if (tick) tick();
      checks = 0;
    }
    ++checks;
    return _pendingJobCount.load() <= 0;
  };
  while (!done()) _jobFinished.wait_for(waitLock, kThreadPoolWaitStep);
}

std::exception_ptr ThreadPool::TakeOldestException() {
  std::lock_guard<std::mutex> lock(_exceptionMutex);
  if (_exceptions.empty()) return nullptr;
  std::exception_ptr oldest = std::move(_exceptions.front());
  _exceptions.pop_front();
  return oldest;
}

void ThreadPool::WaitForAll(const std::function<void()>& tick) {
  WaitUntilIdle(tick);
  // Even when nothing was pending any more: a job that failed before this call still failed.
  if (std::exception_ptr exception = TakeOldestException()) std::rethrow_exception(exception);
}

void ThreadPool::Stop() noexcept {
  if (_stopped) return;
  // Jobs already pushed finish first; their exceptions stay stored, since a throw here (or from
  // the destructor) would end the process.
  WaitUntilIdle({});
  {
    std::lock_guard<std::mutex> lock(_queueMutex);
    _stopRequested.store(true);
  }
  {
    std::unique_lock<std::mutex> lock(_waitMutex);
    while (_runningWorkerCount.load() > 0) {
      _jobAvailable.notify_all();
      _workerExited.wait_for(lock, kThreadPoolWaitStep);
    }
  }
  for (std::thread& worker : _workers) {
    if (worker.joinable()) worker.join();
  }
  _stopped = true;
}

}  // namespace Meshvane

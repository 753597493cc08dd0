// A worker pool on plain threads, for work that wants a fixed set of workers and a waiting thread
// that can report progress while the workers run (the vertex-buffer builder).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace Meshvane {

// The longest a wait sleeps before it looks at its condition again.
constexpr std::chrono::milliseconds kThreadPoolWaitStep{10};
// Checks between two calls of the tick callback of ThreadPool::WaitForAll (about once a second).
constexpr int kThreadPoolTickInterval = 100;

class ThreadPool {
 public:
  // Takes the index of the worker that runs it, 0 to worker count - 1.
  using Job = std::function<void(int32_t workerIndex)>;
  // Takes a chunk index and an element index.
  using ChunkBody = std::function<void(size_t chunk, size_t index)>;
  using ChunkCallback = std::function<void(size_t)>;

  // Starts threadCount workers (at least 1).
  explicit ThreadPool(uint32_t threadCount);
  // Waits for every pushed job, then stops; exceptions still stored are dropped.
  ~ThreadPool();

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void Submit(Job job);

  // Splits [0, count) into min(count, worker count) chunks of count / chunks elements, the last
  // also taking the remainder, and pushes one job per chunk. onChunkCount (may be empty) hears the
  // number of chunks first; onChunkDone (may be empty) hears each finished chunk. Does not wait.
  // Returns false, calling nothing, when count is 0.
  bool ParallelForChunks(size_t count, ChunkBody body, ChunkCallback onChunkCount, ChunkCallback onChunkDone);
  // The chunks ParallelForChunks makes of [0, count): how many, and where chunk `chunk` begins
  // (chunk == chunkCount gives count, the end of the last one).
  size_t GetChunkCount(size_t count) const { return count < _threadCount ? count : _threadCount; }
  static size_t GetChunkBegin(size_t count, size_t chunkCount, size_t chunk) {
    return chunk >= chunkCount ? count : chunk * (count / chunkCount);
  }

  // Blocks until no job is pending, calling tick (may be empty) about once a second from this
  // thread meanwhile, then rethrows the oldest exception a job let escape, if any is stored; the
  // others stay for later waits. Called by the owner only.
  void WaitForAll(const std::function<void()>& tick = {});

  // Lets every pushed job finish, then joins the workers. Never throws: exceptions of jobs stay
  // stored for a later WaitForAll. Jobs pushed afterwards are dropped.
  void Stop() noexcept;

  uint32_t GetThreadCount() const { return _threadCount; }
  // Jobs pushed and not yet finished.
  int32_t GetPendingJobCount() const { return _pendingJobCount.load(); }

 private:
  void Push(Job job);
  Job NextJob();
  void WorkerLoop(int32_t workerIndex);
  void WaitUntilIdle(const std::function<void()>& tick);
  std::exception_ptr TakeOldestException();

  std::vector<std::thread> _workers;
  std::list<Job> _jobs;
  std::atomic<int32_t> _runningWorkerCount{0};
  std::atomic<int32_t> _pendingJobCount{0};
  std::atomic<bool> _stopRequested{false};
  bool _stopped = false;
  std::condition_variable _jobAvailable;
  std::condition_variable _jobFinished;
  std::condition_variable _workerExited;
  std::mutex _waitMutex;
  std::mutex _queueMutex;
  std::mutex _exceptionMutex;
  std::deque<std::exception_ptr> _exceptions;
  std::mutex _pendingMutex;
  std::mutex _runningMutex;
  uint32_t _threadCount = 0;
};

}  // namespace Meshvane

// Charts are prepared, split and flattened in parallel runs: the charts waiting in the engine's
// chart heap move into a concurrent first-in-first-out queue; workers, at most one per hardware
// thread, take a chart at a time, put the sub-charts it produced back into the queue and keep the
// chart when it produced none. The run ends when the queue is empty and no worker holds a chart.
//
// Idle workers do not wait for work: a worker whose queue is empty leaves, and a worker that
// queues sub-charts starts workers for them (up to the limit). A waiting worker, whether it sleeps
// or blocks, holds a thread of the scheduler, and the work of one large chart (its distance rows)
// runs in parallel itself: with every other worker parked, the first pass of a 200,000-face mesh,
// which has one chart, would run on one thread. Since the worker holding a chart keeps taking
// charts until the queue is empty, no queued chart is ever left without a worker, and nothing
// waits for anything, also on an arena of one thread.
//
// The charts a run hands back are ordered by their smallest mesh face (charts of one run never
// share a face), not by which worker finished which: the partition, the worst-chart choice on
// ties, the merge order and the export then depend on the input alone, whatever the worker count.
#include <tbb/concurrent_queue.h>
#include <tbb/enumerable_thread_specific.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

#include "core/Stopwatch.h"
#include "core/Utilities.h"
#include "uv/charts/ChartPartitionEngine.h"
#include "uv/charts/MeshChart.h"

namespace Meshvane {
namespace {

struct ParallelRun {
  explicit ParallelRun(ParallelTaskGroup& group_) : group(group_) {}

  ParallelTaskGroup& group;
  bool splitMode = false;
  bool preparationMode = false;
  uint32_t workerLimit = 1;
  tbb::concurrent_queue<MeshChart*> queue;
  std::atomic<bool> failed{false};
  std::atomic<uint32_t> workers{0};
  // The finished charts, one list per thread.
  tbb::enumerable_thread_specific<std::vector<MeshChart*>> results;
  // A fatal error (a broken invariant) met by a worker, passed on after the run.
  std::exception_ptr fatal;
  std::mutex fatalMutex;

  bool TakeWorkerSlot() {
    uint32_t count = workers.load();
    while (count < workerLimit) {
      if (workers.compare_exchange_weak(count, count + 1)) return true;
    }
    return false;
  }

  void Work();

  // Starts up to `count` more workers. A worker that cannot be started is not needed: the
  // workers already running drain the queue.
  void StartWorkers(size_t count) {
    for (size_t i = 0; i < count && TakeWorkerSlot(); ++i) {
      try {
        group.Run([this] { Work(); });
      } catch (const std::bad_alloc&) {
        --workers;
        return;
      }
    }
  }
};

// Queues the chart's sub-charts (and deletes the chart unless retained) or keeps the chart;
// returns the number of charts queued.
size_t HandOn(ParallelRun& run, MeshChart* chart, std::vector<MeshChart*>& results) {
  if (chart->subCharts.empty()) {
    results.push_back(chart);
    return 0;
  }
  size_t queued = 0;
  for (std::unique_ptr<MeshChart>& sub : chart->subCharts) {
    run.queue.push(sub.get());
    sub.release();
    ++queued;
  }
  chart->subCharts.clear();
  DeleteChartUnlessRetained(chart);
  return queued;
}

void ParallelRun::Work() {
  for (;;) {
    MeshChart* chart = nullptr;
    if (failed.load() || !queue.try_pop(chart)) {
      --workers;
      // A chart queued while this worker was leaving, after the others had gone, needs a worker.
      if (failed.load() || queue.empty() || !TakeWorkerSlot()) return;
      continue;
    }
    HRESULT result = S_OK;
    size_t queued = 0;
    try {
      result = splitMode ? chart->ProcessChart() : chart->PrepareChart(preparationMode);
      if (!Failed(result)) queued = HandOn(*this, chart, results.local());
    } catch (const std::bad_alloc&) {
      result = E_OUTOFMEMORY;
    } catch (const std::length_error&) {
      result = E_OUTOFMEMORY;
    } catch (...) {
      std::lock_guard<std::mutex> lock(fatalMutex);
      if (!fatal) fatal = std::current_exception();
      result = E_FAIL;
    }
    if (Failed(result)) {
      // The chart may be half handed on: its sub-charts still in its list go with it, those
      // already queued are deleted with the queue.
      failed = true;
      DeleteChartUnlessRetained(chart);
      continue;
    }
    // This worker takes one of the queued charts itself.
    if (queued > 1) StartWorkers(queued - 1);
  }
}

// The sort key of a run's output: the chart's smallest mesh face, then (for a chart without faces)
// its smallest mesh vertex.
uint64_t ChartOrderKey(const MeshChart& chart) {
  uint32_t face = kChartNone, vertex = kChartNone;
  for (const ChartFace& f : chart.faces) face = std::min(face, f.originalFace);
  if (chart.faces.empty()) {
    for (const ChartVertex& v : chart.vertices) vertex = std::min(vertex, v.originalVertex);
  }
  return (uint64_t(face) << 32) | vertex;
}

}  // namespace

void DeleteChartUnlessRetained(MeshChart* chart) {
  if (chart && !chart->isRetained) delete chart;
}

HRESULT ChartPartitionEngine::PushChartToHeap(MeshChart* chart) {
  if (!_chartHeap.OwnsItems()) return E_OUTOFMEMORY;
  ChartHeapItem* item = new (std::nothrow) ChartHeapItem;
  if (!item) return E_OUTOFMEMORY;
  item->chart = chart;
  if (!_chartHeap.Push(item)) {
    delete item;
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

void ChartPartitionEngine::ClearHeapAndChartList() {
  while (ChartHeapItem* item = _chartHeap.Pop()) {
    DeleteChartUnlessRetained(item->chart);
    delete item;
  }
  for (MeshChart* chart : _charts) DeleteChartUnlessRetained(chart);
  _charts.clear();
}

HRESULT ChartPartitionEngine::RunChartsInParallel(bool splitMode, bool preparationMode,
                                                   std::vector<MeshChart*>& target) {
  ParallelRun run{_taskGroup};
  run.splitMode = splitMode;
  run.preparationMode = preparationMode;
  run.workerLimit = GetHardwareThreadCount();
  auto discardRun = [&run] {
    MeshChart* chart = nullptr;
    while (run.queue.try_pop(chart)) DeleteChartUnlessRetained(chart);
    for (std::vector<MeshChart*>& list : run.results) {
      for (MeshChart* c : list) DeleteChartUnlessRetained(c);
      list.clear();
    }
  };
  // Top first. On an allocation failure the charts still in the heap stay there: every caller's
  // failure path empties the heap.
  size_t queued = 0;
  while (!_chartHeap.IsEmpty()) {
    ChartHeapItem* item = _chartHeap.GetItem(0);
    try {
      run.queue.push(item->chart);
    } catch (const std::bad_alloc&) {
      discardRun();
      return E_OUTOFMEMORY;
    }
    delete _chartHeap.Pop();
    ++queued;
  }
  run.StartWorkers(queued);
  if (queued != 0 && run.workers.load() == 0) {
    // Not even one worker could be started: the calling thread is the worker.
    run.workers = 1;
    run.Work();
  }
  _taskGroup.Wait();

  if (run.fatal) {
    discardRun();
    std::rethrow_exception(run.fatal);
  }
  if (run.failed.load()) {
    discardRun();
    return E_FAIL;
  }

  std::vector<std::pair<uint64_t, MeshChart*>> finished;
  try {
    for (const std::vector<MeshChart*>& list : run.results) {
      for (MeshChart* chart : list) finished.emplace_back(ChartOrderKey(*chart), chart);
    }
    std::sort(finished.begin(), finished.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    target.reserve(target.size() + finished.size());
  } catch (const std::bad_alloc&) {
    discardRun();
    return E_OUTOFMEMORY;
  }
  for (const auto& entry : finished) target.push_back(entry.second);
  return S_OK;
}

HRESULT ChartPartitionEngine::PrepareChartsInParallel(uint32_t indexIs32Bit, const void* indices,
                                                       bool preparationMode) {
  Stopwatch stopwatch;
  MeshChart* whole = new (std::nothrow) MeshChart(&_base, &_progress, this);
  if (!whole) return E_OUTOFMEMORY;
  _progress.BeginSubStage(4, 0.05f, 0.05f);
  HRESULT result = _base.BuildWholeMeshChart(indices, indexIs32Bit, *whole, preparationMode);
  if (!Failed(result)) result = _progress.CompleteSubStage();
  if (Failed(result)) {
    delete whole;
    return result;
  }
  _timings.wholeChartSeconds = stopwatch.Seconds();
  stopwatch.Restart();
  _progress.BeginSubStage(whole->edges.size() + 2 * _base.vertexCount, 0.9f, 0.1f);
  result = ReturnOutOfMemoryAsResult([&] { return whole->PrepareChart(preparationMode); });
  if (Failed(result)) {
    delete whole;
    return result;
  }
  if (whole->subCharts.empty()) {
    try {
      _initialCharts.push_back(whole);
    } catch (const std::bad_alloc&) {
      delete whole;
      return E_OUTOFMEMORY;
    }
  } else {
    for (std::unique_ptr<MeshChart>& sub : whole->subCharts) {
      result = PushChartToHeap(sub.get());
      if (Failed(result)) break;
      sub.release();
    }
    // Sub-charts not yet in the heap go with the whole-mesh chart.
    std::erase_if(whole->subCharts, [](const std::unique_ptr<MeshChart>& sub) { return !sub; });
    delete whole;
    if (Failed(result)) return result;
  }
  if (!_chartHeap.IsEmpty()) {
    ++_timings.preparationRuns;
    result = RunChartsInParallel(false, preparationMode, _initialCharts);
    if (Failed(result)) return result;
  }
  _timings.prepareSeconds = stopwatch.Seconds();
  return _progress.CompleteSubStage();
}

HRESULT ChartPartitionEngine::SplitChartsInParallel(bool first, uint64_t maxCharts) {
  Stopwatch stopwatch;
  HRESULT result = RunChartsInParallel(true, false, _charts);
  _timings.runSeconds += stopwatch.Seconds();
  ++_timings.passes;
  if (Failed(result) || !first) return result;
  result = _progress.CompleteSubStage();
  if (Failed(result)) return result;
  if (maxCharts != 0) {
    const uint64_t waiting = _chartHeap.GetCount();
    _progress.BeginSubStage(waiting >= maxCharts ? 0 : maxCharts - waiting, 0.7f, 0.4f);
  } else {
    _progress.BeginSubStage(1, 0.4f, 0.4f);
  }
  return S_OK;
}

}  // namespace Meshvane

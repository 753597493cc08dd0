// Partition to limits, the body of SplitIntoCharts. Starting again from the initial charts of
// set-up, each pass lets the workers flatten or split every waiting chart, optimises the stretch of
// every chart not yet optimised, and splits the one worst chart while the atlas average stretch is
// above the threshold (or the chart count below the limit). When no chart is left waiting, charts
// are merged back down to the limit as far as the threshold allows, rescaled relative to each
// other by the surface they carry, and the count and stretch reached are reported.
//
// The stretch threshold T = 1 / (1 - s) of a maximum stretch s bounds the atlas average of the
// squared mean-square stretch (1 for an isometric atlas); the stretch reported back is 1 - 1 / A
// for the average A reached, on the caller's 0-to-1 scale.
#include <algorithm>
#include <cfloat>

#include "core/Parallel.h"
#include "core/Stopwatch.h"
#include "uv/charts/ChartMerge.h"
#include "uv/charts/ChartPartitionEngine.h"
#include "uv/charts/ChartStretch.h"
#include "uv/charts/MeshChart.h"

namespace Meshvane {

float StretchThresholdFor(float maxStretch) {
  const float d = 1.0f - maxStretch;
  if (d >= -1e-6f && d <= 1e-6f) return FLT_MAX;
  const float threshold = 1.0f / d;
  return threshold > FLT_MAX ? FLT_MAX : threshold;
}

float ConvertStretchForReport(float averageStretch) {
  if (averageStretch >= -1e-12f && averageStretch <= 1e-12f) return 0.0f;
  return std::max(0.0f, 1.0f - 1.0f / averageStretch);
}

HRESULT ChartPartitionEngine::RestartFromInitialCharts() {
  ClearHeapAndChartList();
  for (MeshChart* chart : _initialCharts) {
    chart->ClearPartitionState();
    const HRESULT result = PushChartToHeap(chart);
    if (Failed(result)) return result;
  }
  return S_OK;
}

HRESULT ChartPartitionEngine::PushSubChartsToHeap(MeshChart& chart) {
  for (std::unique_ptr<MeshChart>& sub : chart.subCharts) {
    const HRESULT result = PushChartToHeap(sub.get());
    if (Failed(result)) {
      // The sub-charts not yet in the heap stay with the chart.
      std::erase_if(chart.subCharts, [](const std::unique_ptr<MeshChart>& s) { return !s; });
      return result;
    }
    sub.release();
  }
  chart.subCharts.clear();
  return S_OK;
}

HRESULT ChartPartitionEngine::SplitWorstChart() {
  const std::optional<size_t> worst = ChooseChartToSplit(_charts);
  if (!worst) return S_OK;
  MeshChart* chart = _charts[*worst];
  HRESULT result = chart->SplitInTwo();
  if (Failed(result) || chart->subCharts.empty()) return result;
  result = PushSubChartsToHeap(*chart);
  if (Failed(result)) return result;
  _charts.erase(_charts.begin() + static_cast<ptrdiff_t>(*worst));
  DeleteChartUnlessRetained(chart);
  return S_OK;
}

// Every chart not yet optimised, in parallel: each move touches only its own chart and reseeds the
// thread's generator, so the result is that of the charts one after another. The first failure in
// list order is returned.
HRESULT ChartPartitionEngine::OptimizeChartsStretch() {
  std::vector<MeshChart*> pending;
  std::vector<HRESULT> results;
  HRESULT result = ReturnOutOfMemoryAsResult([&] {
    for (MeshChart* chart : _charts) {
      if (!chart->isStretchOptimised) pending.push_back(chart);
    }
    results.assign(pending.size(), S_OK);
    return S_OK;
  });
  if (Failed(result)) return result;
  ParallelFor(0, pending.size(), 1, [&](size_t i) {
    results[i] = ReturnOutOfMemoryAsResult([&] { return pending[i]->OptimizeChartStretch(); });
  });
  for (const HRESULT r : results) {
    if (Failed(r)) return r;
  }
  return S_OK;
}

HRESULT ChartPartitionEngine::FinalizeChartStretch(float& average) {
  average = AtlasAverageStretch(_charts);
  return RescaleChartsByStretch(_charts, average);
}

HRESULT ChartPartitionEngine::PartitionToLimits(uint64_t maxCharts, float maxStretch, uint64_t& outChartCount,
                                                 float& outStretch, std::vector<uint32_t>* outFaceChartIds) {
  if (GetState() == ChartEngineState::Empty) return E_UNEXPECTED;
  // A maximum stretch that is not a number would make every comparison below false.
  if (maxCharts > _base.faceCount || !(maxStretch >= 0.0f && maxStretch <= 1.0f)) return E_INVALIDARG;

  const float threshold = StretchThresholdFor(maxStretch);
  _stretchThreshold = threshold;
  _base.stretchThreshold = threshold;
  _chartLimit = maxCharts;

  HRESULT result = RestartFromInitialCharts();
  if (Failed(result)) return result;
  const ChartEngineTimings setUp = _timings;
  _timings = ChartEngineTimings();
  _timings.preparationRuns = setUp.preparationRuns;
  _timings.baseSeconds = setUp.baseSeconds;
  _timings.wholeChartSeconds = setUp.wholeChartSeconds;
  _timings.prepareSeconds = setUp.prepareSeconds;
  Stopwatch stopwatch;

  _progress.BeginSubStage(_base.faceCount, 0.4f, 0.0f);
  bool limitSeen = false, first = true;
  uint64_t previousTotal = 0;
  // The loop's progress is T / A, which may fall back when a split raises the average for a pass;
  // the value reported keeps the highest fraction seen, so progress never goes back.
  float reportedFraction = 0.0f;
  for (;;) {
    result = SplitChartsInParallel(first, maxCharts);
    if (Failed(result)) return result;
    first = false;
    stopwatch.Restart();
    result = OptimizeChartsStretch();
    _timings.optimiseSeconds += stopwatch.Seconds();
    if (Failed(result)) return result;
    const float average = AtlasAverageStretch(_charts);
    const uint64_t n = _charts.size();
    if (maxCharts != 0) {
      if (limitSeen && n >= maxCharts) break;
      if (n > maxCharts) {
        outChartCount = n;
        outStretch = ConvertStretchForReport(average);
        return E_FAIL;
      }
      limitSeen = true;
    }
    if (!(threshold >= average - 1e-5f) || n < maxCharts) {
      stopwatch.Restart();
      result = SplitWorstChart();
      _timings.worstSplitSeconds += stopwatch.Seconds();
      if (Failed(result)) return result;
    }
    if (maxCharts != 0) {
      const uint64_t total = _charts.size() + _chartHeap.GetCount();
      if (total > previousTotal) result = _progress.AdvanceSteps(total - previousTotal);
      previousTotal = std::max(previousTotal, total);
    } else {
      reportedFraction = std::max(reportedFraction, std::min(threshold / average, 1.0f));
      result = _progress.ReportFraction(reportedFraction);
    }
    if (Failed(result)) return result;
    if (_chartHeap.IsEmpty()) break;
  }
  result = _progress.CompleteSubStage();
  if (Failed(result)) return result;

  if (maxCharts == 0 ? !_charts.empty() : _charts.size() > maxCharts) {
    stopwatch.Restart();
    _progress.BeginSubStage(_charts.size() + 2, 0.2f, 0.8f);
    result = MergeChartsToLimit(_charts, maxCharts, _base, _progress);
    if (!Failed(result)) result = _progress.CompleteSubStage();
    _timings.mergeSeconds = stopwatch.Seconds();
    if (Failed(result)) return result;
  }

  float average = 0.0f;
  stopwatch.Restart();
  result = FinalizeChartStretch(average);
  _timings.finalizeSeconds = stopwatch.Seconds();
  if (Failed(result)) return result;
  if (outFaceChartIds) {
    result = ReturnOutOfMemoryAsResult([&] {
      outFaceChartIds->assign(_base.faceCount, kChartNone);
      for (uint32_t i = 0; i < _charts.size(); ++i) {
        for (const ChartFace& face : _charts[i]->faces) (*outFaceChartIds)[face.originalFace] = i;
      }
      return S_OK;
    });
    if (Failed(result)) return result;
  }
  outChartCount = _charts.size();
  outStretch = ConvertStretchForReport(average);

  // A chart without boundary cannot be flattened.
  for (const MeshChart* chart : _charts) {
    if (chart->vertices.empty()) continue;
    if (std::none_of(chart->vertices.begin(), chart->vertices.end(),
                     [](const ChartVertex& vertex) { return vertex.isBoundary; })) {
      return E_FAIL;
    }
  }
  return S_OK;
}

}  // namespace Meshvane

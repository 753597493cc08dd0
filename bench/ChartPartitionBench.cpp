// The chart engine's whole partition, as PartitionMeshIntoCharts runs it (set-up, partition to the
// stretch limit without a chart limit, export of the charts with their face ids and adjacency), on
// the 199,712-triangle bumpy torus and the 200,458-triangle scan-like surface at ShadingImportance
// 3 and 5 (maximum stretch 0.2 and 0.05), with the face adjacency the unwrap hands over.
//
// Each case runs three times in an arena of one thread and three times in an arena of sixteen and
// reports the minimum and median of each, the ratio of the medians, the time of every phase of the
// median sixteen-thread run (set-up, the partition loop with its parallel runs, stretch
// optimisation and worst-chart splits, the merge, the export), the chart count, the stretch
// reached, the peak resident memory above the input, and the sixteen-thread median as a share of
// 3.1 s, the time the whole chart-partition unwrap of such a mesh aims at on 16 cores. The runs go
// through an engine of the benchmark's own (the one-shot entry's calls, in its order) so that the
// engine's phase times can be read; both thread counts must give the same partition.
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "../examples/GeneratedMeshes.h"
#include "BenchMemory.h"
#include "mesh/MeshvaneMesh.h"
#include "uv/UVHelpers.h"
#include "uv/charts/ChartPartitionEngine.h"

using namespace Meshvane;

namespace {

constexpr double kUnwrapGoalSeconds = 3.1;
constexpr int kRuns = 3;

struct InputMesh {
  std::vector<float> positions;
  std::vector<uint32_t> indices;
  std::vector<uint32_t> adjacency;
};

// Faces meeting at an edge run it in opposite directions; the generated meshes share their vertices,
// so pairing by vertex index is pairing by position, as the unwrap's adjacency does.
std::vector<uint32_t> EdgeAdjacency(const std::vector<uint32_t>& indices) {
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> halfEdges;  // (from, to, corner)
  for (uint32_t c = 0; c < indices.size(); ++c) {
    halfEdges.emplace_back(indices[c], indices[c - c % 3 + (c + 1) % 3], c);
  }
  std::sort(halfEdges.begin(), halfEdges.end());
  std::vector<uint32_t> adjacency(indices.size(), kChartNone);
  for (const auto& [from, to, corner] : halfEdges) {
    const auto twin = std::lower_bound(halfEdges.begin(), halfEdges.end(), std::make_tuple(to, from, 0u));
    if (twin != halfEdges.end() && std::get<0>(*twin) == to && std::get<1>(*twin) == from) {
      adjacency[corner] = std::get<2>(*twin) / 3;
    }
  }
  return adjacency;
}

const InputMesh& Mesh(int64_t which) {
  static std::map<int64_t, std::unique_ptr<InputMesh>> meshes;
  std::unique_ptr<InputMesh>& mesh = meshes[which];
  if (!mesh) {
    MeshvaneMesh generatedMesh;
    if (which == 0) {
      generated::FillBumpyTorus(&generatedMesh, 316);
    } else {
      generated::FillScanSurface(&generatedMesh, 325);
    }
    mesh = std::make_unique<InputMesh>();
    for (const auto& p : generatedMesh.VertexPositions) mesh->positions.insert(mesh->positions.end(), {p.x, p.y, p.z});
    mesh->indices = generatedMesh.WedgeIndices;
    mesh->adjacency = EdgeAdjacency(mesh->indices);
  }
  return *mesh;
}

struct RunResult {
  HRESULT result = E_FAIL;
  double seconds = 0.0;
  double peakMiB = 0.0;
  uint64_t chartCount = 0;
  float stretch = 0.0f;
  ChartEngineTimings timings;
};

RunResult RunOnce(const InputMesh& mesh, float maxStretch, int threads) {
  RunResult run;
  tbb::task_arena arena(threads);
  arena.execute([&] {
    benchmemory::PeakMemoryScope memory;
    const auto start = std::chrono::steady_clock::now();
    {
      std::vector<ChartAtlasVertex> vertices;
      std::vector<uint8_t> indices;
      std::vector<uint32_t> remap, faceChartIds, chartAdjacency;
      ChartPartitionEngine engine;
      // The stages the chart atlas gives the partition half (options 0x30002).
      engine.SetProgressStages(3, 0);
      run.result = engine.Setup(mesh.positions.data(), mesh.positions.size() / 3, 12, 1, mesh.indices.data(),
                                mesh.indices.size() / 3, mesh.adjacency.data(), 0);
      if (run.result == S_OK) {
        engine.SetProgressStages(3, 1);
        run.result = engine.SplitIntoCharts(0, maxStretch, run.chartCount, run.stretch, nullptr);
      }
      if (run.result == S_OK) {
        run.result = engine.ExportCharts(&vertices, &indices, &remap, &faceChartIds, &chartAdjacency);
      }
      run.timings = engine.GetTimings();
      engine.Reset();
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakMiB = memory.PeakMiB();
  });
  return run;
}

// Sorted by time; the median is the middle run.
std::vector<RunResult> TimedRuns(const InputMesh& mesh, float maxStretch, int threads) {
  std::vector<RunResult> runs;
  for (int i = 0; i < kRuns; ++i) runs.push_back(RunOnce(mesh, maxStretch, threads));
  std::sort(runs.begin(), runs.end(), [](const RunResult& a, const RunResult& b) { return a.seconds < b.seconds; });
  return runs;
}

void BM_PartitionMeshIntoCharts(benchmark::State& state) {
  const InputMesh& mesh = Mesh(state.range(0));
  UnwrapSettings settings;
  settings.UnwrapStrategy = static_cast<uint32_t>(UnwrapStrategyType::ChartPartition);
  settings.ShadingImportance = static_cast<uint32_t>(state.range(1));
  const float maxStretch = MapShadingImportanceToFloat(settings);
  std::vector<RunResult> one, sixteen;
  for (auto _ : state) {
    one = TimedRuns(mesh, maxStretch, 1);
    sixteen = TimedRuns(mesh, maxStretch, 16);
    state.SetIterationTime(sixteen[kRuns / 2].seconds);
  }
  for (const std::vector<RunResult>* runs : {&one, &sixteen}) {
    for (const RunResult& run : *runs) {
      if (run.result != S_OK) state.SkipWithError("the partition failed");
      if (run.chartCount != sixteen[0].chartCount || run.stretch != sixteen[0].stretch) {
        state.SkipWithError("the partition depends on the thread count or the run");
      }
    }
  }
  const RunResult& median = sixteen[kRuns / 2];
  const ChartEngineTimings& t = median.timings;
  const double setUp = t.baseSeconds + t.wholeChartSeconds + t.prepareSeconds;
  const double loop = t.runSeconds + t.optimiseSeconds + t.worstSplitSeconds;
  double peak = 0.0;
  for (const RunResult& run : sixteen) peak = std::max(peak, run.peakMiB);
  state.counters["faces"] = double(mesh.indices.size() / 3);
  state.counters["max_stretch"] = maxStretch;
  state.counters["t1_min_s"] = one[0].seconds;
  state.counters["t1_median_s"] = one[kRuns / 2].seconds;
  state.counters["t16_min_s"] = sixteen[0].seconds;
  state.counters["t16_median_s"] = median.seconds;
  state.counters["speedup"] = one[kRuns / 2].seconds / median.seconds;
  state.counters["setup_s"] = setUp;
  state.counters["loop_s"] = loop;
  state.counters["loop_runs_s"] = t.runSeconds;
  state.counters["loop_optimise_s"] = t.optimiseSeconds;
  state.counters["loop_worst_split_s"] = t.worstSplitSeconds;
  state.counters["passes"] = t.passes;
  state.counters["merge_s"] = t.mergeSeconds;
  state.counters["export_s"] = t.exportSeconds;
  state.counters["charts"] = double(median.chartCount);
  state.counters["stretch"] = median.stretch;
  state.counters["peak_MiB"] = peak;
  state.counters["share_of_3.1s"] = median.seconds / kUnwrapGoalSeconds;
  std::printf(
      "%s, importance %d (max stretch %.2f): 1 thread %.2f / %.2f s, 16 threads %.2f / %.2f s (min / median), "
      "ratio %.2f; set-up %.2f s (base %.2f, whole chart %.2f, preparation %.2f), loop %.2f s (%u passes: runs "
      "%.2f, optimisation %.2f, worst splits %.2f), merge %.2f s, export %.3f s; %llu charts, stretch %.4f; peak "
      "%.0f MiB; %.1f x the unwrap's 3.1 s\n",
      state.range(0) == 0 ? "bumpy torus" : "scan surface", int(state.range(1)), maxStretch, one[0].seconds,
      one[kRuns / 2].seconds, sixteen[0].seconds, median.seconds, one[kRuns / 2].seconds / median.seconds, setUp,
      t.baseSeconds, t.wholeChartSeconds, t.prepareSeconds, loop, t.passes, t.runSeconds, t.optimiseSeconds,
      t.worstSplitSeconds, t.mergeSeconds, t.exportSeconds, static_cast<unsigned long long>(median.chartCount),
      median.stretch, peak, median.seconds / kUnwrapGoalSeconds);
}

}  // namespace

BENCHMARK(BM_PartitionMeshIntoCharts)
    ->ArgNames({"mesh", "importance"})
    ->Args({0, 3})
    ->Args({1, 3})
    ->Args({0, 5})
    ->Args({1, 5})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

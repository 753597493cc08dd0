// The chart-partition unwrap (UnwrapWithCharts, as Execute runs it) of the 199,712-triangle bumpy
// torus and the 200,458-triangle scan-like surface at 4096 x 4096 and of the 37,538-triangle torus
// at 2048 x 2048, gutter 2, ShadingImportance 3, 4 and 5 (maximum stretch 0.2, 0.1, 0.05); and the
// shell strategies (UnwrapByShellGrowing, which AutoSelect takes at this size, and
// UnwrapHardSurface) with stitching on, on the two 200k meshes at 4096 x 4096, gutter 2,
// ShadingImportance 3 and 5.
//
// Each case runs three times in an arena of one thread and three times in an arena of sixteen and
// reports the minimum and median of each and the ratio of the medians; the phases of the fastest
// sixteen-thread run (face adjacency, chart engine with the seam split, repacker, write-back with
// the normal-seam step); the chart count; the utilisation and the normalised L2 stretch measured
// by the independent layout checker; and the peak resident memory above the input. Every figure
// is printed beside its goal: the reference unwrapper took 31 s for a 202k-triangle scan at
// utilisation 0.725 and 3.2 s for a 37.6k-triangle model at utilisation 0.70 and stretch 1.003;
// the goals on 16 cores are ten times faster (3.1 s for about 200k triangles, 0.32 s for about
// 37.5k), utilisation 0.72 and stretch 1.05 in one setting. These are different meshes of similar
// size, so the ratios compare like with like only roughly. The layouts of both thread counts must
// be the same bit for bit.
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "../examples/GeneratedMeshes.h"
#include "../tests/support/UvLayoutChecks.h"
#include "BenchMemory.h"
#include "mesh/MeshvaneMesh.h"
#include "uv/UnwrapOperation.h"

using namespace Meshvane;

namespace {

constexpr int kRuns = 3;
constexpr double kUtilisationGoal = 0.72;
constexpr double kStretchGoal = 1.05;

enum MeshKind { kTorus200k = 0, kScan200k = 1, kTorus37k = 2 };
const char* const kMeshNames[] = {"torus 199,712", "scan 200,458", "torus 37,538"};
const uint32_t kTextureSizes[] = {4096, 4096, 2048};
const double kTimeGoals[] = {3.1, 3.1, 0.32};

const MeshvaneMesh& Input(int kind) {
  static std::map<int, std::unique_ptr<MeshvaneMesh>> meshes;
  std::unique_ptr<MeshvaneMesh>& mesh = meshes[kind];
  if (!mesh) {
    mesh = std::make_unique<MeshvaneMesh>();
    if (kind == kTorus200k) generated::FillBumpyTorus(mesh.get(), 316);
    if (kind == kScan200k) generated::FillScanSurface(mesh.get(), 325);
    if (kind == kTorus37k) generated::FillBumpyTorus(mesh.get(), 137);
  }
  return *mesh;
}

struct Run {
  double seconds = 0.0, peakMiB = 0.0;
  UnwrapStatistics statistics;
  std::vector<MeshvaneVector2<float>> layout;
};

Run UnwrapOnce(const MeshvaneMesh& input, const UnwrapSettings& settings, int threads,
               UnwrapStrategyFunction strategy = UnwrapWithCharts) {
  Run run;
  MeshvaneMesh output;
  tbb::task_arena arena(threads);
  arena.execute([&] {
    UnwrapOperation operation(nullptr);
    benchmemory::PeakMemoryScope memory;
    const auto start = std::chrono::steady_clock::now();
    const bool success = strategy(operation, &input, &output, settings).Success;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakMiB = memory.PeakMiB();
    run.statistics = operation.GetLastStatistics();
    if (!success) run.seconds = -1.0;
  });
  run.layout = output.WedgeTexCoords[0];
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Three runs in an arena of one thread and three in one of sixteen (layouts compared bit for bit,
// also between the runs on one thread), the fastest sixteen-thread layout measured by the checker,
// and the counters every case shares. False when a run failed or layouts differ (the state then
// carries the error).
bool MeasureUnwrap(benchmark::State& state, int kind, const UnwrapSettings& settings, UnwrapStrategyFunction strategy,
                   Run& fastest) {
  const MeshvaneMesh& input = Input(kind);
  std::vector<double> single, many;
  Run first;
  for (int i = 0; i < kRuns; ++i) {
    Run run = UnwrapOnce(input, settings, 1, strategy);
    if (run.seconds < 0.0) return state.SkipWithError("unwrap failed"), false;
    single.push_back(run.seconds);
    if (i == 0) {
      first = std::move(run);
    } else if (run.layout != first.layout) {
      return state.SkipWithError("layouts differ between runs"), false;
    }
  }
  for (int i = 0; i < kRuns; ++i) {
    Run run = UnwrapOnce(input, settings, 16, strategy);
    if (run.seconds < 0.0) return state.SkipWithError("unwrap failed"), false;
    many.push_back(run.seconds);
    if (run.layout != first.layout) return state.SkipWithError("layouts differ between thread counts"), false;
    if (i == 0 || run.seconds < fastest.seconds) fastest = std::move(run);
  }
  state.SetIterationTime(Median(many));

  MeshvaneMesh output = input;
  output.WedgeTexCoords[0] = fastest.layout;
  uvcheck::UvLayoutOptions options;
  options.width = static_cast<uint32_t>(fastest.statistics.width);
  options.height = static_cast<uint32_t>(fastest.statistics.height);
  options.gutterSearchTexels = 4.0;
  const uvcheck::UvLayoutReport report = uvcheck::CheckUvLayout(&output, options);

  state.counters["t1_min_s"] = *std::min_element(single.begin(), single.end());
  state.counters["t1_median_s"] = Median(single);
  state.counters["t16_min_s"] = *std::min_element(many.begin(), many.end());
  state.counters["t16_median_s"] = Median(many);
  state.counters["t1_over_t16"] = Median(single) / Median(many);
  state.counters["t16_over_goal"] = Median(many) / kTimeGoals[kind];
  state.counters["attempts"] = fastest.statistics.attempts;
  state.counters["layout_charts"] = report.chartCount;
  state.counters["utilisation"] = report.utilisation;
  state.counters["util_over_goal"] = report.utilisation / kUtilisationGoal;
  state.counters["stretch"] = report.stretch;
  state.counters["stretch_goal"] = kStretchGoal;
  state.counters["clean"] = report.IsClean(2.0 - 1e-3) ? 1.0 : 0.0;
  state.counters["peak_MiB"] = fastest.peakMiB;
  return true;
}

UnwrapSettings BenchSettings(int kind, UnwrapStrategyType strategy, uint32_t importance) {
  UnwrapSettings settings;
  settings.UnwrapStrategy = static_cast<uint32_t>(strategy);
  settings.TextureWidth = settings.TextureHeight = kTextureSizes[kind];
  settings.GutterSize = 2;
  settings.ShadingImportance = importance;
  return settings;
}

void BM_ChartPartitionUnwrap(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const uint32_t importance = static_cast<uint32_t>(state.range(1));
  const UnwrapSettings settings = BenchSettings(kind, UnwrapStrategyType::ChartPartition, importance);
  for (auto _ : state) {
    Run fastest;
    if (!MeasureUnwrap(state, kind, settings, UnwrapWithCharts, fastest)) return;
    const UnwrapStatistics& s = fastest.statistics;
    state.counters["adjacency_s"] = s.adjacencySeconds;
    state.counters["engine_s"] = s.partitionSeconds;
    state.counters["pack_s"] = s.packSeconds;
    state.counters["write_s"] = s.writeSeconds;
    state.counters["charts"] = double(s.chartCount);
    char label[64];
    snprintf(label, sizeof(label), "%s, level %u", kMeshNames[kind], importance);
    state.SetLabel(label);
  }
}

// The shell strategies with stitching on, as Execute runs them: the phases of the fastest
// sixteen-thread run (shell growth, both stitchings together, first pack, second pack) and the
// shell count before stitching.
void BM_ShellUnwrap(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const auto strategy = static_cast<UnwrapStrategyType>(state.range(1));
  const uint32_t importance = static_cast<uint32_t>(state.range(2));
  const UnwrapSettings settings = BenchSettings(kind, strategy, importance);
  const bool growing = strategy == UnwrapStrategyType::ShellGrowing;
  for (auto _ : state) {
    Run fastest;
    if (!MeasureUnwrap(state, kind, settings, growing ? UnwrapByShellGrowing : UnwrapHardSurface, fastest)) return;
    const UnwrapStatistics& s = fastest.statistics;
    state.counters["growth_s"] = s.growthSeconds;
    state.counters["stitch_s"] = s.stitchSeconds;
    state.counters["pack1_s"] = s.firstPackSeconds;
    state.counters["pack2_s"] = s.secondPackSeconds;
    state.counters["shells"] = double(s.shellCount);
    char label[96];
    snprintf(label, sizeof(label), "%s, %s, level %u", kMeshNames[kind], growing ? "shell growing" : "hard surface",
             importance);
    state.SetLabel(label);
  }
}

}  // namespace

BENCHMARK(BM_ChartPartitionUnwrap)
    ->ArgsProduct({{kTorus37k, kTorus200k, kScan200k}, {3, 4, 5}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// ShellGrowing is what AutoSelect takes at this size.
BENCHMARK(BM_ShellUnwrap)
    ->ArgsProduct({{kTorus200k, kScan200k},
                   {int64_t(UnwrapStrategyType::ShellGrowing), int64_t(UnwrapStrategyType::HardSurfaceAxial)},
                   {3, 5}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

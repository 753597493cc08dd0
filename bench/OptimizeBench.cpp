// The position-only strategy on a 1M-triangle closed sphere reduced to 10%: triangles removed per
// second, and the peak resident memory of the run above what the input already takes.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "../examples/GeneratedMeshes.h"
#include "BenchMemory.h"
#include "mesh/MeshvaneMesh.h"
#include "optimize/OptimizeOperation.h"

using namespace Meshvane;

namespace {

// 2 x 1000 x 500 = 1,000,000 triangles.
const MeshvaneMesh& Sphere() {
  static const MeshvaneMesh mesh = [] {
    MeshvaneMesh m;
    generated::FillUvSphere(&m, 1000, 500, 1.0f);
    return m;
  }();
  return mesh;
}

using benchmemory::ResetPeakMemory;
using benchmemory::StatusKilobytes;

void BM_PositionOnlyToTenPercent(benchmark::State& state) {
  const MeshvaneMesh& input = Sphere();
  OptimizeSettings settings;
  settings.AlgorithmStrategy = static_cast<uint32_t>(OptimizeAlgorithmStrategy::PositionOnly);
  settings.TargetTriangleRatio = 0.1f;
  double removed = 0.0, peakAboveStart = 0.0;
  for (auto _ : state) {
    MeshvaneMesh output;
    const double before = StatusKilobytes("VmRSS");
    ResetPeakMemory();
    OptimizeOperation operation(nullptr);
    const OptimizeResult result = operation.Execute(&input, &output, settings);
    peakAboveStart = std::max(peakAboveStart, StatusKilobytes("VmHWM") - before);
    if (!result.Success) state.SkipWithError("optimization failed");
    removed += static_cast<double>(input.GetFaceCount()) - output.GetFaceCount();
  }
  state.counters["triangles_removed_per_s"] = benchmark::Counter(removed, benchmark::Counter::kIsRate);
  state.counters["peak_MiB_above_input"] = peakAboveStart / 1024.0;
  state.counters["input_triangles"] = input.GetFaceCount();
}

}  // namespace

BENCHMARK(BM_PositionOnlyToTenPercent)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

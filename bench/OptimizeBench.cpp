// The position-only strategy on a 1M-triangle closed sphere reduced to 10%: triangles removed per
// second, and the peak resident memory of the run above what the input already takes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "../examples/GeneratedMeshes.h"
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

// A field of /proc/self/status in kB (VmRSS, VmHWM).
double StatusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, length, field) == 0 && line[length] == ':') return std::stod(line.substr(length + 1));
  return 0.0;
}

// Restarts the peak (VmHWM) at the current resident size.
void ResetPeakMemory() {
  std::ofstream clearRefs("/proc/self/clear_refs");
  clearRefs << "5";
}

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

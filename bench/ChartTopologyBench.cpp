// The chart engine's first step on the 199,712-triangle bumpy torus: the base data and the
// whole-mesh chart with its topology, once without a caller adjacency (the chart writes its own)
// and once with it (corner vertices from the adjacency walks first). Reports the time of the chart
// build, faces per second and the peak resident memory above what the input already takes.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <vector>

#include "../examples/GeneratedMeshes.h"
#include "BenchMemory.h"
#include "mesh/MeshvaneMesh.h"
#include "uv/charts/ChartBaseMesh.h"
#include "uv/charts/MeshChart.h"

using namespace Meshvane;

namespace {

struct TorusInput {
  std::vector<float> positions;
  std::vector<uint32_t> indices;
  std::vector<uint32_t> adjacency;
};

const TorusInput& Torus() {
  static const TorusInput input = [] {
    MeshvaneMesh mesh;
    generated::FillBumpyTorus(&mesh, 316);
    TorusInput t;
    for (const auto& p : mesh.VertexPositions) t.positions.insert(t.positions.end(), {p.x, p.y, p.z});
    t.indices = mesh.WedgeIndices;
    // The adjacency the chart writes when the caller gives none.
    ChartBaseMesh base;
    base.Build(t.positions.data(), t.positions.size() / 3, 12, 1, t.indices.data(), t.indices.size() / 3, nullptr);
    MeshChart chart(&base, nullptr, nullptr);
    base.BuildWholeMeshChart(t.indices.data(), 1, chart, true);
    t.adjacency = base.adjacencyCopy;
    return t;
  }();
  return input;
}

void BM_WholeMeshChart(benchmark::State& state) {
  const TorusInput& input = Torus();
  const bool withAdjacency = state.range(0) != 0;
  const uint64_t faceCount = input.indices.size() / 3;
  double peakAboveStart = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    // What the previous round freed goes back to the system, so that this round's peak is its own.
    malloc_trim(0);
    const double before = benchmemory::StatusKilobytes("VmRSS");
    benchmemory::ResetPeakMemory();
    state.ResumeTiming();
    {
      ChartBaseMesh base;
      HRESULT result = base.Build(input.positions.data(), input.positions.size() / 3, 12, 1, input.indices.data(),
                                  faceCount, withAdjacency ? input.adjacency.data() : nullptr);
      MeshChart chart(&base, nullptr, nullptr);
      if (!Failed(result)) result = base.BuildWholeMeshChart(input.indices.data(), 1, chart, true);
      if (Failed(result) || chart.edges.size() != 3 * faceCount / 2) state.SkipWithError("whole-mesh chart failed");
      benchmark::DoNotOptimize(chart.vertices.data());
      state.PauseTiming();
      peakAboveStart = std::max(peakAboveStart, benchmemory::StatusKilobytes("VmHWM") - before);
    }
    state.ResumeTiming();
  }
  state.counters["faces_per_s"] = benchmark::Counter(double(faceCount), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_MiB_above_input"] = peakAboveStart / 1024.0;
  state.counters["faces"] = double(faceCount);
}

}  // namespace

BENCHMARK(BM_WholeMeshChart)->ArgName("adjacency")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// Distance rows from 25 landmarks on a 20,000-face chart of the bumpy torus, with fast marching
// alone and with the exact (window-merging) distances, and the eigen solve of the embedding's
// 25 x 25 double-centred matrix. Reports the time per call and, for the exact rows, the windows
// placed and propagated per source.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "../examples/GeneratedMeshes.h"
#include "mesh/MeshvaneMesh.h"
#include "uv/charts/ChartPartitionEngine.h"
#include "uv/charts/DistanceEmbedding.h"
#include "uv/charts/MeshChart.h"
#include "uv/charts/SymmetricEigen.h"

using namespace Meshvane;

namespace {

constexpr uint32_t kLandmarks = 25;

// The chart is constructed with pointers to `base` and `engine`, so the three must stay together
// at fixed addresses. Declaring `chart` last also means it would be destroyed before what it
// points to.
struct TorusChart {
  std::vector<float> positions;
  std::vector<uint32_t> indices;
  ChartBaseMesh base;
  ChartPartitionEngine engine;
  std::unique_ptr<MeshChart> chart;
  std::vector<uint32_t> landmarks;
};

// Builds the chart on the first call and hands the same object to both benchmarks, so setup cost
// stays out of their loops. The object is never deleted, so no destructor runs for it at exit.
TorusChart& Torus() {
  static TorusChart* torus = [] {
    auto* t = new TorusChart;
    MeshvaneMesh mesh;
    generated::FillBumpyTorus(&mesh, 100);
    for (const auto& p : mesh.VertexPositions) t->positions.insert(t->positions.end(), {p.x, p.y, p.z});
    t->indices = mesh.WedgeIndices;
    // The stride of 12 bytes matches three tightly packed floats per vertex.
    t->base.Build(t->positions.data(), t->positions.size() / 3, 12, 1, t->indices.data(), t->indices.size() / 3, nullptr);
    t->chart = std::make_unique<MeshChart>(&t->base, nullptr, &t->engine);
    t->base.BuildWholeMeshChart(t->indices.data(), 1, *t->chart, true);
    t->chart->ComputeEdgeLengths();
    const uint32_t V = uint32_t(t->chart->vertices.size());
    // Scatters the landmarks over the vertex indices. With V = 10,000, i = 1 gives 3,167,600 %
    // 10,000 = 7,600 and i = 2 gives 5,200; 7919 shares no factor with 25, so all 25 differ. The
    // 64-bit product keeps larger charts from overflowing.
    for (uint32_t i = 0; i < kLandmarks; ++i) t->landmarks.push_back(uint32_t((uint64_t(i) * V * 7919 / kLandmarks) % V));
    return t;
  }();
  return *torus;
}

void BM_DistanceRows(benchmark::State& state) {
  TorusChart& t = Torus();
  const bool exact = state.range(0) != 0;
  // The engine is shared through Torus(), so each benchmark sets the option itself instead of
  // relying on what the previous one left.
  t.engine.options = exact ? kChartExactDistancesAlways : kChartExactDistancesNever;
  std::vector<float> rows(kLandmarks * t.chart->vertices.size());
  for (auto _ : state) {
    if (Failed(t.chart->ComputeDistanceRows(t.landmarks, rows))) state.SkipWithError("distance rows failed");
    benchmark::DoNotOptimize(rows.data());
  }
  state.counters["faces"] = double(t.chart->faces.size());
  if (exact) {
    // The windows of each source, counted outside the timing.
    double created = 0, propagated = 0;
    // Runs each source again one at a time, reading the statistics before the next source starts;
    // dividing the sums by 25 gives the mean.
    for (const uint32_t source : t.landmarks) {
      t.chart->propagator.Initialise(source);
      t.chart->propagator.Propagate();
      created += double(t.chart->propagator.GetStatistics().windowsCreated);
      propagated += double(t.chart->propagator.GetStatistics().windowsPropagated);
    }
    state.counters["windows_created_per_source"] = created / kLandmarks;
    state.counters["windows_propagated_per_source"] = propagated / kLandmarks;
  }
}

void BM_EigenSolve25(benchmark::State& state) {
  TorusChart& t = Torus();
  t.engine.options = kChartExactDistancesAlways;
  const size_t V = t.chart->vertices.size();
  std::vector<float> rows(kLandmarks * V);
  t.chart->ComputeDistanceRows(t.landmarks, rows);
  // GatherLandmarkDistances takes no landmark list, so the chart's own must be set first to reduce
  // the 25 x V rows to 25 x 25.
  t.chart->landmarks = t.landmarks;
  std::vector<float> matrix(kLandmarks * kLandmarks);
  t.chart->GatherLandmarkDistances(rows, matrix);
  DistanceEmbedding embedding;
  embedding.CentreSquaredDistances(kLandmarks, matrix.data());
  // Room for 10 eigenvectors of 25 entries, matching the 10 passed to the solver.
  std::vector<float> values(kLandmarks), vectors(10 * kLandmarks);
  for (auto _ : state) {
    if (!SolveSymmetricEigen(kLandmarks, matrix.data(), values.data(), vectors.data(), 10, 1e-6f)) {
      state.SkipWithError("eigen solve failed");
    }
    benchmark::DoNotOptimize(values.data());
  }
}

}  // namespace

BENCHMARK(BM_DistanceRows)->ArgName("exact")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EigenSolve25)->Unit(benchmark::kMicrosecond);

// The embedding and split of one 20,000-face curved chart of the bumpy torus (100 x 100 quads of
// the 200 x 200 torus, half way round each circle, so that its spectral flattening does not
// hold): vertex levels, ComputeEmbedding, then the steps of FlattenOrSplit one at a time (the
// flattening check, seeds, nearest-seed labels with their clean-up, the sub-chart builds and the
// boundary refinement), and FlattenOrSplit as a whole on a second copy of the chart for the total
// (the two must give the same sub-charts). Distances by fast marching, as the engine measures a
// chart of a mesh of 25,000 faces or more (the torus has 80,000).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "../examples/GeneratedMeshes.h"
#include "mesh/MeshvaneMesh.h"
#include "uv/charts/ChartBaseMesh.h"
#include "uv/charts/ChartPartitionEngine.h"
#include "uv/charts/MeshChart.h"

using namespace Meshvane;

namespace {

constexpr uint32_t kTorus = 200, kFirst = 10, kSide = 100;

struct Patch {
  std::vector<float> positions;
  std::vector<uint32_t> indices;
  ChartBaseMesh base;
  ChartPartitionEngine engine;
};

Patch& TorusPatch() {
  static Patch* patch = [] {
    auto* p = new Patch;
    MeshvaneMesh torus;
    generated::FillBumpyTorus(&torus, kTorus);
    std::vector<uint32_t> renumbered(torus.VertexPositions.size(), kChartNone);
    for (uint32_t j = kFirst; j < kFirst + kSide; ++j) {
      for (uint32_t i = kFirst; i < kFirst + kSide; ++i) {
        for (uint32_t w = 6 * (j * kTorus + i); w < 6 * (j * kTorus + i) + 6; ++w) {
          const uint32_t v = torus.WedgeIndices[w];
          if (renumbered[v] == kChartNone) {
            renumbered[v] = uint32_t(p->positions.size() / 3);
            const auto& q = torus.VertexPositions[v];
            p->positions.insert(p->positions.end(), {q.x, q.y, q.z});
          }
          p->indices.push_back(renumbered[v]);
        }
      }
    }
    p->base.Build(p->positions.data(), p->positions.size() / 3, 12, 1, p->indices.data(), p->indices.size() / 3, nullptr);
    p->base.stretchThreshold = 1.0f / (1.0f - 0.2f);
    return p;
  }();
  return *patch;
}

// The patch as a chart ready for processing: topology, edge lengths, one boundary loop, levels.
std::unique_ptr<MeshChart> ReadyChart(Patch& p, uint64_t& loops) {
  auto chart = std::make_unique<MeshChart>(&p.base, nullptr, &p.engine);
  if (Failed(p.base.BuildWholeMeshChart(p.indices.data(), 1, *chart, true))) return nullptr;
  if (Failed(chart->CutToSingleBoundary(loops)) || !chart->subCharts.empty()) return nullptr;
  return chart;
}

using Clock = std::chrono::steady_clock;
double Milliseconds(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

void BM_EmbeddingAndSplit(benchmark::State& state) {
  Patch& p = TorusPatch();
  p.engine.options = kChartExactDistancesNever;
  double levelsMs = 0, embeddingMs = 0, checkMs = 0, seedsMs = 0, labelsMs = 0, firstBuildMs = 0, refinementMs = 0,
         secondBuildMs = 0, wholeMs = 0;
  size_t subCharts = 0, seedCount = 0, wholeSubCharts = 0;
  uint64_t dimension = 0, eigenpairs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    uint64_t loops = 0;
    auto chart = ReadyChart(p, loops);
    auto whole = ReadyChart(p, loops);
    if (!chart || !whole || loops != 1) {
      state.SkipWithError("patch is not one disc");
      break;
    }
    state.ResumeTiming();

    auto start = Clock::now();
    chart->AssignVertexLevels();
    levelsMs = Milliseconds(start);

    start = Clock::now();
    bool handled = false;
    std::vector<float> rows, coordinates;
    if (Failed(chart->ComputeEmbedding(handled, dimension, eigenpairs, rows, coordinates)) || handled || dimension == 0) {
      state.SkipWithError("no embedding to split by");
      break;
    }
    embeddingMs = Milliseconds(start);

    // FlattenOrSplit, step by step.
    start = Clock::now();
    bool keeps = false;
    if (dimension < 4) {
      bool overlap = true, acceptable = false;
      chart->HasBoundarySelfIntersection(overlap);
      if (!overlap) chart->RepairFoldedFaces(acceptable);
      keeps = !overlap && acceptable;
    }
    checkMs = Milliseconds(start);
    if (keeps) {
      state.SkipWithError("the spectral flattening holds: nothing to split");
      break;
    }

    start = Clock::now();
    std::vector<uint32_t> seeds;
    chart->CollectSeedCandidates(seeds, dimension, coordinates);
    chart->ThinSeeds(seeds, dimension, rows);
    seedsMs = Milliseconds(start);
    seedCount = seeds.size();

    start = Clock::now();
    const uint32_t labelCount = uint32_t(seeds.size());
    std::vector<uint32_t> labels(chart->faces.size());
    chart->AssignFacesToNearestSeed(labels, rows, seeds);
    bool ok = false;
    chart->CleanFaceLabels(labelCount, labels, ok);
    labelsMs = Milliseconds(start);

    start = Clock::now();
    chart->SplitByFaceLabels(labels, labelCount, ok);
    firstBuildMs = Milliseconds(start);

    start = Clock::now();
    bool refined = false;
    chart->RefineSubChartBoundaries(labels, labelCount, refined);
    refinementMs = Milliseconds(start);

    start = Clock::now();
    if (refined) chart->SplitByFaceLabels(labels, labelCount, ok);
    secondBuildMs = Milliseconds(start);
    subCharts = chart->subCharts.size();

    state.PauseTiming();
    whole->AssignVertexLevels();
    whole->ComputeEmbedding(handled, dimension, eigenpairs, rows, coordinates);
    start = Clock::now();
    whole->FlattenOrSplit(dimension, loops, rows, coordinates);
    wholeMs = Milliseconds(start);
    wholeSubCharts = whole->subCharts.size();
    state.ResumeTiming();
  }
  if (wholeSubCharts != subCharts) state.SkipWithError("the step-by-step split differs from FlattenOrSplit");
  state.counters["faces"] = double(p.indices.size() / 3);
  state.counters["dimension"] = double(dimension);
  state.counters["eigenpairs"] = double(eigenpairs);
  state.counters["seeds"] = double(seedCount);
  state.counters["sub_charts"] = double(subCharts);
  state.counters["levels_ms"] = levelsMs;
  state.counters["embedding_ms"] = embeddingMs;
  state.counters["flattening_check_ms"] = checkMs;
  state.counters["seeds_ms"] = seedsMs;
  state.counters["labels_ms"] = labelsMs;
  state.counters["sub_chart_builds_ms"] = firstBuildMs + secondBuildMs;
  state.counters["refinement_ms"] = refinementMs;
  state.counters["flatten_or_split_ms"] = wholeMs;
}

}  // namespace

BENCHMARK(BM_EmbeddingAndSplit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

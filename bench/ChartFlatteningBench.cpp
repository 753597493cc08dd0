// A 20,000-face curved chart of the bumpy torus (100 x 100 quads of the 316 x 316 torus, a third
// of the way round each circle) flattened by the least-squares conformal map (flattening 0) or
// with its boundary on a circle (flattening 1), then improved by the two stretch passes. Reports
// the time of each phase, the layout checker's normalised L2 stretch (1 for an isometric layout)
// and the largest worst-direction face stretch of the flattening before and after the passes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "../examples/GeneratedMeshes.h"
#include "mesh/MeshvaneMesh.h"
#include "tests/support/UvLayoutChecks.h"
#include "uv/charts/ChartBaseMesh.h"
#include "uv/charts/ChartStretchOptimizer.h"
#include "uv/charts/MeshChart.h"

using namespace Meshvane;

namespace {

// The patch as a mesh of its own (vertices renumbered in order of first use).
const MeshvaneMesh& Patch() {
  static const MeshvaneMesh patch = [] {
    const uint32_t n = 316, first = 20, side = 100;
    MeshvaneMesh torus;
    generated::FillBumpyTorus(&torus, n);
    std::unordered_map<uint32_t, uint32_t> renumbered;
    std::vector<MeshvaneVector3<double>> positions;
    std::vector<uint32_t> indices;
    for (uint32_t j = first; j < first + side; ++j) {
      for (uint32_t i = first; i < first + side; ++i) {
        for (uint32_t w = 6 * (j * n + i); w < 6 * (j * n + i) + 6; ++w) {
          const uint32_t v = torus.WedgeIndices[w];
          auto [it, added] = renumbered.emplace(v, uint32_t(positions.size()));
          if (added) {
            const auto& p = torus.VertexPositions[v];
            positions.emplace_back(p.x, p.y, p.z);
          }
          indices.push_back(it->second);
        }
      }
    }
    MeshvaneMesh m;
    generated::StoreMesh(&m, positions, indices, std::vector<MeshvaneVector2<float>>(indices.size()));
    return m;
  }();
  return patch;
}

// The checker's stretch of the chart's coordinates, moved into the unit square.
double CheckerStretch(const MeshChart& chart, MeshvaneMesh& mesh) {
  float low[2] = {HUGE_VALF, HUGE_VALF}, high[2] = {-HUGE_VALF, -HUGE_VALF};
  for (const ChartVertex& v : chart.vertices) {
    low[0] = std::min(low[0], v.u), low[1] = std::min(low[1], v.v);
    high[0] = std::max(high[0], v.u), high[1] = std::max(high[1], v.v);
  }
  const float size = std::max(high[0] - low[0], high[1] - low[1]) * 1.0001f;
  for (const ChartFace& face : chart.faces) {
    for (int k = 0; k < 3; ++k) {
      const ChartVertex& v = chart.vertices[face.vertex[k]];
      mesh.WedgeTexCoords[0][3 * face.originalFace + k] = {(v.u - low[0]) / size, (v.v - low[1]) / size};
    }
  }
  uvcheck::UvLayoutOptions options;
  options.width = options.height = 1024;
  return uvcheck::CheckUvLayout(&mesh, options).stretch;
}

double Milliseconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

void BM_FlatteningAndStretchPasses(benchmark::State& state) {
  const bool circle = state.range(0) != 0;
  MeshvaneMesh mesh = Patch();
  std::vector<float> positions;
  for (const auto& p : mesh.VertexPositions) positions.insert(positions.end(), {p.x, p.y, p.z});
  double flatteningMs = 0, firstMs = 0, secondMs = 0, before = 0, after = 0, stretchBefore = 0, stretchAfter = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ChartBaseMesh base;
    MeshChart chart(&base, nullptr, nullptr);
    if (Failed(base.Build(positions.data(), positions.size() / 3, 12, 1, mesh.WedgeIndices.data(), mesh.GetFaceCount(),
                          nullptr)) ||
        Failed(base.BuildWholeMeshChart(mesh.WedgeIndices.data(), 1, chart, true))) {
      state.SkipWithError("chart not built");
      break;
    }
    chart.ComputeEdgeLengths();
    state.ResumeTiming();

    auto start = std::chrono::steady_clock::now();
    bool folded = true;
    if (Failed(circle ? chart.FlattenBarycentric(folded) : chart.FlattenConformally(folded)) || folded) {
      state.SkipWithError("flattening folded");
      break;
    }
    flatteningMs = Milliseconds(start);

    state.PauseTiming();
    before = CheckerStretch(chart, mesh);
    state.ResumeTiming();
    start = std::chrono::steady_clock::now();
    StretchPassState pass;
    StretchOptimizer optimizer(chart, pass);
    bool ran = false;
    optimizer.SetUpPass(true, true, 2.0f, 2, 9, ran);
    stretchBefore = 0;
    for (const float value : pass.faceValues) stretchBefore = std::max<double>(stretchBefore, value);
    if (ran) optimizer.RunPass();
    firstMs = Milliseconds(start);
    start = std::chrono::steady_clock::now();
    optimizer.SetUpPass(false, false, 0.0f, 7, 9, ran);
    if (ran) optimizer.RunPass();
    secondMs = Milliseconds(start);
    state.PauseTiming();
    after = CheckerStretch(chart, mesh);
    StretchPassState check;
    StretchOptimizer measure(chart, check);
    measure.SetUpPass(true, true, 2.0f, 2, 9, ran);
    stretchAfter = 0;
    for (const float value : check.faceValues) stretchAfter = std::max<double>(stretchAfter, value);
    state.ResumeTiming();
  }
  state.counters["faces"] = double(mesh.GetFaceCount());
  state.counters["flattening_ms"] = flatteningMs;
  state.counters["pass1_ms"] = firstMs;
  state.counters["pass2_ms"] = secondMs;
  state.counters["checker_stretch_before"] = before;
  state.counters["checker_stretch_after"] = after;
  state.counters["worst_face_before"] = stretchBefore;
  state.counters["worst_face_after"] = stretchAfter;
}

}  // namespace

BENCHMARK(BM_FlatteningAndStretchPasses)->ArgName("flattening")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

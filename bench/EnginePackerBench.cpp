// The chart engine's own outline packer (PackCharts with the export form) on the engine partition
// of the 37,538-triangle bumpy torus at 2048 x 2048, gutter 2, beside the chart repacker (as the
// chart atlas runs it) on the same charts. Partitions at maximum stretch 0.2 and 0.05 (shading
// importance 3 and 5), made once; each run times both packers from the same exported partition.
// Counters: the engine packer's time (the run's time) and the repacker's, their ratio, and for each
// the utilisation and the smallest gap between charts in texels, measured by the independent layout
// checker on the last run's layout. Nothing in the library calls PackCharts; the figures say what
// the slot costs and gives against the packer the unwrap uses.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "../examples/GeneratedMeshes.h"
#include "../tests/support/UvLayoutChecks.h"
#include "TimedRuns.h"
#include "mesh/MeshvaneMesh.h"
#include "uv/ChartPacker.h"
#include "uv/FaceAdjacency.h"
#include "uv/charts/ChartPartitionEngine.h"

using namespace Meshvane;

namespace {

constexpr uint32_t kSize = 2048;
constexpr float kGutter = 2.0f;
// The orientations the chart atlas asks of the repacker.
constexpr uint64_t kAtlasOrientations = 6;
const float kMaxStretch[] = {0.2f, 0.05f};

struct EnginePartition {
  HRESULT result = E_FAIL;
  std::vector<ChartAtlasVertex> vertices;
  std::vector<uint8_t> indices;
  std::vector<uint32_t> remap, chartAdjacency;
  uint64_t faceCount = 0, chartCount = 0;
};

const EnginePartition& PartitionOf(int64_t which) {
  static std::map<int64_t, std::unique_ptr<EnginePartition>> cache;
  std::unique_ptr<EnginePartition>& p = cache[which];
  if (p) return *p;
  p = std::make_unique<EnginePartition>();
  MeshvaneMesh mesh;
  generated::FillBumpyTorus(&mesh, 137);
  p->faceCount = mesh.WedgeIndices.size() / 3;
  std::vector<uint32_t> adjacency(mesh.WedgeIndices.size());
  if (CalculateMeshAdjacency(mesh.WedgeIndices.data(), p->faceCount, mesh.VertexPositions.data(),
                             mesh.VertexPositions.size(), nullptr, adjacency.data()) != S_OK) {
    return *p;
  }
  float stretch = 0.0f;
  p->result = PartitionMeshIntoCharts(&mesh.VertexPositions[0].x, mesh.VertexPositions.size(), mesh.WedgeIndices.data(),
                                      p->faceCount, 0, kMaxStretch[which], adjacency.data(), &p->vertices, &p->indices,
                                      &p->remap, nullptr, &p->chartAdjacency, &p->chartCount, &stretch, 0, {}, 0.0f);
  return *p;
}

uvcheck::UvLayoutReport CheckLayout(const std::vector<ChartAtlasVertex>& vertices, const std::vector<uint8_t>& indices,
                                    uint64_t faceCount) {
  MeshvaneMesh mesh;
  for (const ChartAtlasVertex& v : vertices) mesh.VertexPositions.push_back({v.x, v.y, v.z});
  mesh.WedgeIndices.resize(3 * faceCount);
  std::memcpy(mesh.WedgeIndices.data(), indices.data(), 12 * faceCount);
  for (const uint32_t i : mesh.WedgeIndices) mesh.WedgeTexCoords[0].push_back({vertices[i].u, vertices[i].v});
  uvcheck::UvLayoutOptions options;
  options.width = options.height = kSize;
  return uvcheck::CheckUvLayout(&mesh, options);
}

void BM_EnginePackerBesideRepacker(benchmark::State& state) {
  const EnginePartition& p = PartitionOf(state.range(0));
  if (p.result != S_OK) {
    state.SkipWithError("the partition failed");
    return;
  }
  std::vector<ChartAtlasVertex> packed, repacked;
  std::vector<uint8_t> packedIndices;
  double oursSeconds = 0.0, repackerSeconds = 0.0;
  for (auto _ : state) {
    std::vector<ChartAtlasVertex> atlas = p.vertices;
    ChartPartitionEngine engine;
    if (engine.SetupFromPartition(&atlas, atlas.size(), &p.indices, p.faceCount, p.chartAdjacency.data()) != S_OK) {
      state.SkipWithError("set-up from the partition failed");
      return;
    }
    std::vector<uint32_t> remap;
    HRESULT result = S_OK;
    const double ours = timedruns::Seconds(
        [&] { result = engine.PackCharts(kSize, kSize, kGutter, nullptr, &packed, &packedIndices, &remap); });
    if (result != S_OK) {
      state.SkipWithError("PackCharts failed");
      return;
    }
    repacked = p.vertices;
    const double theirs = timedruns::Seconds([&] {
      result = RepackCharts(&repacked, repacked.size(), &p.indices, p.faceCount, p.chartAdjacency.data(), false, kSize,
                            kSize, kGutter, 0, {}, 0.0f, kAtlasOrientations);
    });
    if (result != S_OK) {
      state.SkipWithError("RepackCharts failed");
      return;
    }
    state.SetIterationTime(ours);
    oursSeconds += ours;
    repackerSeconds += theirs;
  }
  const uvcheck::UvLayoutReport ours = CheckLayout(packed, packedIndices, p.faceCount);
  const uvcheck::UvLayoutReport theirs = CheckLayout(repacked, p.indices, p.faceCount);
  const double n = double(state.iterations());
  state.counters["charts"] = double(p.chartCount);
  state.counters["repacker_ms"] = 1e3 * repackerSeconds / n;
  state.counters["ratio"] = oursSeconds / repackerSeconds;
  state.counters["utilisation"] = ours.utilisation;
  state.counters["repacker_utilisation"] = theirs.utilisation;
  state.counters["gap_texels"] = ours.minGutterTexels;
  state.counters["repacker_gap_texels"] = theirs.minGutterTexels;
  state.counters["overlap_texels"] = ours.OverlapTexels();
  state.counters["out_of_bounds"] = double(ours.outOfBoundsWedges);
}

}  // namespace

BENCHMARK(BM_EnginePackerBesideRepacker)->Apply(timedruns::FiveTimedRuns)->Arg(0)->Arg(1)->ArgName("stretch_case");

// The vertex-buffer builder on a 1M-triangle mesh with normals and two texture channels, on one
// worker and on one worker per hardware thread. Reports triangles per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <thread>

#include "mesh/MeshvaneMesh.h"
#include "meshops/VertexBufferBuilder.h"

namespace {

using namespace Meshvane;

// A 708 x 707 quad height field (1,001,112 triangles) with smooth per-wedge normals, a texture
// seam every 64 columns in channel 0 and a planar mapping in channel 1.
const MeshvaneMesh& BenchmarkMesh() {
  static const MeshvaneMesh mesh = [] {
    constexpr uint32_t nx = 708, ny = 707;
    MeshvaneMesh m;
    auto height = [](float x, float y) { return 0.05f * std::sin(0.03f * x) * std::cos(0.02f * y); };
    for (uint32_t j = 0; j <= ny; ++j)
      for (uint32_t i = 0; i <= nx; ++i) m.VertexPositions.emplace_back(float(i), float(j), height(float(i), float(j)));
    for (uint32_t j = 0; j < ny; ++j) {
      for (uint32_t i = 0; i < nx; ++i) {
        const uint32_t a = j * (nx + 1) + i, b = a + 1, c = a + nx + 2, d = a + nx + 1;
        for (uint32_t v : {a, b, c, a, c, d}) {
          const MeshvaneVector3<float>& p = m.VertexPositions[v];
          MeshvaneVector3<float> n(-0.0015f * std::cos(0.03f * p.x) * std::cos(0.02f * p.y),
                                   0.001f * std::sin(0.03f * p.x) * std::sin(0.02f * p.y), 1.0f);
          n.Normalize();
          m.WedgeIndices.push_back(v);
          m.WedgeNormals.push_back(n);
          // Wedges of a quad take its block's u offset, so vertices on block borders split.
          const float block = float(i / 64);
          m.WedgeTexCoords[0].emplace_back(p.x / 64.0f - block + 2.0f * block, p.y / float(ny));
          m.WedgeTexCoords[1].emplace_back(p.x / float(nx), p.y / float(ny));
        }
      }
    }
    const size_t wedges = m.WedgeIndices.size();
    m.WedgeTangents.assign(wedges, MeshvaneVector3<float>(1.0f, 0.0f, 0.0f));
    m.WedgeBinormals.assign(wedges, MeshvaneVector3<float>(0.0f, 1.0f, 0.0f));
    m.FaceMaterialIndices.assign(wedges / 3, 0);
    m.FaceSmoothingGroups.assign(wedges / 3, 1);
    return m;
  }();
  return mesh;
}

void BuildVertexBuffer(benchmark::State& state) {
  const MeshvaneMesh& mesh = BenchmarkMesh();
  const uint32_t workers = state.range(0) == 0 ? std::max(1u, std::thread::hardware_concurrency())
                                               : uint32_t(state.range(0));
  size_t vertices = 0;
  for (auto _ : state) {
    VertexBufferBuilder builder(&mesh);
    VertexBufferBuilderSettings& s = builder.Settings;
    // What the decimators ask for.
    s.CompareNormals = s.CompareSmoothingGroups = s.CompareMaterialIndices = true;
    s.CompareTexCoordOrientation = s.CompareOptimizerWeights = s.CompareSubMeshIndices = true;
    s.CompareSkinWeights = s.RejectOppositeFaceNormals = true;
    s.RemoveDegenerateFaces = s.RemoveDuplicateFaces = s.AverageMergedNormals = true;
    s.TexCoordChannelCount = MESHVANE_MAX_MESH_TEXCOORDS;
    s.ColorChannelCount = MESHVANE_MAX_MESH_COLORS;
    builder.WorkerCount = workers;
    builder.BuildVertices();
    vertices = builder.Vertices.size();
    benchmark::DoNotOptimize(builder.Vertices.data());
  }
  state.counters["workers"] = double(workers);
  state.counters["vertices"] = double(vertices);
  state.counters["triangles/s"] =
      benchmark::Counter(double(mesh.GetFaceCount()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BuildVertexBuffer)->Arg(1)->Arg(0)->ArgName("workers(0=all)")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Connectivity and position matching on a finely subdivided sphere of about a million triangles,
// the size welding, repair and the decimators face. Reports triangles per second.
//
// The sphere is a latitude-longitude grid as modelling tools export it: the first and last
// column are separate vertices at the same positions (the texture seam), and each pole is one
// vertex per column, so position matching has real work at the seam and the poles.
#include <benchmark/benchmark.h>

#include <cmath>

#include "mesh/MeshvaneMesh.h"

using namespace Meshvane;

namespace {

constexpr uint32_t kRings = 500;     // latitude steps
constexpr uint32_t kColumns = 1000;  // longitude steps: 2 * kColumns * (kRings - 1) triangles

const MeshvaneMesh& SeamedSphere() {
  static const MeshvaneMesh sphere = [] {
    MeshvaneMesh mesh;
    const uint32_t stride = kColumns + 1;
    mesh.VertexPositions.reserve(static_cast<size_t>(kRings + 1) * stride);
    std::vector<MeshvaneVector2<float>> vertexUV;
    for (uint32_t r = 0; r <= kRings; ++r) {
      const double theta = M_PI * r / kRings;
      for (uint32_t c = 0; c <= kColumns; ++c) {
        // Column kColumns repeats column 0 exactly; the pole rows repeat one point.
        const double phi = 2.0 * M_PI * (c % kColumns) / kColumns;
        const float s = r == 0 || r == kRings ? 0.0f : float(std::sin(theta));
        mesh.VertexPositions.emplace_back(float(s * std::cos(phi)), float(std::cos(theta)), float(s * std::sin(phi)));
        vertexUV.emplace_back(float(c) / kColumns, float(r) / kRings);
      }
    }
    auto addFace = [&](uint32_t a, uint32_t b, uint32_t c) { mesh.WedgeIndices.insert(mesh.WedgeIndices.end(), {a, b, c}); };
    for (uint32_t r = 0; r < kRings; ++r) {
      for (uint32_t c = 0; c < kColumns; ++c) {
        const uint32_t a = r * stride + c, b = a + 1, d = a + stride, e = d + 1;
        if (r != 0) addFace(a, d, b);               // no triangle collapses onto the north pole
        if (r != kRings - 1) addFace(b, d, e);      // nor onto the south pole
      }
    }
    const size_t wedgeCount = mesh.WedgeIndices.size();
    mesh.WedgeTexCoords[0].resize(wedgeCount);
    for (size_t w = 0; w < wedgeCount; ++w) mesh.WedgeTexCoords[0][w] = vertexUV[mesh.WedgeIndices[w]];
    mesh.WedgeNormals.assign(wedgeCount, MeshvaneVector3<float>(0, 1, 0));
    mesh.WedgeTangents.assign(wedgeCount, MeshvaneVector3<float>(1, 0, 0));
    mesh.WedgeBinormals.assign(wedgeCount, MeshvaneVector3<float>(0, 0, 1));
    mesh.FaceMaterialIndices.assign(wedgeCount / 3, 0);
    mesh.FaceSmoothingGroups.assign(wedgeCount / 3, 1);
    return mesh;
  }();
  return sphere;
}

void Report(benchmark::State& state) {
  const double triangles = double(SeamedSphere().GetFaceCount());
  state.counters["triangles"] = triangles;
  state.counters["triangles/s"] = benchmark::Counter(triangles, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_VertexFaceMap(benchmark::State& state) {
  const MeshvaneMesh& mesh = SeamedSphere();
  IndexMultimap map;
  for (auto _ : state) {
    mesh.GetVertexFaceMap(map);
    benchmark::DoNotOptimize(map.Size());
  }
  Report(state);
}

void BM_FaceAdjacency(benchmark::State& state) {
  const MeshvaneMesh& mesh = SeamedSphere();
  const uint32_t sharedVertexCount = uint32_t(state.range(0));
  IndexMultimap map;
  for (auto _ : state) {
    mesh.GetFaceAdjacencyMap(map, sharedVertexCount);
    benchmark::DoNotOptimize(map.Size());
  }
  Report(state);
}

void BM_WedgePairMap(benchmark::State& state) {
  const MeshvaneMesh& mesh = SeamedSphere();
  WedgePairMap map;
  for (auto _ : state) {
    mesh.GetWedgePairMap(map, 0.0f);
    benchmark::DoNotOptimize(map.Size());
  }
  Report(state);
}

void BM_PartitionedWedgePairs(benchmark::State& state) {
  const MeshvaneMesh& mesh = SeamedSphere();
  PartitionedWedgePairMap record;
  for (auto _ : state) {
    mesh.FindWedgesWithEqualPositions(record, 0.0f);
    benchmark::DoNotOptimize(record._partMaps.data());
  }
  Report(state);
}

void BM_VertexRings(benchmark::State& state) {
  const MeshvaneMesh& mesh = SeamedSphere();
  VertexRingMap rings;
  for (auto _ : state) {
    mesh.GetVertexRings(rings);
    benchmark::DoNotOptimize(rings.Size());
  }
  Report(state);
}

void BM_FaceComponents(benchmark::State& state) {
  const MeshvaneMesh& mesh = SeamedSphere();
  std::vector<uint32_t> ids, counts;
  for (auto _ : state) {
    mesh.GetFaceComponents(ids, counts);
    benchmark::DoNotOptimize(ids.data());
  }
  Report(state);
}

}  // namespace

BENCHMARK(BM_VertexFaceMap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FaceAdjacency)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WedgePairMap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PartitionedWedgePairs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VertexRings)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FaceComponents)->Unit(benchmark::kMillisecond)->UseRealTime();

// The triangle bounding-box tree on a 1M-triangle surface: build time and 1M nearest-hit segment
// queries, on one thread and spread over the task scheduler.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "core/Parallel.h"
#include "mesh/MeshvaneMesh.h"
#include "meshops/MeshSpatialQuery.h"

using namespace Meshvane;
using Vec3f = MeshvaneVector3<float>;

namespace {

constexpr uint32_t kGridQuads = 708;  // 708 x 708 quads: 1,002,528 triangles
constexpr uint32_t kQueryCount = 1000000;

// A wavy height field over [0, 100]^2, so the tree has real depth in z as well.
const MeshvaneMesh& Surface() {
  static const MeshvaneMesh mesh = [] {
    MeshvaneMesh m;
    const float step = 100.0f / kGridQuads;
    for (uint32_t j = 0; j <= kGridQuads; ++j) {
      for (uint32_t i = 0; i <= kGridQuads; ++i) {
        const float x = step * i, y = step * j;
        m.VertexPositions.push_back(Vec3f(x, y, 2.0f * std::sin(x * 0.3f) * std::cos(y * 0.2f)));
      }
    }
    for (uint32_t j = 0; j < kGridQuads; ++j) {
      for (uint32_t i = 0; i < kGridQuads; ++i) {
        const uint32_t a = j * (kGridQuads + 1) + i, b = a + 1, c = a + kGridQuads + 1, d = c + 1;
        m.WedgeIndices.insert(m.WedgeIndices.end(), {a, b, d, a, d, c});
      }
    }
    return m;
  }();
  return mesh;
}

// Segments from above the surface to below it, slanted, each crossing a few triangles.
const std::vector<std::pair<Vec3f, Vec3f>>& Segments() {
  static const std::vector<std::pair<Vec3f, Vec3f>> segments = [] {
    std::mt19937 random(1);
    std::uniform_real_distribution<float> position(0.0f, 100.0f);
    std::uniform_real_distribution<float> slant(-1.0f, 1.0f);
    std::vector<std::pair<Vec3f, Vec3f>> s(kQueryCount);
    for (auto& segment : s) {
      const float x = position(random), y = position(random);
      segment.first = Vec3f(x, y, 5.0f);
      segment.second = Vec3f(x + slant(random), y + slant(random), -5.0f);
    }
    return s;
  }();
  return segments;
}

void BM_TreeBuild(benchmark::State& state) {
  const MeshvaneMesh& mesh = Surface();
  for (auto _ : state) {
    MeshSpatialQuery tree(&mesh);
    tree.Build();
    benchmark::DoNotOptimize(tree.GetRoot().box);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * mesh.GetFaceCount());
}

void BM_SegmentQueries(benchmark::State& state) {
  MeshSpatialQuery tree(&Surface());
  tree.Build();
  const auto& segments = Segments();
  for (auto _ : state) {
    uint32_t hits = 0;
    for (const auto& [start, end] : segments) {
      uint32_t face;
      double startWeight, endWeight;
      Vec3f barycentric;
      hits += tree.IntersectSegment(start, end, face, startWeight, endWeight, barycentric);
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kQueryCount);
}

void BM_SegmentQueriesParallel(benchmark::State& state) {
  MeshSpatialQuery tree(&Surface());
  tree.Build();
  const auto& segments = Segments();
  constexpr size_t kChunk = 4096;
  for (auto _ : state) {
    ParallelFor(0, segments.size(), kChunk, [&](size_t first) {
      const size_t last = std::min(segments.size(), first + kChunk);
      for (size_t i = first; i < last; ++i) {
        uint32_t face;
        double startWeight, endWeight;
        Vec3f barycentric;
        benchmark::DoNotOptimize(
            tree.IntersectSegment(segments[i].first, segments[i].second, face, startWeight, endWeight, barycentric));
      }
    });
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kQueryCount);
}

}  // namespace

BENCHMARK(BM_TreeBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentQueries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentQueriesParallel)->Unit(benchmark::kMillisecond)->UseRealTime();

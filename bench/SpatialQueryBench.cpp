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
#include "SpatialQueryScene.h"

using namespace Meshvane;
using namespace spatialqueryscene;
using Vec3f = MeshvaneVector3<float>;

namespace {

void BM_TreeBuild(benchmark::State& state) {
  const MeshvaneMesh& mesh = Surface();
  for (auto _ : state) {
    // A new tree per iteration, so its construction and destruction are timed along with Build.
    MeshSpatialQuery tree(&mesh);
    tree.Build();
    benchmark::DoNotOptimize(tree.GetRoot().box);
  }
  // Items are triangles, so the reported rate is triangles built into the tree per second.
  state.SetItemsProcessed(int64_t(state.iterations()) * mesh.GetFaceCount());
}

// The scene and the tree are made before the loop, which leaves only the queries in the timing.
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
      // Adds 1 per hit; the sum keeps the query results in use.
      hits += tree.IntersectSegment(start, end, face, startWeight, endWeight, barycentric);
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kQueryCount);
}

// The same queries in chunks of 4096: 1,000,000 segments make 245 chunks, the last starting at
// 999,424 and cut by the min to 576. The threads share the tree, while the outputs are local to
// each query.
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
        // Consumes each result on its own, so the threads need no shared hit counter.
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
// Wall-clock time, because the main thread's CPU time would leave out the work of the other
// threads.
BENCHMARK(BM_SegmentQueriesParallel)->Unit(benchmark::kMillisecond)->UseRealTime();

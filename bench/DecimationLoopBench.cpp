// The shared collapse loop of the template decimators, to 10 % of the 1M-triangle seamed sphere:
// with a normal and one UV channel (N = 5) and with every channel (N = 35), both variants; and on
// an unwelded 1M-triangle bumpy torus with normals and one UV channel (every face on vertices of
// its own, N = 5), where vertex-cluster merges weld the copies back together first. (Not an
// unwelded copy of the sphere: its poles would become groups of 1000 co-located copies, on which
// the set-up's border classification runs for many minutes.) Edge collapses and cluster merges per
// second in the loop, the loop's and the whole run's time, and the peak memory of the run above
// the input mesh (the decimator's records included).
//
// The stop predicate, which the loop calls after every task it carries out, is the clock: each
// task's time runs from the previous call, so the pops of stale tasks before it count with it. A
// task that removed faces was an edge collapse (with its seam pairs); one that removed vertices
// only, a cluster merge; anything else, a refused merge.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>

#include "BenchMemory.h"
#include "DecimatorBenchMeshes.h"

using namespace decimatorbench;

namespace {

struct LoopClock {
  using Clock = std::chrono::steady_clock;
  Clock::time_point last;
  bool started = false;
  double collapseSeconds = 0, mergeSeconds = 0, otherSeconds = 0;
  uint64_t collapses = 0, merges = 0, refused = 0;
  uint32_t removedFaces = 0, removedVertices = 0;

  bool Tick(const DecimationCounters& counters) {
    const Clock::time_point now = Clock::now();
    const double seconds = started ? std::chrono::duration<double>(now - last).count() : 0.0;
    if (counters.RemovedFaceCount != removedFaces) {
      collapseSeconds += seconds;
      ++collapses;
    } else if (counters.RemovedVertexCount != removedVertices) {
      mergeSeconds += seconds;
      ++merges;
    } else {
      otherSeconds += seconds;
      ++refused;
    }
    removedFaces = counters.RemovedFaceCount;
    removedVertices = counters.RemovedVertexCount;
    last = now;
    started = true;
    return false;
  }
};

template <class D>
void RunLoop(benchmark::State& state, const MeshvaneMesh& mesh, double clusterSeamPenalty) {
  LoopClock clock;
  double decimateSeconds = 0, peak = 0;
  for (auto _ : state) {
    clock = LoopClock{};
    const benchmemory::PeakMemoryScope memory;
    auto d = std::make_unique<D>();
    FillTemplate(*d, mesh);
    // As the drivers of the two strategies set them, but for the seam penalty.
    d->_parameters.seamMoveLimitSquared = 0.0;
    d->_parameters.clusterSeamPenalty = clusterSeamPenalty;
    d->_parameters.stopPredicate = [&clock](MeshDecimationBase*, const DecimationCounters& c) { return clock.Tick(c); };
    const uint32_t target = static_cast<uint32_t>(d->_faces.size() / 10);
    decimateSeconds += Milliseconds([&] { d->Decimate(target); }) / 1000.0;
    peak = std::max(peak, memory.PeakMiB());
  }
  const double runs = static_cast<double>(state.iterations());
  const double loop = clock.collapseSeconds + clock.mergeSeconds + clock.otherSeconds;
  state.counters["decimate_s"] = decimateSeconds / runs;
  state.counters["loop_s"] = loop;
  state.counters["edge_collapses"] = static_cast<double>(clock.collapses);
  state.counters["edge_collapses_per_s"] = clock.collapseSeconds > 0 ? clock.collapses / clock.collapseSeconds : 0.0;
  state.counters["cluster_merges"] = static_cast<double>(clock.merges);
  state.counters["cluster_merges_per_s"] = clock.mergeSeconds > 0 ? clock.merges / clock.mergeSeconds : 0.0;
  state.counters["refused_merges"] = static_cast<double>(clock.refused);
  state.counters["peak_MiB"] = peak;
}

template <class D>
void BM_LoopSeamedSphere(benchmark::State& state) {
  // The default shading importance's penalty: merges come after every cheaper collapse.
  RunLoop<D>(state, SeamedSphere(), 2.0);
}
BENCHMARK_TEMPLATE(BM_LoopSeamedSphere, MeshDecimation<5, false>)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_TEMPLATE(BM_LoopSeamedSphere, MeshDecimation<5, true>)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_TEMPLATE(BM_LoopSeamedSphere, MeshDecimation<35, false>)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_TEMPLATE(BM_LoopSeamedSphere, MeshDecimation<35, true>)->Iterations(1)->Unit(benchmark::kSecond);

template <class D>
void BM_LoopUnweldedTorus(benchmark::State& state) {
  // Without a seam penalty (shading importance 0 or 1) the merges cost nothing and go first.
  RunLoop<D>(state, UnweldedTorus(), 0.0);
}
BENCHMARK_TEMPLATE(BM_LoopUnweldedTorus, MeshDecimation<5, false>)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_TEMPLATE(BM_LoopUnweldedTorus, MeshDecimation<5, true>)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

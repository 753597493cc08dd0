// A template decimator run as its driver runs it, phase by phase, on the generated 1M-triangle
// sphere with smooth normals and one UV channel (N = 5), and on the same sphere with every channel
// (eight UV and four colour channels made up from the first, N = 35), both variants, to 10 %: the
// fill (the unique-vertex buffer included), the set-up (with the parallel initial pricing and the
// first queue), the loop (edge collapses per second), the compaction and the write-back (positions
// and remap, faces and wedges), and the peak resident memory above what the input mesh already
// takes.
//
// Strategy 2 optimizing into a separate output and into its own input: the input survives a failed
// run since the output is no longer emptied before the decimation, and what that costs shows as
// the difference in peak memory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "BenchMemory.h"
#include "DecimatorBenchMeshes.h"
#include "meshops/VertexBufferBuilder.h"
#include "optimize/DecimationDriverSupport.h"
#include "optimize/DecimationParameterMapper.h"
#include "optimize/MeshBuildParameters.h"
#include "optimize/OptimizeOperation.h"
#include "optimize/PositionRemap.h"
#include "optimize/decimation/MeshDecimationMeshIO.h"

using namespace decimatorbench;

namespace {

template <class D>
void RunPhases(benchmark::State& state, const MeshvaneMesh& input) {
  OptimizeSettings settings;
  settings.AlgorithmStrategy = static_cast<uint32_t>(D::kAttributeAware ? OptimizeAlgorithmStrategy::AttributeQuadric
                                                                        : OptimizeAlgorithmStrategy::GeometricQuadric);
  const VertexAttributePresence presence = GetVertexAttributePresence(&input);
  const VertexAttributeLayout layout = BuildVertexAttributeLayout(presence);
  MeshBuildParameters build;
  build.meshBuildScaleFactor = 200.0;  // a unit sphere as Execute scales it
  const OptimizeOperation operation(nullptr);
  double fill = 0, writeBack = 0, peak = 0;
  DecimationPhaseTimes phases;
  uint64_t collapses = 0;
  // Two runs, the figures of the second: the first also pays for starting the worker threads.
  for (auto _ : state) {
    const benchmemory::PeakMemoryScope memory;
    auto d = std::make_unique<D>();
    if (!MapDecimationParameters(settings, build, operation, nullptr, layout, nullptr, d->_parameters))
      state.SkipWithError("parameters refused");
    fill = Milliseconds([&] {
             VertexBufferBuilder builder(MeshvaneMesh::Cast(&input));
             builder.Settings = DecimationVertexBufferSettings(settings, D::kAttributeAware, true, true);
             FillDecimatorFromVertexBuffer(builder, *d, settings, build, presence, layout, false);
           }) / 1000.0;
    uint32_t removedFaces = 0;
    collapses = 0;
    d->_parameters.stopPredicate = [&](MeshDecimationBase*, const DecimationCounters& c) {
      collapses += c.RemovedFaceCount != removedFaces;
      removedFaces = c.RemovedFaceCount;
      return false;
    };
    d->Decimate(static_cast<uint32_t>(d->_faces.size() / 10));
    phases = d->_phaseTimes;
    MeshvaneMesh output;
    writeBack = Milliseconds([&] {
                  std::vector<uint32_t> remap;
                  GenerateRemapBufferForPositions(d->_vertices, output.VertexPositions, remap, *d, 0.0,
                                                  1.0 / build.meshBuildScaleFactor);
                  WriteDecimatedMesh(&output, *d, remap, presence, layout);
                }) / 1000.0;
    peak = memory.PeakMiB();
  }
  state.counters["fill_s"] = fill;
  state.counters["setup_s"] = phases.setUp;
  state.counters["loop_s"] = phases.loop;
  state.counters["collapses_per_s"] = phases.loop > 0 ? collapses / phases.loop : 0.0;
  state.counters["compaction_s"] = phases.compaction;
  state.counters["write_back_s"] = writeBack;
  state.counters["peak_MiB_above_input"] = peak;
}

template <class D>
void BM_PhasesNormalsAndOneUv(benchmark::State& state) {
  RunPhases<D>(state, SeamedSphere());
}
template <class D>
void BM_PhasesEveryChannel(benchmark::State& state) {
  RunPhases<D>(state, SeamedSphereEveryChannel());
}
BENCHMARK_TEMPLATE(BM_PhasesNormalsAndOneUv, MeshDecimation<5, false>)->Iterations(2)->Unit(benchmark::kSecond);
BENCHMARK_TEMPLATE(BM_PhasesNormalsAndOneUv, MeshDecimation<5, true>)->Iterations(2)->Unit(benchmark::kSecond);
BENCHMARK_TEMPLATE(BM_PhasesEveryChannel, MeshDecimation<35, false>)->Iterations(2)->Unit(benchmark::kSecond);
BENCHMARK_TEMPLATE(BM_PhasesEveryChannel, MeshDecimation<35, true>)->Iterations(2)->Unit(benchmark::kSecond);

// Strategy 2 into a separate output and into the input itself; the input mesh is counted in
// neither figure (it exists before the run in both).
void BM_StrategyTwoIntoItsInput(benchmark::State& state) {
  const bool inPlace = state.range(0) != 0;
  OptimizeSettings settings;
  settings.AlgorithmStrategy = static_cast<uint32_t>(OptimizeAlgorithmStrategy::PositionOnly);
  settings.TargetTriangleRatio = 0.1f;
  double seconds = 0, peak = 0;
  for (auto _ : state) {
    MeshvaneMesh input = SeamedSphere();
    MeshvaneMesh separate;
    MeshvaneMesh* output = inPlace ? &input : &separate;
    const benchmemory::PeakMemoryScope memory;
    OptimizeOperation operation(nullptr);
    seconds = Milliseconds([&] {
                if (!operation.Execute(&input, output, settings).Success) state.SkipWithError("optimization failed");
              }) / 1000.0;
    peak = memory.PeakMiB();
  }
  state.counters["seconds"] = seconds;
  state.counters["peak_MiB_above_input"] = peak;
}
BENCHMARK(BM_StrategyTwoIntoItsInput)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

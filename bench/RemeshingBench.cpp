// The remeshing operation on the bumpy torus of 871,200 triangles (660 x 660 quads, radius about
// 1.4, so it works at a scale of about 70) at 256 and 512 grid points per axis, decimated to
// TargetTriangleCount 20,000, unwrapped and baked onto 1024 x 1024 pages (the default outputs).
//
// Reported per resolution, min and median of three runs: the whole Execute, each stage (voxel
// stage, passes A to D with the clean-up, unwrap, bake), the raw surface's and the result's face
// counts and the peak memory above the input. No package of this machine remeshes, so the figures
// stand alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "../examples/GeneratedMeshes.h"
#include "BenchMemory.h"
#include "TimedRuns.h"
#include "core/Stopwatch.h"
#include "remesh/RemeshingOperation.h"

using namespace Meshvane;

namespace {

struct Scene {
  Scene() {
    MeshvaneMesh torus;
    generated::FillBumpyTorus(&torus, 660);
    remesh->AddMesh(&torus);
  }
  std::unique_ptr<RemeshingOperation> remesh = std::make_unique<RemeshingOperation>(nullptr);
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

void BM_Remesh(benchmark::State& state) {
  Scene& scene = TheScene();
  RemeshingSettings settings;
  settings.Resolution = static_cast<uint32_t>(state.range(0));
  settings.TargetTriangleCount = 20000;
  bool success = true;
  for (auto _ : state) {
    MeshvaneMesh output;
    benchmemory::PeakMemoryScope memory;
    Stopwatch watch;
    success = scene.remesh->Execute(&output, settings).Success && success;
    state.SetIterationTime(watch.Seconds());
    const RemeshingStatistics& s = scene.remesh->GetLastStatistics();
    state.counters["voxel_stage_s"] = s.voxelStageSeconds;
    state.counters["pass_A_s"] = s.passSeconds[0];
    state.counters["pass_B_s"] = s.passSeconds[1];
    state.counters["pass_C_s"] = s.passSeconds[2];
    state.counters["pass_D_s"] = s.passSeconds[3];
    state.counters["cleanup_s"] = s.cleanupSeconds;
    state.counters["unwrap_s"] = s.unwrapSeconds;
    state.counters["bake_s"] = s.bakeSeconds;
    state.counters["raw_faces"] = double(s.rawSurfaceFaces);
    state.counters["faces"] = double(output.GetFaceCount());
    state.counters["peak_MiB"] = memory.PeakMiB();
  }
  if (!success) state.SkipWithError("the remesh failed (see the log)");
}
BENCHMARK(BM_Remesh)
    ->ArgName("resolution")
    ->Arg(256)
    ->Arg(512)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", timedruns::Minimum)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The UV component refinement on layouts of many small planar shells, as the shell-growing strategy
// leaves them, each followed by the repack the unwrap runs after it, against the repack alone: the
// 199,712-triangle bumpy torus cut into about 11,000 patches of 3 x 3 quads, and the
// 200,458-triangle scan-like surface cut into patches of 4 x 4 quads by position (smaller ones
// along its holes and border), every patch turned and moved at random. Packed into 4096 x 4096
// with gutter 2. Reports the time on 1 and 16 threads (min and median over the repetitions), the
// refinement's share of it, the shells before and after, utilisation and stretch by the
// independent layout checker, and the peak resident memory above the input.
//
// Then the whole unwrap of the scan-like surface at 4096 x 4096, gutter 2, with and without
// RefineUVComponents. The shell-growing strategy that the refinement is meant to follow is not in
// this build, so the chart-partition strategy (importance 3) stands in: times on 1 and 16 threads,
// the refinement's share (the refined run's extra time over the plain one), charts, utilisation and
// stretch of both, and the peak memory of the refined run.
#include <benchmark/benchmark.h>

#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "../examples/GeneratedMeshes.h"
#include "../tests/support/UvLayoutChecks.h"
#include "BenchMemory.h"
#include "mesh/MeshvaneMesh.h"
#include "sdk/MeshvaneSDK.h"
#include "uv/TexCoordShells.h"
#include "uv/UVComponentRefinement.h"
#include "uv/UVPackOperation.h"
#include "uv/UnwrapOperation.h"

using namespace Meshvane;

namespace {

constexpr uint32_t kTextureSize = 4096;

// The scan-like surface with channel 0 cut into patches of patchQuads x patchQuads grid cells,
// each patch's (x, y) turned by a random angle and moved by a random offset in [0, 4)^2.
void FillScanPatches(MeshvaneMesh& mesh, uint32_t n, uint32_t patchQuads) {
  generated::FillScanSurface(&mesh, n);
  uint32_t state = 1;
  auto draw = [&state]() {
    state = state * 214013u + 2531011u;
    return double((state >> 16) & 0x7fffu) / 32767.0;
  };
  const uint32_t patches = (n + patchQuads - 1) / patchQuads;
  std::vector<double> angle(size_t(patches) * patches), offsetU(angle.size()), offsetV(angle.size());
  for (size_t p = 0; p < angle.size(); ++p) {
    angle[p] = 2 * 3.14159265358979323846 * draw();
    offsetU[p] = 4 * draw();
    offsetV[p] = 4 * draw();
  }
  std::vector<MeshvaneVector2<float>>& uv = mesh.WedgeTexCoords[0];
  for (size_t f = 0; f < uv.size() / 3; ++f) {
    const double cx = (uv[3 * f].x + uv[3 * f + 1].x + uv[3 * f + 2].x) / 3.0;
    const double cy = (uv[3 * f].y + uv[3 * f + 1].y + uv[3 * f + 2].y) / 3.0;
    const uint32_t pi = std::min(uint32_t(cx * n), n - 1) / patchQuads, pj = std::min(uint32_t(cy * n), n - 1) / patchQuads;
    const size_t p = size_t(pj) * patches + pi;
    const double c = std::cos(angle[p]), s = std::sin(angle[p]);
    for (size_t k = 3 * f; k < 3 * f + 3; ++k) {
      const double x = uv[k].x - double(pi * patchQuads) / n, y = uv[k].y - double(pj * patchQuads) / n;
      uv[k] = MeshvaneVector2<float>(float(x * c - y * s + offsetU[p]), float(x * s + y * c + offsetV[p]));
    }
  }
}

const MeshvaneMesh& Input(int64_t which) {
  static std::map<int64_t, std::unique_ptr<MeshvaneMesh>> meshes;
  std::unique_ptr<MeshvaneMesh>& mesh = meshes[which];
  if (!mesh) {
    mesh = std::make_unique<MeshvaneMesh>();
    if (which == 0) {
      generated::FillBumpyTorusPatches(mesh.get(), 316, 3);
    } else {
      FillScanPatches(*mesh, 325, 4);
    }
  }
  return *mesh;
}

uint32_t ShellCount(const MeshvaneMesh& mesh) {
  std::vector<uint32_t> ids;
  uint32_t count = 0;
  FindTexCoordShells(mesh, ids, count, 0, 1e-5f);
  return count;
}

// The stage as the unwrap runs it (existing coordinates, its step flags), then the repack; or the
// repack alone.
void RefineAndPack(benchmark::State& state, bool refine) {
  const MeshvaneMesh& input = Input(state.range(0));
  const int threads = int(state.range(1));
  MeshvaneSDK host;
  UVComponentRefinementSettings refinement;
  refinement.NormalizeShellScale = false;
  refinement.TextureWidth = refinement.TextureHeight = kTextureSize;
  refinement.GutterSize = 2;
  UVPackSettings pack;
  pack.TextureWidth = pack.TextureHeight = kTextureSize;
  pack.GutterSize = 2;
  pack.ShellRotationMode = 1;
  MeshvaneMesh output;
  double peak = 0.0, refineSeconds = 0.0, totalSeconds = 0.0;
  uint64_t packedWidth = kTextureSize;
  tbb::task_arena arena(threads);
  for (auto _ : state) {
    benchmemory::PeakMemoryScope memory;
    bool success = true;
    arena.execute([&] {
      const auto start = std::chrono::steady_clock::now();
      output.CopyFrom(&input);
      if (refine) {
        UVComponentRefinementStage stage(&host);
        success = stage.ExecuteUVComponentRefinement(&output, &output, refinement).Success;
      }
      const auto refined = std::chrono::steady_clock::now();
      UVPackOperation packer(&host);
      packer.SetSuppressSizeWarnings(true);
      success = success && packer.Execute(&output, &output, pack).Success;
      packedWidth = packer.GetLastStatistics().width;
      const auto end = std::chrono::steady_clock::now();
      refineSeconds = std::chrono::duration<double>(refined - start).count();
      totalSeconds = std::chrono::duration<double>(end - start).count();
    });
    if (!success) state.SkipWithError("refinement or pack failed");
    peak = std::max(peak, memory.PeakMiB());
  }
  uvcheck::UvLayoutOptions options;
  options.width = options.height = uint32_t(packedWidth);
  options.gutterSearchTexels = 4.0;
  const uvcheck::UvLayoutReport report = uvcheck::CheckUvLayout(&output, options);
  state.counters["shells_before"] = double(ShellCount(input));
  state.counters["shells_after"] = double(ShellCount(output));
  state.counters["refine_share"] = totalSeconds > 0.0 ? refineSeconds / totalSeconds : 0.0;
  state.counters["refine_s"] = refineSeconds;
  state.counters["utilisation"] = report.utilisation;
  state.counters["stretch"] = report.stretch;
  state.counters["clean"] = report.IsClean(2.0) ? 1.0 : 0.0;
  state.counters["peak_MiB"] = peak;
}

void BM_RefineThenPack(benchmark::State& state) { RefineAndPack(state, true); }
void BM_PackOnly(benchmark::State& state) { RefineAndPack(state, false); }

// Arguments: mesh (0 torus patches, 1 scan patches), threads.
BENCHMARK(BM_RefineThenPack)
    ->ArgsProduct({{0, 1}, {1, 16}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false);
BENCHMARK(BM_PackOnly)
    ->ArgsProduct({{0, 1}, {16}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);

void BM_UnwrapScanWithAndWithoutRefinement(benchmark::State& state) {
  static MeshvaneMesh scan;
  if (scan.IsEmpty()) generated::FillScanSurface(&scan, 325);
  MeshvaneSDK host;
  UnwrapSettings settings;
  settings.UnwrapStrategy = static_cast<uint32_t>(UnwrapStrategyType::ChartPartition);
  settings.TextureWidth = settings.TextureHeight = kTextureSize;
  settings.GutterSize = 2;
  settings.ShadingImportance = 3;
  MeshvaneMesh plain, refined;
  double plainSeconds = 0.0, refinedSeconds = 0.0, peak = 0.0;
  tbb::task_arena arena(int(state.range(0)));
  for (auto _ : state) {
    bool success = true;
    arena.execute([&] {
      UnwrapOperation unwrap(&host);
      auto start = std::chrono::steady_clock::now();
      success = unwrap.Execute(&scan, &plain, settings).Success;
      plainSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      UnwrapSettings refine = settings;
      refine.RefineUVComponents = true;
      benchmemory::PeakMemoryScope memory;
      start = std::chrono::steady_clock::now();
      success = unwrap.Execute(&scan, &refined, refine).Success && success;
      refinedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      peak = std::max(peak, memory.PeakMiB());
    });
    if (!success) state.SkipWithError("unwrap failed");
  }
  uvcheck::UvLayoutOptions options;
  options.width = options.height = kTextureSize;
  options.gutterSearchTexels = 4.0;
  const uvcheck::UvLayoutReport before = uvcheck::CheckUvLayout(&plain, options);
  const uvcheck::UvLayoutReport after = uvcheck::CheckUvLayout(&refined, options);
  state.counters["plain_s"] = plainSeconds;
  state.counters["refined_s"] = refinedSeconds;
  state.counters["refine_share"] = refinedSeconds > 0.0 ? (refinedSeconds - plainSeconds) / refinedSeconds : 0.0;
  state.counters["charts_before"] = before.chartCount;
  state.counters["charts_after"] = after.chartCount;
  state.counters["utilisation_before"] = before.utilisation;
  state.counters["utilisation_after"] = after.utilisation;
  state.counters["stretch_before"] = before.stretch;
  state.counters["stretch_after"] = after.stretch;
  state.counters["clean_after"] = after.IsClean(2.0) ? 1.0 : 0.0;
  state.counters["peak_MiB"] = peak;
}

// Argument: threads.
BENCHMARK(BM_UnwrapScanWithAndWithoutRefinement)
    ->Arg(1)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

// The UV pack operation on the 199,712-triangle bumpy torus cut into UV patches (arc-length torus
// parameters, each patch moved and turned at random): about 1,000 patches of 10 x 10 quads and
// about 11,000 of 3 x 3, packed into 4096 x 4096 with gutter 2 in rotation modes 1 and 2.
// Reports the time (min and median over the repetitions), the repacker's passes, the utilisation
// measured by the independent layout checker against the goal of 0.72, and the peak resident
// memory above the input, and a digest of the layout (the same on every run and thread count).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "../examples/GeneratedMeshes.h"
#include "../tests/support/UvLayoutChecks.h"
#include "BenchMemory.h"
#include "mesh/MeshvaneMesh.h"
#include "uv/UVPackOperation.h"

using namespace Meshvane;

namespace {

constexpr uint32_t kTorusQuads = 316;
constexpr uint32_t kTextureSize = 4096;
constexpr double kUtilisationGoal = 0.72;

const MeshvaneMesh& TorusPatches(uint32_t patchQuads) {
  static std::map<uint32_t, std::unique_ptr<MeshvaneMesh>> meshes;
  std::unique_ptr<MeshvaneMesh>& mesh = meshes[patchQuads];
  if (!mesh) {
    mesh = std::make_unique<MeshvaneMesh>();
    generated::FillBumpyTorusPatches(mesh.get(), kTorusQuads, patchQuads);
  }
  return *mesh;
}

void BM_PackTorusPatches(benchmark::State& state) {
  const uint32_t patchQuads = static_cast<uint32_t>(state.range(0));
  const MeshvaneMesh& input = TorusPatches(patchQuads);
  UVPackSettings settings;
  settings.TextureWidth = settings.TextureHeight = kTextureSize;
  settings.GutterSize = 2;
  settings.ShellRotationMode = static_cast<uint32_t>(state.range(1));
  MeshvaneMesh output;
  UVPackOperation pack(nullptr);
  double peak = 0.0;
  for (auto _ : state) {
    benchmemory::PeakMemoryScope memory;
    const UVPackResult result = pack.Execute(&input, &output, settings);
    if (!result.Success) state.SkipWithError("pack failed");
    peak = std::max(peak, memory.PeakMiB());
  }
  const UVPackStatistics& statistics = pack.GetLastStatistics();
  uvcheck::UvLayoutOptions options;
  options.width = static_cast<uint32_t>(statistics.width);
  options.height = static_cast<uint32_t>(statistics.height);
  options.gutterSearchTexels = 4.0;
  const uvcheck::UvLayoutReport report = uvcheck::CheckUvLayout(&output, options);
  state.counters["shells"] = double(statistics.repack.chartCount);
  state.counters["passes"] = double(statistics.repack.passes);
  state.counters["attempts"] = double(statistics.attempts);
  state.counters["utilisation"] = report.utilisation;
  state.counters["utilisation_over_goal"] = report.utilisation / kUtilisationGoal;
  state.counters["min_gutter_texels"] = report.minGutterTexels;
  state.counters["clean"] = report.IsClean(2.0) ? 1.0 : 0.0;
  state.counters["peak_MiB"] = peak;
  // FNV-1a over the packed coordinates' bits, printed so that a speed-up can show it kept the
  // layout bit for bit.
  uint64_t digest = 1469598103934665603ull;
  uint64_t count = 0;
  const MeshvaneVector2<float>* uv = output.GetWedgeTexCoords(0, &count);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(uv);
  for (uint64_t i = 0; i < count * sizeof(*uv); ++i) digest = (digest ^ bytes[i]) * 1099511628211ull;
  char label[32];
  snprintf(label, sizeof(label), "layout %016llx", static_cast<unsigned long long>(digest));
  state.SetLabel(label);
}

}  // namespace

BENCHMARK(BM_PackTorusPatches)
    ->ArgNames({"patch_quads", "rotation_mode"})
    ->Args({10, 1})
    ->Args({10, 2})
    ->Args({3, 1})
    ->Args({3, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ReportAggregatesOnly(false);

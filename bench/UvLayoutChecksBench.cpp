// The independent UV layout checker that every UV test and benchmark measures with, on the
// generated meshes at the sizes the UV benchmarks use: the bumpy torus of 199,712 triangles and
// the scan-like surface of about 200k, each with its own one-chart layout, at 4096 x 4096.
#include <benchmark/benchmark.h>

#include "../examples/GeneratedMeshes.h"
#include "mesh/MeshvaneMesh.h"
#include "tests/support/UvLayoutChecks.h"

using namespace Meshvane;

namespace {

const MeshvaneMesh& Torus() {
  static const MeshvaneMesh mesh = [] {
    MeshvaneMesh m;
    generated::FillBumpyTorus(&m, 316);
    return m;
  }();
  return mesh;
}

const MeshvaneMesh& Scan() {
  static const MeshvaneMesh mesh = [] {
    MeshvaneMesh m;
    generated::FillScanSurface(&m, 325);
    return m;
  }();
  return mesh;
}

void Check(benchmark::State& state, const MeshvaneMesh& mesh) {
  uvcheck::UvLayoutOptions options;
  options.width = options.height = 4096;
  options.threads = static_cast<uint32_t>(state.range(0));
  uvcheck::UvLayoutReport report;
  for (auto _ : state) {
    report = uvcheck::CheckUvLayout(&mesh, options);
    benchmark::DoNotOptimize(report.utilisation);
  }
  state.counters["triangles"] = mesh.GetFaceCount();
  state.counters["charts"] = report.chartCount;
  state.counters["utilisation"] = report.utilisation;
  state.counters["stretch"] = report.stretch;
}

void BM_CheckTorusLayout4096(benchmark::State& state) { Check(state, Torus()); }
void BM_CheckScanLayout4096(benchmark::State& state) { Check(state, Scan()); }

}  // namespace

// 0: one thread per hardware thread, at most 8.
BENCHMARK(BM_CheckTorusLayout4096)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckScanLayout4096)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

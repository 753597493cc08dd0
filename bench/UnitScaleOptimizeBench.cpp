// The default strategy (4) and strategy 0 on one mesh stored in three units (2^-10, 1 and 2^10
// times its size), to a tenth of its faces, with meshoptimizer's simplifier on the same positions
// and triangles in the same run: both times and their ratio, the output face counts, the largest
// distance of each output to the input over the input's box diagonal, and MeshDeviation divided
// by the scale (the same at every scale when nothing depends on the units). Two meshes: the bumpy
// torus of about 50,000 faces of the host test, and a scan-like open surface of about 200,000 faces
// with twelve holes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "../examples/GeneratedMeshes.h"
#include "../tests/support/SurfaceDistance.h"
#include "DecimatorBenchMeshes.h"
#include "mesh/MeshvaneMesh.h"
#include "optimize/OptimizeOperation.h"

#ifdef MESHVANE_BENCH_MESHOPTIMIZER
#include <meshoptimizer.h>
#endif

using namespace Meshvane;

namespace {

MeshvaneMesh ScaledMesh(int64_t kind, int64_t exponent) {
  MeshvaneMesh m;
  if (kind == 0) {
    generated::FillBumpyTorus(&m, 158);
  } else {
    generated::FillScanSurface(&m, 325);
  }
  const float scale = std::ldexp(1.0f, static_cast<int>(exponent));
  for (MeshvaneVector3<float>& p : m.VertexPositions) p = p * scale;
  return m;
}

// Arguments: mesh (0 torus, 1 scan surface), the exponent of the scale, the strategy.
void BM_OptimizeAcrossUnits(benchmark::State& state) {
  const MeshvaneMesh input = ScaledMesh(state.range(0), state.range(1));
  const double scale = std::ldexp(1.0, static_cast<int>(state.range(1)));
  OptimizeSettings settings;
  settings.AlgorithmStrategy = static_cast<uint32_t>(state.range(2));
  settings.TargetTriangleRatio = 0.1f;
  MeshvaneMesh output;
  OptimizeResult result;
  double ours = 0.0, peer = 0.0;
#ifdef MESHVANE_BENCH_MESHOPTIMIZER
  MeshvaneMesh peerOutput;
  peerOutput.VertexPositions = input.VertexPositions;
#endif
  for (auto _ : state) {
    OptimizeOperation operation(nullptr);
    ours += decimatorbench::Milliseconds([&] { result = operation.Execute(&input, &output, settings); }) / 1000.0;
    if (!result.Success) state.SkipWithError("optimization failed");
#ifdef MESHVANE_BENCH_MESHOPTIMIZER
    std::vector<uint32_t> destination(input.WedgeIndices.size());
    size_t indexCount = 0;
    peer += decimatorbench::Milliseconds([&] {
              indexCount = meshopt_simplify(destination.data(), input.WedgeIndices.data(), input.WedgeIndices.size(),
                                            &input.VertexPositions[0].x, input.VertexPositions.size(),
                                            sizeof(MeshvaneVector3<float>), input.WedgeIndices.size() / 10, 1e30f, 0,
                                            nullptr);
            }) / 1000.0;
    destination.resize(indexCount);
    peerOutput.WedgeIndices = destination;
#endif
  }
  const double runs = static_cast<double>(state.iterations());
  const double diagonal = surfacedistance::BoxDiagonal(input);
  state.counters["ours_s"] = ours / runs;
  state.counters["our_faces"] = static_cast<double>(output.GetFaceCount());
  state.counters["our_error_per_diagonal"] = surfacedistance::DirectedHausdorff(output, input) / diagonal;
  state.counters["deviation_per_scale"] = static_cast<double>(result.MeshDeviation) / scale;
#ifdef MESHVANE_BENCH_MESHOPTIMIZER
  state.counters["meshopt_s"] = peer / runs;
  state.counters["ratio"] = ours / peer;
  state.counters["meshopt_faces"] = static_cast<double>(peerOutput.GetFaceCount());
  state.counters["meshopt_error_per_diagonal"] = surfacedistance::DirectedHausdorff(peerOutput, input) / diagonal;
#else
  state.SetLabel("meshoptimizer 1.2 (the shared peers' copy) is not built in: no reference");
#endif
}

}  // namespace

BENCHMARK(BM_OptimizeAcrossUnits)
    ->ArgNames({"mesh", "exponent", "strategy"})
    ->ArgsProduct({{0, 1}, {-10, 0, 10}, {4, 0}})
    ->Unit(benchmark::kSecond)
    ->Iterations(3)
    ->UseRealTime();

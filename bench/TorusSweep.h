// What the distance-field and extraction benchmarks share: the bumpy torus of 871,200 triangles
// (660 x 660 quads) and the sweep over resolutions 256, 512, 1024 on 1 and 16 workers, three runs
// each reported as min and median.
//
// The torus (radius about 1.4) is scaled by 100, as the remeshing scales small inputs up, so the
// surface offset is the 0.55-voxel rule and not the 0.025 floor.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "../examples/GeneratedMeshes.h"
#include "mesh/MeshvaneMesh.h"

namespace torussweep {

inline void FillTorus(Meshvane::MeshvaneMesh& mesh) {
  generated::FillBumpyTorus(&mesh, 660);
  for (Meshvane::MeshvaneVector3<float>& p : mesh.VertexPositions) p *= 100.0f;
}

// The torus, made once per program.
inline const Meshvane::MeshvaneMesh& Torus() {
  static const Meshvane::MeshvaneMesh torus = [] {
    Meshvane::MeshvaneMesh mesh;
    FillTorus(mesh);
    return mesh;
  }();
  return torus;
}

// Arguments (resolution, workers), one timed iteration per run, three runs, min and median.
inline void Apply(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"resolution", "workers"})
      ->ArgsProduct({{256, 512, 1024}, {1, 16}})
      ->Iterations(1)
      ->Repetitions(3)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->DisplayAggregatesOnly(true)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace torussweep

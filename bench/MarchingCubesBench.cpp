// Extraction alone, on the distance fields of the distance-field benchmark's torus (TorusSweep.h),
// at the surface offset: band entries, vertices and triangles per second, time per phase
// (expansion with its sort, vertex pass, cube pass, finish), and the peak resident memory of a
// run. Each run extracts from a fresh copy of the field (a run adds entries to it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "BenchMemory.h"
#include "TorusSweep.h"
#include "mesh/MeshvaneMesh.h"
#include "remesh/MarchingCubes.h"
#include "remesh/SparseDistanceField.h"

using namespace Meshvane;

namespace {

// The field of the torus at one resolution; the last one asked for is kept.
const SparseDistanceField& TorusField(uint32_t resolution) {
  static std::unique_ptr<SparseDistanceField> field;
  static uint32_t fieldResolution = 0;
  if (!field || fieldResolution != resolution) {
    field.reset();
    MeshvaneMesh torus;
    torussweep::FillTorus(torus);
    DistanceFieldSettings settings;
    settings.ResolutionX = settings.ResolutionY = settings.ResolutionZ = resolution;
    settings.FitVoxelsToResolution = true;
    field = std::make_unique<SparseDistanceField>(nullptr);
    field->Compute(&torus, settings, {});
    fieldResolution = resolution;
  }
  return *field;
}

void CopyField(const SparseDistanceField& from, SparseDistanceField& to) {
  to._voxelDistances = from._voxelDistances;
  std::copy(from._resolution, from._resolution + 3, to._resolution);
  to._gridMinimum = from._gridMinimum;
  to._gridMaximum = from._gridMaximum;
  to._gridExtent = from._gridExtent;
  to._meshMinimum = from._meshMinimum;
  to._meshMaximum = from._meshMaximum;
  to._voxelSize = from._voxelSize;
}

void BM_MarchingCubes(benchmark::State& state) {
  const SparseDistanceField& source = TorusField(static_cast<uint32_t>(state.range(0)));
  const uint32_t workers = static_cast<uint32_t>(state.range(1));
  for (auto _ : state) {
    SparseDistanceField field(nullptr);
    CopyField(source, field);
    MeshvaneMesh output;
    const benchmemory::PeakMemoryScope memory;
    MarchingCubes extractor;
    extractor.SetWorkerCount(workers);
    const auto start = std::chrono::steady_clock::now();
    extractor.Run(&field, &output, field.GetSurfaceOffset());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    const MarchingCubesStatistics& s = extractor.GetStatistics();
    state.counters["band_entries"] = static_cast<double>(s.BandEntries);
    state.counters["expanded_entries"] = static_cast<double>(s.ExpandedEntries);
    state.counters["vertices"] = static_cast<double>(output.GetVertexCount());
    state.counters["triangles"] = static_cast<double>(output.GetFaceCount());
    state.counters["vertices_per_s"] = static_cast<double>(output.GetVertexCount()) / seconds;
    state.counters["triangles_per_s"] = static_cast<double>(output.GetFaceCount()) / seconds;
    state.counters["expansion_ms"] = s.ExpansionSeconds * 1e3;
    state.counters["vertex_pass_ms"] = s.VertexSeconds * 1e3;
    state.counters["cube_pass_ms"] = s.CubeSeconds * 1e3;
    state.counters["finish_ms"] = s.FinishSeconds * 1e3;
    state.counters["skipped"] = static_cast<double>(s.SkippedTriangles);
    state.counters["peak_MiB"] = memory.PeakMiB();
  }
}

}  // namespace

BENCHMARK(BM_MarchingCubes)->Apply(torussweep::Apply);

// The shared decimator set-up on a 1M-triangle sphere with smooth normals and one UV channel with
// a longitude seam (N = 5: 500,502 vertices, 500 of them on the seam twice): the time of each
// step in both template variants, the peak memory the set-up adds, and the bytes of the flat
// partner storage against a hash map of vectors holding the same lists (there, and on a sphere
// whose every vertex has partners). Then the initial pricing of every face at 1 and 16 threads,
// both variants, on that sphere and on the same sphere with every channel (N = 35: eight UV and
// four colour channels, made up from the first), and the position-only decimator's on the first.
// Last, the border classification of unwelded spheres whose poles are large co-located groups.
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "../examples/GeneratedMeshes.h"
#include "BenchMemory.h"
#include "DecimatorBenchMeshes.h"
#include "core/FlatHashTable.h"
#include "core/Parallel.h"
#include "mesh/MeshvaneMesh.h"
#include "optimize/MeshBuildParameters.h"
#include "optimize/VertexAttributeLayout.h"
#include "optimize/decimation/MeshDecimation.h"
#include "optimize/decimation/PositionOnlyDecimation.h"

using namespace Meshvane;
using namespace decimatorbench;

namespace {

// Bytes a hash map of vectors (the decimators' earlier partner storage) takes for the same lists:
// the table's slots and used flags (at most 3/4 full, a power of two, at least 8) and one heap
// block per list, grown by doubling, in glibc's 16-byte chunks with an 8-byte header (32 at least).
double HashMapOfVectorsBytes(const MeshDecimationBase& d) {
  using Map = FlatHashMap<uint32_t, std::vector<uint32_t>, IndexHasher>;
  uint64_t lists = 0, heap = 0;
  for (uint32_t v = 0; v < d._vertices.size(); ++v) {
    if (!d.HasPartnerList(v)) continue;
    ++lists;
    uint64_t capacity = 1;
    while (capacity < d._vertices[v].PartnerCount) capacity *= 2;
    heap += std::max<uint64_t>(32, (capacity * 4 + 8 + 15) / 16 * 16);
  }
  uint64_t slots = 8;
  while (slots * 3 < lists * 4) slots *= 2;
  return static_cast<double>(slots * (sizeof(uint32_t) + sizeof(std::vector<uint32_t>) + 1) + heap) +
         static_cast<double>(sizeof(Map));
}

double FlatPartnerBytes(const MeshDecimationBase& d) {
  return static_cast<double>(d._coLocationSlots.capacity() * sizeof(CoLocationSlot) +
                             d._coLocatedPartnerIds.capacity() * sizeof(uint32_t));
}

template <class D>
void BM_SetUpSteps(benchmark::State& state) {
  double topology = 0, coLocation = 0, classification = 0, components = 0, quadrics = 0, planes = 0, peak = 0;
  double flatBytes = 0, mapBytes = 0;
  for (auto _ : state) {
    D d;
    FillTemplate(d);
    benchmemory::ResetPeakMemory();
    const double before = benchmemory::StatusKilobytes("VmRSS");
    topology += Milliseconds([&] { d.InitializeVerticesAndFaces(); });
    coLocation += Milliseconds([&] { d.FindCoLocatedVertices(); });
    classification += Milliseconds([&] { d.ClassifyBorderVertices(); });
    components += Milliseconds([&] { d.BuildSubMeshInfos(); });
    quadrics += Milliseconds([&] { d.BuildVertexQuadrics(); });
    planes += Milliseconds([&] { d.BuildBorderPlanes(); });
    peak = std::max(peak, benchmemory::StatusKilobytes("VmHWM") - before);
    flatBytes = FlatPartnerBytes(d);
    mapBytes = HashMapOfVectorsBytes(d);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["topology_ms"] = topology / runs;
  state.counters["colocation_ms"] = coLocation / runs;
  state.counters["borders_ms"] = classification / runs;
  state.counters["components_ms"] = components / runs;
  state.counters["quadrics_ms"] = quadrics / runs;
  state.counters["borderplanes_ms"] = planes / runs;
  state.counters["peak_MiB"] = peak / 1024.0;
  state.counters["partners_flat_KiB"] = flatBytes / 1024.0;
  state.counters["partners_map_KiB"] = mapBytes / 1024.0;
}
BENCHMARK_TEMPLATE(BM_SetUpSteps, MeshDecimation<5, false>)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_SetUpSteps, MeshDecimation<5, true>)->Iterations(3)->Unit(benchmark::kMillisecond);

// The other end of the trade: a 200,000-triangle sphere with every face on vertices of its own, so
// every vertex has partners (five or six).
void BM_PartnerStorageUnwelded(benchmark::State& state) {
  MeshvaneMesh sphere, soup;
  generated::FillUvSphere(&sphere, 400, 250, 1.0f);
  for (uint32_t w = 0; w < sphere.WedgeIndices.size(); ++w) {
    soup.VertexPositions.push_back(sphere.VertexPositions[sphere.WedgeIndices[w]]);
    soup.WedgeIndices.push_back(w);
  }
  PositionOnlyDecimation d;
  d.FillFromMesh(&soup, MeshBuildParameters{}, GetVertexAttributePresence(&soup));
  d.InitializeVerticesAndFaces();
  for (auto _ : state) d.FindCoLocatedVertices();
  state.counters["vertices"] = static_cast<double>(d._vertices.size());
  state.counters["partners_flat_KiB"] = FlatPartnerBytes(d) / 1024.0;
  state.counters["partners_map_KiB"] = HashMapOfVectorsBytes(d) / 1024.0;
}
BENCHMARK(BM_PartnerStorageUnwelded)->Iterations(1)->Unit(benchmark::kMillisecond);

// The set-up up to the pricing, then the initial pricing of every face, in an arena of the
// benchmark's thread count.
void MeasurePricing(benchmark::State& state, MeshDecimationBase& d) {
  d.InitializeVerticesAndFaces();
  d.FindCoLocatedVertices();
  d.ClassifyBorderVertices();
  d.BuildSubMeshInfos();
  d.BuildVertexQuadrics();
  d.BuildBorderPlanes();
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] {
      arena.execute([&] {
        ParallelTaskGroup group;
        d.ComputeInitialFaceCosts(&group);
      });
    });
  }
  state.counters["pricing_ms"] = total / static_cast<double>(state.iterations());
  state.counters["faces_per_s"] =
      static_cast<double>(d._faces.size()) * static_cast<double>(state.iterations()) / (total / 1000.0);
}

template <class D>
void BM_InitialPricing(benchmark::State& state) {
  D d;
  FillTemplate(d);
  MeasurePricing(state, d);
}
BENCHMARK_TEMPLATE(BM_InitialPricing, MeshDecimation<5, false>)->Arg(1)->Arg(16)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_InitialPricing, MeshDecimation<5, true>)->Arg(1)->Arg(16)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_InitialPricing, MeshDecimation<35, false>)->Arg(1)->Arg(16)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_InitialPricing, MeshDecimation<35, true>)->Arg(1)->Arg(16)->Iterations(3)->Unit(benchmark::kMillisecond);

// The position-only decimator's pricing of the same first sphere: the geometric body as above.
void BM_PositionOnlyInitialPricing(benchmark::State& state) {
  const MeshvaneMesh& mesh = SeamedSphere();
  PositionOnlyDecimation d;
  d._parameters.vertexAttributeLayoutPointer = &Layout(5);
  d.FillFromMesh(&mesh, MeshBuildParameters{}, GetVertexAttributePresence(&mesh));
  MeasurePricing(state, d);
}
BENCHMARK(BM_PositionOnlyInitialPricing)->Arg(1)->Arg(16)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Border classification of an unwelded sphere (every face on vertices of its own): each pole is a
// group of as many co-located copies as the sphere has slices, every other position one of six.
// A group is counted once, not once per member, so the time grows with the number of partner ids,
// not with the fourth power of the group size.
void BM_BorderClassificationOfUnweldedPoles(benchmark::State& state) {
  const uint32_t slices = static_cast<uint32_t>(state.range(0));
  MeshvaneMesh sphere, soup;
  generated::FillUvSphere(&sphere, slices, 20, 1.0f);
  for (uint32_t w = 0; w < sphere.WedgeIndices.size(); ++w) {
    soup.VertexPositions.push_back(sphere.VertexPositions[sphere.WedgeIndices[w]]);
    soup.WedgeIndices.push_back(w);
  }
  PositionOnlyDecimation d;
  VertexAttributeLayout layout;
  d._parameters.vertexAttributeLayoutPointer = &layout;
  d.FillFromMesh(&soup, MeshBuildParameters{}, GetVertexAttributePresence(&soup));
  d.InitializeVerticesAndFaces();
  d.FindCoLocatedVertices();
  double seconds = 0;
  for (auto _ : state) seconds = Milliseconds([&] { d.ClassifyBorderVertices(); }) / 1000.0;
  state.counters["pole_copies"] = slices;
  state.counters["classification_s"] = seconds;
}
BENCHMARK(BM_BorderClassificationOfUnweldedPoles)->Arg(100)->Arg(400)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

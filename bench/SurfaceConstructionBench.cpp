// The remeshing's road from a mesh to a new surface, side by side with OpenVDB's: our distance field
// (SparseDistanceField::Compute) and surface construction (extraction, pruning, projection) against
// OpenVDB's meshToLevelSet (half width 3) and volumeToMesh (iso 0, adaptivity 0) at the same voxel
// size, on the 871,200-triangle bumpy torus of TorusSweep.h at resolutions 256 and 512.
//
// One benchmark per resolution runs both roads three times, taking turns, and reports, for each, the min and
// median time with the phases of the min run, the ratio ours / OpenVDB (min and median), the
// Hausdorff distance to the input (one checker, tests/support/SurfaceDistance.h), the triangle
// count and the peak resident memory. Without OpenVDB (not installed when CMake ran) only our
// figures are printed. Both roads use every hardware thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "../tests/support/ResultDigests.h"
#include "../tests/support/SurfaceDistance.h"
#include "BenchMemory.h"
#include "TorusSweep.h"
#include "core/Stopwatch.h"
#include "mesh/MeshvaneMesh.h"
#include "remesh/SparseDistanceField.h"
#include "remesh/SurfaceConstruction.h"

#ifdef MESHVANE_BENCH_OPENVDB
#include <openvdb/openvdb.h>
#include <openvdb/tools/MeshToVolume.h>
#include <openvdb/tools/VolumeToMesh.h>
#endif

using namespace Meshvane;

namespace {

// RunOurs and, where built, RunOpenVdb run this many times per resolution. It must be at least 1,
// because Road reads its first run without checking, and an odd count gives Median a true middle
// value.
constexpr int kRuns = 3;

using torussweep::Torus;

// Times are in seconds and become milliseconds only when reported. A phase that a road doesn't
// measure stays 0, so the OpenVDB line prints 0 for pruning, projection and finish.
struct Timing {
  double total = 0, field = 0, extraction = 0, pruning = 0, projection = 0, finish = 0;
  double peakMiB = 0;
};

// Collects one road's results at one resolution. The accessors below need at least one finished
// run.
struct Road {
  std::vector<Timing> runs;
  // Triangle count, Hausdorff distance and digest therefore describe the last run, while the
  // printed phases and peak memory belong to the fastest one.
  MeshvaneMesh surface;  // of the last run
  // Voxel edge length in the mesh's own units; Print divides the Hausdorff distance by it.
  double voxel = 0;

  double Minimum() const {
    double best = runs[0].total;
    for (const Timing& t : runs) best = std::min(best, t.total);
    return best;
  }
  // Sorts a copy, so runs keeps its order. Totals of 5, 3 and 4 sort to 3, 4, 5, and index 3 / 2 =
  // 1 picks 4.
  double Median() const {
    std::vector<double> totals;
    for (const Timing& t : runs) totals.push_back(t.total);
    std::sort(totals.begin(), totals.end());
    return totals[totals.size() / 2];
  }
  // Returns a reference into runs, which a later push_back may invalidate; take it only once all
  // runs are done.
  const Timing& MinimumRun() const {
    return *std::min_element(runs.begin(), runs.end(), [](const Timing& a, const Timing& b) { return a.total < b.total; });
  }
};

void RunOurs(uint32_t resolution, Road& road) {
  DistanceFieldSettings settings;
  settings.ResolutionX = settings.ResolutionY = settings.ResolutionZ = resolution;
  settings.FitVoxelsToResolution = true;
  MeshvaneMesh surface;
  Timing timing;
  {
    // The inner block ends the field's life and the memory scope before the results are stored.
    // The peak is read while the field and the new surface both still exist.
    const benchmemory::PeakMemoryScope memory;
    Stopwatch total;
    SparseDistanceField field(nullptr);
    field.Compute(&Torus(), settings, {});
    // The stopwatch keeps running, so the total read later includes this field time.
    timing.field = total.Seconds();
    // The edge length is read back from the computed field, because the settings give only a
    // resolution. RunOpenVdb needs it to work at the same voxel size.
    road.voxel = field._voxelSize.x;
    SurfaceConstructionStatistics statistics;
    SurfaceConstructionSettings construction;
    construction.Statistics = &statistics;
    ConstructSurface(&field, &Torus(), &surface, {}, construction);
    timing.total = total.Seconds();
    timing.peakMiB = memory.PeakMiB();
    timing.extraction = statistics.ExtractionSeconds;
    timing.pruning = statistics.PruningSeconds;
    timing.projection = statistics.ProjectionSeconds;
    timing.finish = statistics.FinishSeconds;
  }
  road.runs.push_back(timing);
  road.surface = std::move(surface);
}

#ifdef MESHVANE_BENCH_OPENVDB
void RunOpenVdb(double voxel, Road& road) {
  // A function-local static runs the library's initialization once, on the first call and ahead of
  // the stopwatch, so no run's time includes it.
  static const bool initialized = [] {
    openvdb::initialize();
    return true;
  }();
  (void)initialized;
  const MeshvaneMesh& torus = Torus();
  std::vector<openvdb::Vec3s> points;
  // Converting the input to OpenVDB's types happens before the clock starts, and converting its
  // output back happens after the clock is read, so neither counts towards its time.
  for (const auto& p : torus.VertexPositions) points.emplace_back(p.x, p.y, p.z);
  std::vector<openvdb::Vec3I> triangles;
  for (size_t w = 0; w < torus.WedgeIndices.size(); w += 3) {
    triangles.emplace_back(torus.WedgeIndices[w], torus.WedgeIndices[w + 1], torus.WedgeIndices[w + 2]);
  }
  road.voxel = voxel;
  std::vector<openvdb::Vec3s> outPoints;
  std::vector<openvdb::Vec3I> outTriangles;
  std::vector<openvdb::Vec4I> outQuads;
  Timing timing;
  {
    const benchmemory::PeakMemoryScope memory;
    Stopwatch total;
    // The points stay in mesh units and the transform carries the voxel size, so the extracted
    // surface comes back in the input's units and can be compared with the torus directly.
    const openvdb::math::Transform::Ptr transform = openvdb::math::Transform::createLinearTransform(voxel);
    const openvdb::FloatGrid::Ptr grid = openvdb::tools::meshToLevelSet<openvdb::FloatGrid>(*transform, points, triangles, 3.0f);
    timing.field = total.Seconds();
    openvdb::tools::volumeToMesh(*grid, outPoints, outTriangles, outQuads, 0.0, 0.0);
    timing.total = total.Seconds();
    // The stopwatch is read only twice, so extraction is the difference: a total of 0.9 s with a
    // field of 0.6 s gives 0.3 s.
    timing.extraction = timing.total - timing.field;
    timing.peakMiB = memory.PeakMiB();
  }
  road.runs.push_back(timing);
  MeshvaneMesh surface;
  for (const auto& p : outPoints) surface.VertexPositions.emplace_back(p.x(), p.y(), p.z());
  for (const auto& t : outTriangles) surface.WedgeIndices.insert(surface.WedgeIndices.end(), {t.x(), t.y(), t.z()});
  for (const auto& q : outQuads) {
    // Splits each quad along its x-z diagonal, keeping the winding: corners 0, 1, 2, 3 become
    // triangles 0, 1, 2 and 0, 2, 3. Each quad thus counts as two triangles.
    surface.WedgeIndices.insert(surface.WedgeIndices.end(), {q.x(), q.y(), q.z(), q.x(), q.z(), q.w()});
  }
  road.surface = std::move(surface);
}
#endif

void Print(const char* name, uint32_t resolution, const Road& road) {
  const Timing& best = road.MinimumRun();
  const double hausdorff = surfacedistance::Hausdorff(road.surface, Torus());
  // A distance of 0.5 at a voxel edge of 0.25 prints as 2.000 voxel edges.
  std::printf("%-8s %4u: %7.0f / %7.0f ms (field %6.0f, extraction %5.0f, pruning %5.0f, projection %5.0f, finish %4.0f), "
              "%8u triangles, Hausdorff %.4f (%.3f voxel edges), peak %5.0f MiB\n",
              name, resolution, road.Minimum() * 1e3, road.Median() * 1e3, best.field * 1e3, best.extraction * 1e3,
              best.pruning * 1e3, best.projection * 1e3, best.finish * 1e3, road.surface.GetFaceCount(), hausdorff,
              hausdorff / road.voxel, best.peakMiB);
}

void BM_SurfaceConstruction(benchmark::State& state) {
  const uint32_t resolution = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    // The roads take turns, so a change in the machine's load falls on both.
    Road ours;
#ifdef MESHVANE_BENCH_OPENVDB
    Road vdb;
#endif
    for (int run = 0; run < kRuns; ++run) {
      // Ours must go first in each turn, since it sets the voxel size that the OpenVDB run takes.
      RunOurs(resolution, ours);
#ifdef MESHVANE_BENCH_OPENVDB
      RunOpenVdb(ours.voxel, vdb);
#endif
    }
    // The manual time is the fastest run's, so the checks and printing inside this loop don't
    // affect the reported figure.
    state.SetIterationTime(ours.Minimum());
    const Timing& best = ours.MinimumRun();
    state.counters["ours_min_ms"] = ours.Minimum() * 1e3;
    state.counters["ours_median_ms"] = ours.Median() * 1e3;
    state.counters["field_ms"] = best.field * 1e3;
    state.counters["extraction_ms"] = best.extraction * 1e3;
    state.counters["pruning_ms"] = best.pruning * 1e3;
    state.counters["projection_ms"] = best.projection * 1e3;
    state.counters["triangles"] = static_cast<double>(ours.surface.GetFaceCount());
    state.counters["peak_MiB"] = best.peakMiB;
    Print("ours", resolution, ours);
    std::printf("ours     %4u: surface digest %016llx\n", resolution,
                static_cast<unsigned long long>(resultdigest::OfMesh(ours.surface)));
#ifdef MESHVANE_BENCH_OPENVDB
    state.counters["openvdb_min_ms"] = vdb.Minimum() * 1e3;
    state.counters["openvdb_median_ms"] = vdb.Median() * 1e3;
    // Below 1 means ours is faster: 2 s against 4 s gives 0.5. The median ratio divides the two
    // medians; it is not the median of per-run ratios.
    state.counters["ratio_min"] = ours.Minimum() / vdb.Minimum();
    state.counters["ratio_median"] = ours.Median() / vdb.Median();
    state.counters["openvdb_triangles"] = static_cast<double>(vdb.surface.GetFaceCount());
    state.counters["openvdb_peak_MiB"] = vdb.MinimumRun().peakMiB;
    Print("OpenVDB", resolution, vdb);
    std::printf("ratio ours / OpenVDB at %u: %.2f (min), %.2f (median)\n", resolution, ours.Minimum() / vdb.Minimum(),
                ours.Median() / vdb.Median());
#else
    std::printf("OpenVDB was not found when the benchmarks were configured: the comparison is skipped.\n");
#endif
  }
}

}  // namespace

// One iteration is enough because the body repeats the runs itself. UseManualTime makes the
// library report the time set there instead of the whole loop's.
BENCHMARK(BM_SurfaceConstruction)
    ->ArgName("resolution")
    ->Arg(256)
    ->Arg(512)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

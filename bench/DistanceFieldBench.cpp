// The sparse distance field on the generated bumpy torus (TorusSweep.h), fit mode: time per phase
// (set-up, seeding, tree, propagation with its wave count, clip pass), band entries and entries per
// second, and the peak resident memory of a run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "../tests/support/ResultDigests.h"
#include "BenchMemory.h"
#include "TorusSweep.h"
#include "mesh/MeshvaneMesh.h"
#include "remesh/SparseDistanceField.h"

using namespace Meshvane;

namespace {

using torussweep::Torus;

// Takes two arguments, the resolution used on all three axes and then the worker count. Each
// iteration computes a new field over the same torus, so no field state carries over between
// iterations.
void BM_DistanceField(benchmark::State& state) {
  const MeshvaneMesh& torus = Torus();
  DistanceFieldSettings settings;
  settings.ResolutionX = settings.ResolutionY = settings.ResolutionZ = static_cast<uint32_t>(state.range(0));
  settings.FitVoxelsToResolution = true;
  const uint32_t workers = static_cast<uint32_t>(state.range(1));
  for (auto _ : state) {
    // Opened before the field is constructed, so the field's own allocations fall within the
    // measured scope.
    const benchmemory::PeakMemoryScope memory;
    SparseDistanceField field(nullptr);
    field.SetWorkerCount(workers);
    const auto start = std::chrono::steady_clock::now();
    if (!field.Compute(&torus, settings, {})) state.SkipWithError("Compute failed");
    // Read straight after Compute, which keeps the counters, the digest and the printing below out
    // of the reported time.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    const DistanceFieldStatistics& s = field.GetStatistics();
    // Counters are assigned, not summed, so after several iterations they hold the last one's
    // values.
    state.counters["setup_ms"] = s.SetupSeconds * 1e3;
    state.counters["seed_ms"] = s.SeedSeconds * 1e3;
    state.counters["tree_ms"] = s.TreeSeconds * 1e3;
    state.counters["propagate_ms"] = s.PropagationSeconds * 1e3;
    state.counters["waves_ms"] = s.WaveSeconds * 1e3;
    state.counters["clip_ms"] = s.ClipSeconds * 1e3;
    state.counters["waves"] = static_cast<double>(s.WaveSizes.size());
    state.counters["seeds"] = static_cast<double>(s.SeedCount);
    state.counters["entries"] = static_cast<double>(field._voxelDistances.Size());
    // Divides by the time of the whole Compute, not of propagation alone: 3,000,000 entries in 1.5
    // s give 2,000,000.
    state.counters["entries_per_s"] = static_cast<double>(field._voxelDistances.Size()) / seconds;
    // Read before the digest pass, so that pass cannot raise the figure.
    state.counters["peak_MiB"] = memory.PeakMiB();
    size_t entries = 0;
    const uint64_t digest = resultdigest::OfField(field, &entries);
    std::printf("field %u, %u workers: %zu entries, digest %016llx\n", settings.ResolutionX, workers, entries,
                static_cast<unsigned long long>(digest));
  }
  state.SetLabel(std::to_string(torus.GetFaceCount()) + " triangles");
}

}  // namespace

// Apply must register both arguments in the order the body reads them, and manual timing for
// SetIterationTime to count.
BENCHMARK(BM_DistanceField)->Apply(torussweep::Apply);

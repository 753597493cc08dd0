// The occlusion pages of the bake (BakeOperation::BakeOcclusionPages) on a large source, with the
// pass's phases, and its hemisphere rays replayed on the ray tree and on Embree.
//
// The scene of BakeBenchScene.h (the 1M-triangle bumpy torus onto the 5,408-triangle torus), pages
// of 1024 x 1024. Default bake settings (16 rays per texel and estimate, random windows, blur 2,
// five rings of coverage growth). Runs:
//   AmbientOcclusion      the AmbientOcclusion page alone;
//   Thickness             the Thickness page alone;
//   AllThree              AmbientOcclusion, BentNormals and Thickness;
// each on 1 and 16 threads. Each is five runs of the whole pass, reported as median and minimum;
// the phases are counters of the same runs: rasterisation (with the coverage growth), the source's
// bounds and ray tree, the tiles (split into the search for each texel's source point and the
// hemisphere rays by the workers' thread time), the Thickness rescaling, padding and blur. One more
// pass with fixed direction windows, untimed, gives a digest of the pages.
//
// HemisphereReplay: every fourth hemisphere segment of one AllThree pass on 16 threads (as the
// kernel cast it, with the face it skipped), cast again on the ray tree's any-hit walk (16
// consecutive segments at a time side by side, as the kernel casts a texel's rays) and with
// Embree's rtcOccluded1, 16 threads each, with the ratio of the two rates.
//
// The goal on 16 cores: each run below 1.85 s, and the hemisphere rays at least half Embree's rate.
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "BakeBenchScene.h"
#include "PageDigest.h"
#include "TimedRuns.h"
#include "bake/BakeOperation.h"
#include "bake/HemisphereOcclusion.h"
#include "material/TexturePage.h"
#include "mesh/MeshvaneMesh.h"
#include "meshops/TriangleRayTree.h"

#ifdef MESHVANE_BENCH_EMBREE
#include "EmbreePeer.h"
#endif

using namespace Meshvane;
using Vec3f = MeshvaneVector3<float>;
using Vec3d = MeshvaneVector3<double>;
using bakebench::Seconds;
using bakebench::Source;
using bakebench::TimeParallel;
using bakebench::Widen;

namespace {

constexpr uint32_t kPageSide = 1024;
constexpr int kThreads = 16;
constexpr uint32_t kReplayEvery = 4;

// The pass writes the target only to smooth its normals (not asked here), but takes it non-const.
MeshvaneMesh& Target() {
  static MeshvaneMesh mesh = bakebench::Target();
  return mesh;
}

enum PageSet : int64_t { kAmbientOcclusion = 1, kThickness = 2, kAllThree = 7 };

struct Pages {
  std::shared_ptr<TexturePage> ambientOcclusion, thickness, bentNormals;
  explicit Pages(int64_t set) {
    using Component = TexturePageComponentType;
    using Pixel = TexturePagePixelType;
    if (set & 1) ambientOcclusion = Make(TexturePageType::AmbientOcclusion, Component::UInt8, Pixel::R);
    if (set & 2) thickness = Make(TexturePageType::ThicknessMap, Component::UInt16, Pixel::R);
    if (set & 4) bentNormals = Make(TexturePageType::BentNormals, Component::UInt16, Pixel::RGB);
  }
  static std::shared_ptr<TexturePage> Make(TexturePageType type, TexturePageComponentType component,
                                           TexturePagePixelType pixel) {
    auto page = CreateTexturePage(type, component, pixel);
    page->Allocate(kPageSide, kPageSide);
    return page;
  }
};

// One whole pass on `threads` threads; its wall time, and the operation's statistics. With a digest,
// every estimate starts at the start of the direction table (no random windows, which each thread
// draws from its own sequence), and the digest of the pages is returned in it.
double RunPass(int64_t set, int threads, OcclusionPassStatistics& statistics, uint64_t* digest = nullptr) {
  Pages pages(set);
  BakeOperation operation(nullptr);
  BakeSettings settings;
  if (digest) {
    settings.OutputSettings.AmbientOcclusionRays.RandomRotation = false;
    settings.OutputSettings.ThicknessRays.RandomRotation = false;
  }
  tbb::task_arena arena(threads);
  const auto start = std::chrono::steady_clock::now();
  BakeResult result;
  arena.execute([&] {
    result = operation.BakeOcclusionPages(&Source(), &Target(), pages.ambientOcclusion.get(), pages.thickness.get(),
                                          pages.bentNormals.get(), settings);
  });
  const double seconds = Seconds(start);
  if (!result.Success) std::abort();
  statistics = operation.GetLastOcclusionStatistics();
  if (digest) {
    uint64_t h = resultdigest::kStart;
    for (const std::shared_ptr<TexturePage>& page : {pages.ambientOcclusion, pages.thickness, pages.bentNormals})
      h = resultdigest::AddPage(h, page.get());
    *digest = h;
  }
  return seconds;
}

void BM_OcclusionPass(benchmark::State& state) {
  const int64_t set = state.range(0);
  const int threads = int(state.range(1));
  Source();
  Target();
  OcclusionPassStatistics statistics;
  for (auto _ : state) state.SetIterationTime(RunPass(set, threads, statistics));
  uint64_t digest = 0;
  OcclusionPassStatistics fixedWindows;
  RunPass(set, threads, fixedWindows, &digest);
  pagedigest::Report(state, "fixed-window digest", digest);
  const double ms = 1e3;
  const double tileThreadSeconds = statistics.SurfaceRayThreadSeconds + statistics.HemisphereRayThreadSeconds;
  const double hemisphereShare =
      tileThreadSeconds > 0.0 ? statistics.HemisphereRayThreadSeconds / tileThreadSeconds : 0.0;
  state.counters["threads"] = threads;
  state.counters["rasterisation ms"] = statistics.RasterizationSeconds * ms;
  state.counters["ray tree ms"] = statistics.RayTreeSeconds * ms;
  state.counters["tiles ms"] = statistics.TileSeconds * ms;
  state.counters["surface-point rays ms"] = statistics.TileSeconds * (1.0 - hemisphereShare) * ms;
  state.counters["hemisphere rays ms"] = statistics.TileSeconds * hemisphereShare * ms;
  state.counters["rescaling ms"] = statistics.NormalizationSeconds * ms;
  state.counters["padding ms"] = statistics.PaddingSeconds * ms;
  state.counters["blur ms"] = statistics.BlurSeconds * ms;
  state.counters["covered texels"] = double(statistics.CoveredTexels);
  state.counters["missed texels"] = double(statistics.MissedTexels);
  state.counters["hemisphere Mrays"] = double(statistics.HemisphereRays) * 1e-6;
  if (statistics.HemisphereRayThreadSeconds > 0.0) {
    // Per worker, times the workers: the rate of the hemisphere rays inside the pass.
    state.counters["hemisphere Mrays/s"] =
        double(statistics.HemisphereRays) / statistics.HemisphereRayThreadSeconds * threads * 1e-6;
  }
}

// ------------------------------------------------------------------------------------------------
// The hemisphere rays replayed
// ------------------------------------------------------------------------------------------------

struct RecordedSegment {
  Vec3f start, end;
  uint32_t skipFace;
};

std::mutex gRecordMutex;
std::vector<std::vector<RecordedSegment>*> gRecorders;

void RecordSegment(const Vec3f& start, const Vec3f& end, uint32_t skipFace) {
  thread_local std::vector<RecordedSegment>* segments = nullptr;
  thread_local uint32_t seen = 0;
  if (seen++ % kReplayEvery != 0) return;
  if (!segments) {
    segments = new std::vector<RecordedSegment>();
    std::lock_guard<std::mutex> lock(gRecordMutex);
    gRecorders.push_back(segments);
  }
  segments->push_back(RecordedSegment{start, end, skipFace});
}

const std::vector<RecordedSegment>& Replayed() {
  static const std::vector<RecordedSegment> segments = [] {
    HemisphereOcclusionTesting::SetSegmentObserver(RecordSegment);
    OcclusionPassStatistics statistics;
    RunPass(kAllThree, kThreads, statistics);
    HemisphereOcclusionTesting::SetSegmentObserver(nullptr);
    std::vector<RecordedSegment> all;
    for (std::vector<RecordedSegment>* recorded : gRecorders) {
      all.insert(all.end(), recorded->begin(), recorded->end());
      recorded->clear();
      recorded->shrink_to_fit();
    }
    return all;
  }();
  return segments;
}

void BM_HemisphereReplay(benchmark::State& state) {
  const std::vector<RecordedSegment>& segments = Replayed();
  static const TriangleRayTree tree = [] {
    TriangleRayTree t;
    t.Build(Source());
    return t;
  }();
#ifdef MESHVANE_BENCH_EMBREE
  static const embreepeer::EmbreeScene scene(Source());
#endif
  uint64_t ourHits = 0, embreeHits = 0;
  double ours = 0.0, embree = 0.0;
  for (auto _ : state) {
    ours = TimeParallel(kThreads, segments.size(), ourHits, [&](size_t first, size_t last) {
      // Batches of 16 consecutive segments walked side by side, as the kernel casts a texel's rays.
      constexpr size_t kBatch = 16;
      uint64_t hits = 0;
      for (size_t i = first; i < last; i += kBatch) {
        const uint32_t n = uint32_t(std::min(kBatch, last - i));
        Vec3d starts[kBatch], ends[kBatch];
        uint32_t faces[kBatch];
        for (uint32_t k = 0; k < n; ++k) {
          starts[k] = Widen(segments[i + k].start);
          ends[k] = Widen(segments[i + k].end);
        }
        hits += tree.FindAnySegmentHits(
            starts, ends, n, [&](uint32_t k, uint32_t f, double, double) { return f != segments[i + k].skipFace; },
            faces);
      }
      return hits;
    });
    state.SetIterationTime(ours);
#ifdef MESHVANE_BENCH_EMBREE
    embree = TimeParallel(kThreads, segments.size(), embreeHits, [&](size_t first, size_t last) {
      uint64_t hits = 0;
      for (size_t i = first; i < last; ++i) hits += scene.Occluded(Widen(segments[i].start), Widen(segments[i].end));
      return hits;
    });
#endif
  }
  const double rays = double(segments.size());
  state.counters["segments"] = rays;
  state.counters["Mrays/s"] = rays / ours * 1e-6;
  state.counters["hit share"] = double(ourHits) / rays;
  if (embree > 0.0) {
    state.counters["Embree Mrays/s"] = rays / embree * 1e-6;
    state.counters["of Embree"] = embree / ours;
    state.counters["Embree hit share"] = double(embreeHits) / rays;
  } else {
    state.counters["Embree not installed"] = 1;
  }
}

}  // namespace

BENCHMARK(BM_OcclusionPass)
    ->ArgNames({"pages", "threads"})
    ->Args({kAmbientOcclusion, kThreads})
    ->Args({kThickness, kThreads})
    ->Args({kAllThree, kThreads})
    ->Args({kAmbientOcclusion, 1})
    ->Args({kThickness, 1})
    ->Args({kAllThree, 1})
    ->Apply(timedruns::FiveTimedRuns);
BENCHMARK(BM_HemisphereReplay)->Apply(timedruns::FiveTimedRuns);

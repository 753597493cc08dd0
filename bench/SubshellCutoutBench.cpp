// The sub-shell cutout pass on two baked imposters, built here as the pass sees them (quads with
// their texture cells and the baked opacity page), so that only the pass is timed:
//  - foliage: 500 leaf cards at random places and angles, in a 23 x 22 grid of texture cells on a
//    1024 x 1024 opacity page, each cell holding a leaf (an ellipse with a notch) of its own size
//    and slant: the shape of a billboard-cloud imposter of generated foliage;
//  - billboards: the 12 quads of a two-sided Billboard imposter (three groups of two quads) in a
//    4 x 3 grid of cells on the same page, each holding a round silhouette.
// Resolutions 64 and 128, with and without the decimation, on one worker and on all.
//
// Reported: shells per second, the seconds of each stage summed over the shells (mask
// rasterisation with its blur, downsampling, marching squares with the attributes, clipping,
// decimation, transparency test), the output faces and the peak memory above the scene. No Debian
// package cuts imposter cards to their opacity, so the figures stand alone.
#include <benchmark/benchmark.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <memory>
#include <random>

#include "BenchMemory.h"
#include "TimedRuns.h"
#include "core/Stopwatch.h"
#include "material/TexturePage.h"
#include "scene/SubshellCutouts.h"

using namespace Meshvane;

namespace {

using Vec2 = MeshvaneVector2<float>;
using Vec3 = MeshvaneVector3<float>;

constexpr uint32_t kPageSide = 1024;

struct CutoutScene {
  MeshvaneMesh imposter;
  std::shared_ptr<TexturePage> opacity;
};

// A quad of the given size and frame, texture cell [low, high], appended to the imposter.
void AddCard(MeshvaneMesh& mesh, const Vec3& centre, const Vec3& right, const Vec3& up, Vec2 low, Vec2 high) {
  const uint32_t first = mesh.GetVertexCount();
  const Vec2 t[4] = {low, Vec2(high.x, low.y), high, Vec2(low.x, high.y)};
  for (const Vec2& c : t) {
    const float a = (c.x - low.x) / (high.x - low.x) - 0.5f, b = (c.y - low.y) / (high.y - low.y) - 0.5f;
    mesh.VertexPositions.push_back(centre + right * a + up * b);
  }
  Vec3 normal = right.Cross(up);
  normal.Normalize();
  for (uint32_t w : {0u, 1u, 2u, 0u, 2u, 3u}) {
    mesh.WedgeIndices.push_back(first + w);
    mesh.WedgeTexCoords[0].push_back(t[w]);
    mesh.WedgeNormals.push_back(normal);
    mesh.WedgeTangents.push_back(right);
    mesh.WedgeBinormals.push_back(up);
  }
  mesh.FaceMaterialIndices.insert(mesh.FaceMaterialIndices.end(), 2, 0);
  mesh.FaceSmoothingGroups.insert(mesh.FaceSmoothingGroups.end(), 2, 0);
}

// Cells of a columns x rows grid on the page, 2 texels apart; inside(cell, s, t) paints each cell
// in its own coordinates 0..1 (t up).
CutoutScene BuildScene(uint32_t cardCount, uint32_t columns, uint32_t rows,
                       const std::function<bool(uint32_t, float, float)>& inside) {
  CutoutScene scene;
  scene.opacity =
      CreateTexturePage(TexturePageType::Opacity, TexturePageComponentType::UInt8, TexturePagePixelType::RGBA);
  scene.opacity->Allocate(kPageSide, kPageSide);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  const float gap = 2.0f / kPageSide;
  for (uint32_t card = 0; card < cardCount; ++card) {
    const Vec2 low(float(card % columns) / columns + gap, float(card / columns) / rows + gap);
    const Vec2 high(float(card % columns + 1) / columns - gap, float(card / columns + 1) / rows - gap);
    Vec3 right(unit(random), unit(random), unit(random)), up(unit(random), unit(random), unit(random));
    right.Normalize();
    up = up - right * right.Dot(up);
    up.Normalize();
    AddCard(scene.imposter, Vec3(unit(random), unit(random), unit(random)) * 5.0f, right * 0.4f, up * 0.4f, low,
            high);
    // Page rows run down from v = 1 (MeshFormatType 1).
    const uint32_t x0 = uint32_t(low.x * kPageSide), x1 = uint32_t(high.x * kPageSide);
    const uint32_t y0 = uint32_t((1.0f - high.y) * kPageSide), y1 = uint32_t((1.0f - low.y) * kPageSide);
    for (uint32_t y = y0; y < y1; ++y)
      for (uint32_t x = x0; x < x1; ++x) {
        const float s = (float(x) + 0.5f - float(x0)) / float(x1 - x0);
        const float t = 1.0f - (float(y) + 0.5f - float(y0)) / float(y1 - y0);
        if (inside(card, s, t)) scene.opacity->SetPixel(x, y, MeshvaneColorRGBA<float>(1, 1, 1, 1));
      }
  }
  return scene;
}

const CutoutScene& Scene(int input) {
  static const CutoutScene foliage = BuildScene(500, 23, 22, [](uint32_t card, float s, float t) {
    // A leaf: an ellipse along a slanted axis, its size and slant by card, with a notch at the tip.
    const float slant = 0.3f * std::sin(float(card)), length = 0.38f + 0.1f * std::cos(1.7f * float(card));
    const float a = (s - 0.5f) * std::cos(slant) + (t - 0.5f) * std::sin(slant);
    const float b = -(s - 0.5f) * std::sin(slant) + (t - 0.5f) * std::cos(slant);
    const bool ellipse = (a * a) / (length * length) + (b * b) / (0.18f * 0.18f) < 1.0f;
    const bool notch = a > length - 0.12f && std::fabs(b) < 0.03f;
    return ellipse && !notch;
  });
  static const CutoutScene billboards = BuildScene(12, 4, 3, [](uint32_t, float s, float t) {
    return std::hypot(s - 0.5f, t - 0.5f) < 0.45f;
  });
  return input == 0 ? foliage : billboards;
}

void BM_SubshellCutouts(benchmark::State& state) {
  const CutoutScene& scene = Scene(int(state.range(0)));
  const uint32_t resolution = uint32_t(state.range(1));
  const bool optimize = state.range(2) != 0;
  const int workers = state.range(3) == 0 ? int(tbb::info::default_concurrency()) : int(state.range(3));
  tbb::task_arena arena(workers);
  SubshellCutoutStatistics best;
  double bestSeconds = 1e30, peak = 0.0;
  uint64_t faces = 0;
  bool success = true;
  for (auto _ : state) {
    MeshvaneMesh output;
    SubshellCutoutStatistics statistics;
    benchmemory::PeakMemoryScope memory;
    Stopwatch watch;
    arena.execute([&] {
      success = BuildSubshellCutouts(scene.imposter, output, *scene.opacity, resolution, !optimize, 1e-18f, nullptr,
                                     nullptr, &statistics) &&
                success;
    });
    const double seconds = watch.Seconds();
    state.SetIterationTime(seconds);
    peak = std::max(peak, memory.PeakMiB());
    if (seconds < bestSeconds) {
      bestSeconds = seconds;
      best = statistics;
    }
    faces = output.GetFaceCount();
  }
  if (!success) {
    state.SkipWithError("the cutout pass failed");
    return;
  }
  state.counters["workers"] = workers;
  state.counters["shells"] = best.shellCount;
  state.counters["shells_per_s"] = best.shellCount / bestSeconds;
  state.counters["mask_s"] = best.maskSeconds;
  state.counters["downsample_s"] = best.downsampleSeconds;
  state.counters["marching_s"] = best.marchingSeconds;
  state.counters["clip_s"] = best.clipSeconds;
  state.counters["decimation_s"] = best.decimationSeconds;
  state.counters["transparency_s"] = best.transparencySeconds;
  state.counters["faces"] = double(faces);
  state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_SubshellCutouts)
    ->ArgNames({"billboards", "resolution", "optimize", "workers"})
    ->ArgsProduct({{0, 1}, {64, 128}, {0, 1}, {1, 0}})
    ->Apply(timedruns::FiveTimedRuns);

}  // namespace

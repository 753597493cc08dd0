// Texture sampling on one thread: samples per second of each filter on a 2048 x 2048 UInt8 RGBA
// page and a Float32 RGBA page, with and without a UV transform, called through the page
// interface as the bake and the mesh merge call it.
//
// Each figure stands next to a baseline measured in the same run: a plain array read of the texel
// that the nearest filter picks for the same coordinate (its index found before timing, so the
// baseline is one load and the conversion of the components to floats, with the same memory
// traffic). "ratio" is the sampler's time per sample over the baseline's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "RandomPages.h"
#include "material/TypedTexturePage.h"

using namespace Meshvane;

namespace {

constexpr uint32_t kSide = 2048;
constexpr size_t kSampleCount = 1 << 20;

// A coherent walk as the bake makes it: rows of a 1024 x 1024 grid across the page, each point
// jittered by up to a texel, so that memory traffic streams and the samplers' own work shows.
const std::vector<MeshvaneVector2<float>>& Coordinates() {
  static const std::vector<MeshvaneVector2<float>> coordinates = [] {
    std::mt19937 random(2048);
    std::uniform_real_distribution<float> jitter(-1.0f / kSide, 1.0f / kSide);
    std::vector<MeshvaneVector2<float>> c;
    c.reserve(kSampleCount);
    for (uint32_t row = 0; row < 1024; ++row)
      for (uint32_t column = 0; column < 1024; ++column)
        c.emplace_back((column + 0.5f) / 1024.0f + jitter(random), (row + 0.5f) / 1024.0f + jitter(random));
    return c;
  }();
  return coordinates;
}

// The baseline: the texel the nearest filter reads for each coordinate (found before the clock
// starts, transform included), read from a plain array and converted to floats.
template <class Page>
double BaselineNanosecondsPerSample(const Page& page) {
  using Element = typename Page::Element;
  const std::vector<Element> plain(page.GetPixels(), page.GetPixels() + page.GetPixelCount());
  std::vector<uint64_t> texels;
  texels.reserve(kSampleCount);
  for (const auto& tc : Coordinates()) {
    const MeshvaneVector2<float> p = page.TexCoordToPixel(tc, true);
    texels.push_back(uint64_t(p.y + 0.5f) * kSide + uint64_t(p.x + 0.5f));
  }
  double best = 1e300;
  for (int pass = 0; pass < 5; ++pass) {
    float sum = 0.0f;
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t texel : texels) {
      const Element& e = plain[texel];
      for (unsigned c = 0; c < Page::kComponents; ++c) sum += Page::Storage::ToColor(e[c]);
    }
    benchmark::DoNotOptimize(sum);
    const double elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, elapsed / double(texels.size()));
  }
  return best;
}

template <class Page>
void BM_Sample(benchmark::State& state) {
  Page& page = randompages::RandomPage<Page, kSide>();
  const auto filter = TexturePageFilterType(state.range(0));
  TexturePageUVTransform transform;
  if (state.range(1)) {
    transform.RotationDegrees = 30.0f;
    transform.ScaleU = 2.0f;
    transform.OffsetV = 0.1f;
  }
  page.SetUVTransform(transform);
  const IMeshvaneTexturePage& host = page;  // through the table, as callers reach it
  const auto& coordinates = Coordinates();

  double nanoseconds = 0.0;
  for (auto _ : state) {
    float sum = 0.0f;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& tc : coordinates) {
      const MeshvaneColorRGBA<float> c = host.Sample(filter, tc, true);
      sum += c.r + c.g + c.b + c.a;
    }
    nanoseconds += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(sum);
  }
  const double ours = nanoseconds / (double(state.iterations()) * double(coordinates.size()));
  const double baseline = BaselineNanosecondsPerSample(page);
  state.counters["samples/s"] = 1e9 / ours;
  state.counters["baseline/s"] = 1e9 / baseline;
  state.counters["ratio"] = ours / baseline;
  page.SetUVTransform(TexturePageUVTransform());
}

}  // namespace

// Arguments: filter (0 nearest, 1 bilinear, 2 bicubic), UV transform (0 off, 1 on).
BENCHMARK_TEMPLATE(BM_Sample, TexturePageUInt8RGBA)
    ->ArgNames({"filter", "transform"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Sample, TexturePageFloat32RGBA)
    ->ArgNames({"filter", "transform"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

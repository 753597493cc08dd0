// Resize of a 4096 x 4096 UInt8 RGBA page and a Float32 RGBA page, down to 2048 x 2048 and up to
// 8192 x 8192: output megapixels per second of Resize and of the resampling library called
// directly on the same pixels in the same run, and "ratio", Resize's time over the direct call's.
// Also ConvertComponentType of a 2048 x 2048 Float32 RGBA page to UInt8 levels.
//
// Each benchmark runs five times and reports the median and the minimum.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "RandomPages.h"
#include "TimedRuns.h"
#include "material/TypedTexturePage.h"

#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include "material/StbImageResize.h"

using namespace Meshvane;

namespace {

constexpr uint32_t kSourceSide = 4096;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <class Page>
void BM_Resize(benchmark::State& state) {
  const Page& source = randompages::RandomPage<Page, kSourceSide>();
  const uint32_t side = uint32_t(state.range(0));
  const stbir_datatype type =
      std::is_same_v<typename Page::Storage, UInt8Storage> ? STBIR_TYPE_UINT8 : STBIR_TYPE_FLOAT;
  double ours = 0.0, direct = 0.0;
  for (auto _ : state) {
    Page page(TexturePageType::Color);
    page.CopyFrom(&source);
    auto start = std::chrono::steady_clock::now();
    if (!page.Resize(side, side)) state.SkipWithError("Resize failed");
    const double oursSeconds = Seconds(start);

    // Fresh memory, as Resize's new pixels are: its first touch is part of the call.
    std::unique_ptr<typename Page::Element[]> out(new typename Page::Element[uint64_t(side) * side]);
    start = std::chrono::steady_clock::now();
    stbir_resize(source.GetPixels(), kSourceSide, kSourceSide, 0, out.get(), int(side), int(side), 0, type, 4,
                 STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT,
                 STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_LINEAR, nullptr);
    const double directSeconds = Seconds(start);
    benchmark::DoNotOptimize(out.get());
    state.SetIterationTime(oursSeconds);
    ours += oursSeconds;
    direct += directSeconds;
  }
  const double megapixels = double(side) * side * 1e-6 * double(state.iterations());
  state.counters["MP/s"] = megapixels / ours;
  state.counters["direct_MP/s"] = megapixels / direct;
  state.counters["ratio"] = ours / direct;
}

void BM_ConvertComponentType(benchmark::State& state) {
  const uint32_t side = uint32_t(state.range(0));
  const auto& source = randompages::RandomPage<TexturePageFloat32RGBA, kSourceSide>();
  for (auto _ : state) {
    TexturePageFloat32RGBA page(TexturePageType::Color);
    page.Allocate(side, side);
    page.ResampleFrom(&source, 0, 0, side, side);  // the random source, reduced
    const auto start = std::chrono::steady_clock::now();
    page.ConvertComponentType(TexturePageComponentType::UInt8);
    state.SetIterationTime(Seconds(start));
  }
  state.counters["MP/s"] =
      benchmark::Counter(double(side) * side * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Resize, TexturePageUInt8RGBA)
    ->ArgName("side")
    ->Arg(2048)
    ->Arg(8192)
    ->Apply(timedruns::FiveTimedRuns);
BENCHMARK_TEMPLATE(BM_Resize, TexturePageFloat32RGBA)
    ->ArgName("side")
    ->Arg(2048)
    ->Arg(8192)
    ->Apply(timedruns::FiveTimedRuns);
BENCHMARK(BM_ConvertComponentType)->ArgName("side")->Arg(2048)->Apply(timedruns::FiveTimedRuns);

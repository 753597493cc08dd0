// The page filters on 2048 x 2048 pages, on one thread and on all of them: GaussianBlur of size 10
// on a UInt8 RGBA and a Float32 RGBA page, and DilateTexturePage of a UInt8 RGBA page whose pixels
// with a value are round islands covering 40% of it (60% to fill, as around the charts of a bake).
//
// Each benchmark runs five times and reports the median and the minimum; "MP/s" counts the page's
// pixels.
#include <benchmark/benchmark.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "RandomPages.h"
#include "TimedRuns.h"
#include "material/Dilation.h"
#include "material/TypedTexturePage.h"

using namespace Meshvane;

namespace {

constexpr uint32_t kSide = 2048;

// Discs of 8 to 120 pixels' radius until 40% of the page carries a value.
const std::vector<bool>& IslandMask() {
  static const std::vector<bool> mask = [] {
    std::vector<bool> m(uint64_t(kSide) * kSide, false);
    std::mt19937 random(60);
    std::uniform_int_distribution<int> centre(0, kSide - 1), radius(8, 120);
    uint64_t covered = 0;
    while (covered < m.size() * 2 / 5) {
      const int cx = centre(random), cy = centre(random), r = radius(random);
      for (int y = std::max(0, cy - r); y <= std::min<int>(kSide - 1, cy + r); ++y)
        for (int x = std::max(0, cx - r); x <= std::min<int>(kSide - 1, cx + r); ++x) {
          if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r) continue;
          const uint64_t i = uint64_t(y) * kSide + x;
          covered += !m[i];
          m[i] = true;
        }
    }
    return m;
  }();
  return mask;
}

int Threads(const benchmark::State& state) {
  return state.range(0) ? int(state.range(0)) : tbb::info::default_concurrency();
}

// Times filter on a fresh copy of the page, in an arena of the benchmark's thread count.
template <class Page, class Filter>
void TimeFilter(benchmark::State& state, Filter&& filter) {
  const Page& source = randompages::RandomPage<Page, kSide>();
  tbb::task_arena arena(Threads(state));
  for (auto _ : state) {
    Page page(TexturePageType::Color);
    page.CopyFrom(&source);
    const auto start = std::chrono::steady_clock::now();
    arena.execute([&] { filter(page); });
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["threads"] = Threads(state);
  state.counters["MP/s"] =
      benchmark::Counter(double(kSide) * kSide * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

template <class Page>
void BM_GaussianBlur(benchmark::State& state) {
  TimeFilter<Page>(state, [](Page& page) { page.GaussianBlur(10); });
}

void BM_DilateTexturePage(benchmark::State& state) {
  const std::vector<bool>& mask = IslandMask();
  TimeFilter<TexturePageUInt8RGBA>(state, [&](TexturePageUInt8RGBA& page) { DilateTexturePage(page, mask); });
}

}  // namespace

// Argument: threads (0: all).
BENCHMARK_TEMPLATE(BM_GaussianBlur, TexturePageUInt8RGBA)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Apply(timedruns::FiveTimedRuns);
BENCHMARK_TEMPLATE(BM_GaussianBlur, TexturePageFloat32RGBA)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Apply(timedruns::FiveTimedRuns);
BENCHMARK(BM_DilateTexturePage)->ArgName("threads")->Arg(1)->Arg(0)->Apply(timedruns::FiveTimedRuns);

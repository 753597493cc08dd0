// The texture-space rasterizer over a UV layout of 1M triangles (a 1000 x 500 grid of quads with
// jittered inner corners, some 17 pixels a triangle) on a 4096 x 4096 page, on one thread: covered
// pixels per second, next to a baseline measured in the same run that tests every pixel of each
// triangle's bounding box with the same fixed-point edge functions and fill rule and calls the same
// callback. "ratio" is the rasterizer's time over the baseline's. The same for a layout of 10000
// larger triangles (a 100 x 50 grid, some 1700 pixels a triangle).
//
// Five runs; the median and the minimum are reported.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "TimedRuns.h"
#include "material/RasterizeTriangle.h"

using namespace Meshvane;

namespace {

constexpr uint32_t kSide = 4096;

using Triangle = std::array<MeshvaneVector2<float>, 3>;

// Two triangles per cell of a columns x rows grid over the page.
std::vector<Triangle> MakeLayout(int columns, int rows) {
  std::mt19937 random(1000000);
  std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
  const float cellX = float(kSide) / columns, cellY = float(kSide) / rows;
  std::vector<MeshvaneVector2<float>> corners((columns + 1) * (rows + 1));
  for (int j = 0; j <= rows; ++j)
    for (int i = 0; i <= columns; ++i) {
      const bool inner = i > 0 && i < columns && j > 0 && j < rows;
      corners[j * (columns + 1) + i] = MeshvaneVector2<float>((i + (inner ? jitter(random) : 0.0f)) * cellX,
                                                              (j + (inner ? jitter(random) : 0.0f)) * cellY);
    }
  std::vector<Triangle> t;
  t.reserve(2 * columns * rows);
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < columns; ++i) {
      const auto& a = corners[j * (columns + 1) + i];
      const auto& b = corners[j * (columns + 1) + i + 1];
      const auto& c = corners[(j + 1) * (columns + 1) + i];
      const auto& d = corners[(j + 1) * (columns + 1) + i + 1];
      t.push_back({a, b, d});
      t.push_back({a, d, c});
    }
  return t;
}

// Every pixel of the bounding box tested from scratch: the same 28.4 edge functions, fill rule and
// barycentric interpolation as the rasterizer, without blocks or stepping.
bool RasterizeEveryPixel(const Triangle& v, const RasterizeTrianglePixelCallback& callback, void* userData) {
  const float s = (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[1].y - v[0].y) * (v[2].x - v[0].x);
  const int order[3] = {s < 0.0f ? 2 : 0, s < 0.0f ? 0 : 2, 1};
  RasterTriangle t;
  int64_t X[3], Y[3];
  for (int i = 0; i < 3; ++i) {
    t.P[i] = v[order[i]];
    t.A[i] = MeshvaneVector3<float>(order[i] == 0, order[i] == 1, order[i] == 2);
    X[i] = std::llround(16.0f * t.P[i].x);
    Y[i] = std::llround(16.0f * t.P[i].y);
  }
  if (!SetupTriangleAttributeGradients(t)) return false;
  int64_t dx[3], dy[3], c[3];
  for (int e = 0; e < 3; ++e) {
    const int a = e, b = (e + 1) % 3;
    dx[e] = X[a] - X[b];
    dy[e] = Y[a] - Y[b];
    c[e] = dy[e] * X[a] - dx[e] * Y[a] + (dy[e] < 0 || (dy[e] == 0 && dx[e] > 0));
  }
  const int64_t minX = std::max<int64_t>(0, (std::min({X[0], X[1], X[2]}) + 15) >> 4);
  const int64_t minY = std::max<int64_t>(0, (std::min({Y[0], Y[1], Y[2]}) + 15) >> 4);
  const int64_t maxX = std::min<int64_t>(kSide, (std::max({X[0], X[1], X[2]}) + 15) >> 4);
  const int64_t maxY = std::min<int64_t>(kSide, (std::max({Y[0], Y[1], Y[2]}) + 15) >> 4);
  for (int64_t y = minY; y < maxY; ++y)
    for (int64_t x = minX; x < maxX; ++x) {
      bool inside = true;
      for (int e = 0; e < 3; ++e) inside = inside && c[e] + dx[e] * 16 * y - dy[e] * 16 * x > 0;
      if (!inside) continue;
      const float fx = float(x) - t.P[0].x, fy = float(y) - t.P[0].y;
      const MeshvaneVector3<float> b(t.A[0].x + fx * t.Gx.x + fy * t.Gy.x + 0.5f * (t.Gx.x + t.Gy.x),
                                     t.A[0].y + fx * t.Gx.y + fy * t.Gy.y + 0.5f * (t.Gx.y + t.Gy.y),
                                     t.A[0].z + fx * t.Gx.z + fy * t.Gy.z + 0.5f * (t.Gx.z + t.Gy.z));
      if (!callback(userData, uint32_t(x), uint32_t(y), b, t.Gx, t.Gy, 1.0f)) return false;
    }
  return true;
}

void BM_RasterizeLayout(benchmark::State& state) {
  const std::vector<Triangle> layout = MakeLayout(int(state.range(0)), int(state.range(0)) / 2);
  uint64_t pixels = 0;
  float sum = 0.0f;
  const RasterizeTrianglePixelCallback count = [&](void*, uint32_t, uint32_t, const MeshvaneVector3<float>& b,
                                                   const MeshvaneVector3<float>&, const MeshvaneVector3<float>&,
                                                   float) {
    ++pixels;
    sum += b.x;
    return true;
  };
  double ours = 0.0, baseline = 0.0;
  uint64_t covered = 0, baselineCovered = 0;
  for (auto _ : state) {
    pixels = 0;
    auto start = std::chrono::steady_clock::now();
    for (const Triangle& t : layout) RasterizeTriangle({kSide, kSide}, t.data(), count, nullptr);
    const double oursSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    covered = pixels;

    pixels = 0;
    start = std::chrono::steady_clock::now();
    for (const Triangle& t : layout) RasterizeEveryPixel(t, count, nullptr);
    baseline += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    baselineCovered = pixels;
    state.SetIterationTime(oursSeconds);
    ours += oursSeconds;
  }
  benchmark::DoNotOptimize(sum);
  if (covered != baselineCovered || covered != uint64_t(kSide) * kSide) state.SkipWithError("coverage differs");
  const double runs = double(state.iterations());
  state.counters["Mpixels/s"] = double(covered) * runs * 1e-6 / ours;
  state.counters["baseline_Mpixels/s"] = double(covered) * runs * 1e-6 / baseline;
  state.counters["ratio"] = ours / baseline;
}

}  // namespace

// Argument: columns of the grid (rows: half as many).
BENCHMARK(BM_RasterizeLayout)->ArgName("columns")->Arg(1000)->Arg(100)->Apply(timedruns::FiveTimedRuns);

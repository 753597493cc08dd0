#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "ChartSurfaces.h"
#include "uv/charts/ChartSimplifier.h"
#include "uv/charts/MeshChart.h"

using namespace Meshvane;
using chartsurface::ChartInput;
using chartsurface::Point;

namespace {

void FillBumpyGrid(ChartInput& input, uint32_t columns, uint32_t rows) {
  chartsurface::FillGrid(input, columns, rows, [](uint32_t i, uint32_t j) {
    return Point{i * 0.1, j * 0.1, 0.05 * std::sin(i * 0.9 + 0.3) * std::cos(j * 0.7)};
  });
}

// A star around vertex 0: rim vertices alternately at radius 1 and 0.3, so that the centre
// collapsed onto any rim vertex folds some of the fan over.
void FillStar(ChartInput& input, uint32_t rimCount) {
  std::vector<Point> rim;
  for (uint32_t k = 0; k < rimCount; ++k) {
    const double r = k % 2 ? 0.3 : 1.0, a = 2.0 * M_PI * k / rimCount;
    rim.push_back({r * std::cos(a), r * std::sin(a), 0.0});
  }
  chartsurface::FillFan(input, {0.0, 0.0, 0.0}, rim, true);
}

}  // namespace

TEST(ChartSimplifier, ChartsUpToEightyFiveVerticesKeepLevelMinusOne) {
  for (const uint32_t side : {4u, 7u, 9u}) {  // 20, 56 and 90 vertices
    ChartInput input;
    FillBumpyGrid(input, side == 9 ? 9 : side, side == 9 ? 8 : side);
    auto chart = chartsurface::ReadyChart(input);
    for (ChartVertex& v : chart->vertices) v.tag = 1234;
    ASSERT_EQ(chart->AssignVertexLevels(), S_OK);
    EXPECT_TRUE(chart->isLevelled);
    const size_t removed = std::count_if(chart->vertices.begin(), chart->vertices.end(), [](const ChartVertex& v) { return v.tag != -1; });
    EXPECT_EQ(removed, chart->vertices.size() > 85 ? chart->vertices.size() - 85 : 0u) << chart->vertices.size();
  }
  // A chart without faces is left alone.
  ChartInput input;
  FillBumpyGrid(input, 3, 3);
  ASSERT_EQ(input.Build(), S_OK);
  auto empty = input.ChartOfFaces({});
  empty->vertices[0].tag = 7;
  ASSERT_EQ(empty->AssignVertexLevels(), S_OK);
  EXPECT_FALSE(empty->isLevelled);
  EXPECT_EQ(empty->vertices[0].tag, 7);
}

TEST(ChartSimplifier, HundredVerticesEndWithEightyFiveSurvivorsAndFifteenLevels) {
  ChartInput input;
  FillBumpyGrid(input, 9, 9);
  auto chart = chartsurface::ReadyChart(input);
  ASSERT_EQ(chart->vertices.size(), 100u);
  ASSERT_EQ(chart->AssignVertexLevels(), S_OK);
  std::map<int32_t, int> levels;
  for (const ChartVertex& v : chart->vertices) ++levels[v.tag];
  EXPECT_EQ(levels[-1], 85);
  for (int32_t level = 1; level <= 15; ++level) EXPECT_EQ(levels[level], 1) << level;
  EXPECT_EQ(levels.size(), 16u);

  // A simplifier used again (its heap still holding the edges not tried) starts afresh.
  ChartSimplifier simplifier;
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(simplifier.Initialise(*chart), S_OK);
    ASSERT_EQ(simplifier.Simplify(), S_OK);
    for (size_t v = 0; v < chart->vertices.size(); ++v) EXPECT_EQ(simplifier.vertices[v].level, chart->vertices[v].tag);
  }
}

// Interior edges between two boundary vertices would pinch the chart: on a strip, where every
// vertex is on the boundary, only boundary edges collapse.
TEST(ChartSimplifier, InteriorEdgeBetweenBoundaryVerticesNeverCollapses) {
  ChartInput input;
  FillBumpyGrid(input, 59, 1);
  auto chart = chartsurface::ReadyChart(input);
  ChartSimplifier simplifier;
  simplifier.recordHistory = true;
  ASSERT_EQ(simplifier.Initialise(*chart), S_OK);
  ASSERT_EQ(simplifier.Simplify(), S_OK);
  size_t collapses = 0;
  for (const SimplifierEvent& event : simplifier.history) {
    if (event.kind != SimplifierEvent::Collapse) continue;
    ++collapses;
    EXPECT_TRUE(simplifier.edges[event.edge].isBoundary) << "edge " << event.edge;
  }
  EXPECT_EQ(collapses, 120u - 85u);
}

// In the first phase a collapse that folds a face over goes back into the heap at 100 times its
// cost; when nothing else can go, the second phase makes it anyway.
TEST(ChartSimplifier, FoldingCollapseIsRetriedAtHundredfoldCostThenAllowed) {
  ChartInput input;
  FillStar(input, 85);  // 86 vertices: one collapse to make
  auto chart = chartsurface::ReadyChart(input);
  ChartSimplifier simplifier;
  simplifier.recordHistory = true;
  ASSERT_EQ(simplifier.Initialise(*chart), S_OK);
  ASSERT_EQ(simplifier.Simplify(), S_OK);
  ASSERT_FALSE(simplifier.history.empty());

  std::map<uint32_t, double> lastKey;
  size_t retries = 0;
  for (size_t i = 0; i + 1 < simplifier.history.size(); ++i) {
    const SimplifierEvent& event = simplifier.history[i];
    ASSERT_EQ(event.kind, SimplifierEvent::OrientationRetry);
    EXPECT_EQ(event.phase, 1);
    EXPECT_EQ(event.removed, 0u);  // the centre onto a rim vertex
    const auto it = lastKey.find(event.edge);
    if (it != lastKey.end()) {
      EXPECT_EQ(event.key, it->second * 100.0);
    }
    lastKey[event.edge] = event.key;
    ++retries;
  }
  EXPECT_GE(retries, 85u);
  const SimplifierEvent& last = simplifier.history.back();
  EXPECT_EQ(last.kind, SimplifierEvent::Collapse);
  EXPECT_EQ(last.phase, 2);
  EXPECT_EQ(last.removed, 0u);
  // The collapse made does fold a face: some fan face with the centre moved onto the kept rim
  // vertex turns clockwise.
  const auto& p = input.base.normalizedPositions;
  bool folds = false;
  for (uint32_t k = 1; k <= 85; ++k) {
    const uint32_t a = k, b = k % 85 + 1;
    if (a == last.kept || b == last.kept) continue;
    const auto u = p[a] - p[last.kept], v = p[b] - p[last.kept];
    folds |= u.x * v.y - u.y * v.x < 0.0f;
  }
  EXPECT_TRUE(folds) << last.kept;
  EXPECT_EQ(simplifier.vertices[0].level, 1);
}

TEST(ChartSimplifier, ReportsProgressAndStopsOnANegativeResult) {
  ChartInput input;
  FillBumpyGrid(input, 11, 11);
  auto chart = chartsurface::ReadyChart(input);
  int calls = 0;
  input.progress.SetCallback([&](float) { return ++calls > 3 ? HRESULT(-7) : S_OK; }, 0.01f);
  input.progress.SetStages(1, 0);
  input.progress.BeginSubStage(chart->edges.size() + 2 * chart->vertices.size(), 1.0f, 0.0f);
  EXPECT_EQ(chart->AssignVertexLevels(), HRESULT(-7));
}

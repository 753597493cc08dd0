#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numeric>
#include <set>
#include <vector>

#include "../../../examples/GeneratedMeshes.h"
#include "ChartTestMeshes.h"
#include "TestMeshes.h"
#include "uv/charts/MeshChart.h"

using namespace Meshvane;
using charttest::ChartInput;
using charttest::CountBoundaryLoops;

namespace {

// An open cylinder of `segments` x `rings` quads, the seam closed through shared vertices.
void FillCylinder(ChartInput& input, uint32_t segments, uint32_t rings) {
  for (uint32_t j = 0; j <= rings; ++j) {
    for (uint32_t i = 0; i < segments; ++i) {
      const double angle = 2 * 3.14159265358979323846 * i / segments;
      input.positions.insert(input.positions.end(), {float(std::cos(angle)), float(std::sin(angle)), 0.3f * j});
    }
  }
  for (uint32_t j = 0; j < rings; ++j) {
    for (uint32_t i = 0; i < segments; ++i) {
      const uint32_t a = j * segments + i, b = j * segments + (i + 1) % segments, c = b + segments, d = a + segments;
      input.indices.insert(input.indices.end(), {a, b, c, a, c, d});
    }
  }
}

// A flat grid of columns x rows unit quads (vertex (i, j) at index j * (columns + 1) + i) without
// the listed cells.
void FillGridWithHoles(ChartInput& input, uint32_t columns, uint32_t rows, const std::set<std::pair<uint32_t, uint32_t>>& holes) {
  for (uint32_t j = 0; j <= rows; ++j) {
    for (uint32_t i = 0; i <= columns; ++i) input.positions.insert(input.positions.end(), {float(i), float(j), 0.0f});
  }
  const std::vector<uint32_t> all = meshtest::GridWedgeIndices(columns, rows);
  for (uint32_t j = 0; j < rows; ++j) {
    for (uint32_t i = 0; i < columns; ++i) {
      if (holes.count({i, j})) continue;
      const size_t quad = 6 * (size_t(j) * columns + i);
      input.indices.insert(input.indices.end(), all.begin() + quad, all.begin() + quad + 6);
    }
  }
}

std::unique_ptr<MeshChart> BuiltChart(ChartInput& input) {
  EXPECT_EQ(input.Build(), S_OK);
  HRESULT result = E_FAIL;
  auto chart = input.WholeMeshChart(result);
  EXPECT_EQ(result, S_OK);
  return chart;
}

// A chart's loop count as CutToSingleBoundary finds it, on a chart that must need no cut.
uint64_t LoopCountWithoutCut(MeshChart& chart) {
  uint64_t loops = 99;
  EXPECT_EQ(chart.CutToSingleBoundary(loops), S_OK);
  EXPECT_TRUE(chart.subCharts.empty());
  return loops;
}

constexpr HRESULT kCancelled = static_cast<HRESULT>(0x80041234u);

}  // namespace

TEST(ChartComponents, SeparateTrianglesBecomeOneChartEachInOrderOfTheirLowestVertex) {
  ChartInput input;
  input.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 0, 0, 6, 0, 0, 5, 1, 0};
  input.indices = {3, 4, 5, 0, 1, 2};
  auto chart = BuiltChart(input);
  bool divided = false;
  ASSERT_EQ(chart->SplitIntoComponents(divided), S_OK);
  ASSERT_TRUE(divided);
  ASSERT_EQ(chart->subCharts.size(), 2u);
  for (uint32_t s = 0; s < 2; ++s) {
    const MeshChart& sub = *chart->subCharts[s];
    EXPECT_EQ(sub.vertices.size(), 3u);
    ASSERT_EQ(sub.faces.size(), 1u);
    EXPECT_EQ(sub.faces[0].originalFace, 1u - s);
    EXPECT_EQ(sub.faces[0].parentFace, 1u - s);
    EXPECT_EQ(sub.parent, chart.get());
    EXPECT_EQ(sub.edges.size(), 3u);
    EXPECT_FLOAT_EQ(sub.surfaceArea, input.base.faceAreas[1 - s]);
    EXPECT_EQ(sub.referenceStretchSum, sub.surfaceArea);
  }
  EXPECT_EQ(chart->subCharts[0]->vertices[0].sourceVertex, 0u);
  EXPECT_EQ(chart->subCharts[1]->vertices[0].sourceVertex, 3u);
}

TEST(ChartComponents, UnusedVertexIsLeftOutAndAConnectedChartIsNotDivided) {
  ChartInput input;
  input.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 9, 9, 9};
  input.indices = {0, 1, 2, 0, 2, 3};
  auto chart = BuiltChart(input);
  ASSERT_EQ(chart->vertices.size(), 5u);
  bool divided = false;
  ASSERT_EQ(chart->SplitIntoComponents(divided), S_OK);
  ASSERT_TRUE(divided);
  ASSERT_EQ(chart->subCharts.size(), 1u);
  EXPECT_EQ(chart->subCharts[0]->vertices.size(), 4u);
  EXPECT_EQ(chart->subCharts[0]->faces.size(), 2u);

  MeshChart& connected = *chart->subCharts[0];
  ASSERT_EQ(connected.SplitIntoComponents(divided), S_OK);
  EXPECT_FALSE(divided);
  EXPECT_TRUE(connected.subCharts.empty());
  EXPECT_EQ(LoopCountWithoutCut(connected), 1u);
}

TEST(ChartComponents, OpenCylinderIsCutOnceIntoADisk) {
  ChartInput input;
  FillCylinder(input, 12, 4);
  auto chart = BuiltChart(input);
  uint64_t loops = 0;
  ASSERT_EQ(chart->CutToSingleBoundary(loops), S_OK);
  EXPECT_EQ(loops, 1u);
  ASSERT_EQ(chart->subCharts.size(), 1u);
  MeshChart& cut = *chart->subCharts[0];
  // The shortest path runs straight along the cylinder: 5 vertices doubled.
  EXPECT_EQ(cut.vertices.size(), 12u * 5u + 5u);
  EXPECT_EQ(cut.faces.size(), 96u);
  EXPECT_TRUE(chart->faces.empty());
  EXPECT_EQ(cut.parent, chart.get());
  EXPECT_EQ(CountBoundaryLoops(cut), 1u);
  for (uint32_t m = 0; m < 5; ++m) {
    const ChartVertex& copy = cut.vertices[60 + m];
    EXPECT_EQ(copy.originalVertex, cut.vertices[copy.sourceVertex].originalVertex);
    EXPECT_EQ(input.base.GetInputPosition(copy.originalVertex).z, 0.3f * m);
  }
  EXPECT_FLOAT_EQ(cut.surfaceArea, input.base.totalSurfaceArea);
  EXPECT_EQ(LoopCountWithoutCut(cut), 1u);
  bool divided = true;
  ASSERT_EQ(cut.SplitIntoComponents(divided), S_OK);
  EXPECT_FALSE(divided);
}

TEST(ChartComponents, ClosedSphereHasNoLoopToCut) {
  ChartInput input;
  input.SetMesh(meshtest::MakeSphere(2));
  auto chart = BuiltChart(input);
  EXPECT_EQ(LoopCountWithoutCut(*chart), 0u);
}

TEST(ChartComponents, ThreeLoopsCutTheShortestPairFirstLowerLoopWinningTies) {
  // Outer boundary (loop 1, holds vertex 0) at distance 2 from both holes; the holes (loops 2 and
  // 3 by their lowest vertex) are 1 apart, found at the same distance from either side.
  ChartInput input;
  FillGridWithHoles(input, 12, 5, {{4, 2}, {6, 2}});
  auto chart = BuiltChart(input);
  uint64_t loops = 0;
  ASSERT_EQ(chart->CutToSingleBoundary(loops), S_OK);
  EXPECT_EQ(loops, 2u);
  ASSERT_EQ(chart->subCharts.size(), 1u);
  MeshChart& cut = *chart->subCharts[0];
  const uint32_t n = input.VertexCount();
  ASSERT_EQ(cut.vertices.size(), n + 2u);
  // The kept path starts on the hole of loop 2 (x = 5) and ends on loop 3 (x = 6).
  EXPECT_EQ(input.base.GetInputPosition(cut.vertices[n].originalVertex).x, 5.0f);
  EXPECT_EQ(input.base.GetInputPosition(cut.vertices[n + 1].originalVertex).x, 6.0f);
  EXPECT_EQ(CountBoundaryLoops(cut), 2u);

  // The next processing cuts again, down to one loop.
  ASSERT_EQ(cut.CutToSingleBoundary(loops), S_OK);
  EXPECT_EQ(loops, 1u);
  ASSERT_EQ(cut.subCharts.size(), 1u);
  EXPECT_EQ(CountBoundaryLoops(*cut.subCharts[0]), 1u);
  EXPECT_EQ(LoopCountWithoutCut(*cut.subCharts[0]), 1u);
}

TEST(ChartComponents, LoopsJoinedByOneEdgeAreCutAlongThatEdge) {
  ChartInput input;
  FillGridWithHoles(input, 3, 3, {{1, 1}});
  auto chart = BuiltChart(input);
  uint64_t loops = 0;
  ASSERT_EQ(chart->CutToSingleBoundary(loops), S_OK);
  EXPECT_EQ(loops, 1u);
  ASSERT_EQ(chart->subCharts.size(), 1u);
  const MeshChart& cut = *chart->subCharts[0];
  ASSERT_EQ(cut.vertices.size(), input.VertexCount() + 2u);
  // One end on the outer boundary, the other on the hole, one unit apart.
  const auto p = input.base.GetInputPosition(cut.vertices[16].originalVertex);
  const auto q = input.base.GetInputPosition(cut.vertices[17].originalVertex);
  EXPECT_EQ(std::fabs(p.x - q.x) + std::fabs(p.y - q.y), 1.0f);
  EXPECT_EQ(CountBoundaryLoops(cut), 1u);
}

TEST(ChartComponents, RepeatedCutsOfAScanSurfaceEndInOneDisk) {
  MeshvaneMesh scan;
  generated::FillScanSurface(&scan, 48);
  ChartInput input;
  input.SetMesh(scan);
  std::unique_ptr<MeshChart> chart = BuiltChart(input);
  bool divided = true;
  ASSERT_EQ(chart->SplitIntoComponents(divided), S_OK);
  ASSERT_FALSE(divided);
  const uint32_t initialLoops = CountBoundaryLoops(*chart);
  ASSERT_GE(initialLoops, 6u);

  uint32_t cuts = 0;
  for (;;) {
    uint64_t loops = 0;
    ASSERT_EQ(chart->CutToSingleBoundary(loops), S_OK);
    if (chart->subCharts.empty()) {
      ASSERT_EQ(loops, 1u);
      break;
    }
    ASSERT_EQ(loops, initialLoops - cuts - 1);
    std::unique_ptr<MeshChart> next = std::move(chart->subCharts[0]);
    next->parent = nullptr;
    chart = std::move(next);
    ++cuts;
    ASSERT_EQ(CountBoundaryLoops(*chart), initialLoops - cuts);
  }
  EXPECT_EQ(cuts, initialLoops - 1);
  EXPECT_EQ(CountBoundaryLoops(*chart), 1u);
  std::vector<uint32_t> all(input.FaceCount());
  std::iota(all.begin(), all.end(), 0u);
  EXPECT_EQ(charttest::OriginalFaces(*chart), all);
  ASSERT_EQ(chart->SplitIntoComponents(divided), S_OK);
  EXPECT_FALSE(divided);
}

TEST(ChartComponents, CutIfSingleComponentCases) {
  struct Case {
    bool wasSplit, allowCut, cylinder;
    bool ready;
    HRESULT result;
    size_t subCharts;
  };
  // The callback answers 2, so its answer is told apart from S_OK and from the previous result 3.
  const Case cases[] = {
      {false, false, true, true, 3, 0},   // no cut asked: the previous result
      {false, true, false, true, S_OK, 0},  // one loop: ready
      {false, true, true, false, 2, 1},   // cut made: the callback's answer
      {true, true, true, false, 2, 0},    // split before: the callback's answer
      {true, false, false, false, 2, 0},
  };
  for (const Case& c : cases) {
    ChartInput input;
    if (c.cylinder) {
      FillCylinder(input, 8, 2);
    } else {
      FillGridWithHoles(input, 2, 2, {});
    }
    auto chart = BuiltChart(input);
    input.progress.SetCallback([](float) { return HRESULT(2); }, 0.0f);
    uint64_t loops = 0;
    bool ready = !c.ready;
    EXPECT_EQ(chart->CutIfSingleComponent(c.allowCut, loops, ready, 3, c.wasSplit), c.result);
    EXPECT_EQ(ready, c.ready);
    EXPECT_EQ(chart->subCharts.size(), c.subCharts);
  }
}

TEST(ChartComponents, CancelledSearchesEndWithTheCallbacksCode) {
  // Three separate triangles: the component search reports once per vertex.
  for (const int failAt : {1, 5}) {
    ChartInput input;
    for (int t = 0; t < 3; ++t) input.positions.insert(input.positions.end(), {5.0f * t, 0, 0, 5.0f * t + 1, 0, 0, 5.0f * t, 1, 0});
    input.indices = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    auto chart = BuiltChart(input);
    int calls = 0;
    input.progress.SetCallback([&](float) { return ++calls >= failAt ? kCancelled : S_OK; }, 0.0f);
    bool divided = false;
    EXPECT_EQ(chart->SplitIntoComponents(divided), kCancelled);
    // The components finished before the cancel stay with the chart, which frees them.
    EXPECT_EQ(chart->subCharts.size(), failAt == 1 ? 0u : 1u);
  }
  // The loop labelling reports once per loop vertex.
  ChartInput input;
  FillCylinder(input, 8, 2);
  auto chart = BuiltChart(input);
  int calls = 0;
  input.progress.SetCallback([&](float) { return ++calls >= 10 ? kCancelled : S_OK; }, 0.0f);
  uint64_t loops = 0;
  EXPECT_EQ(chart->CutToSingleBoundary(loops), kCancelled);
  EXPECT_TRUE(chart->subCharts.empty());
  EXPECT_EQ(chart->faces.size(), 32u);
}

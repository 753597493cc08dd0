// The chart workers' two steps on single charts: preparation (components, a cut to one loop in
// preparation mode, then vertex levels and the initial-chart mark) and processing (components, a
// cut, then a single face or a planar chart flattened at once, anything else flattened or split).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "ChartFlatteningFixtures.h"
#include "ChartSurfaces.h"
#include "ChartTestMeshes.h"

using namespace Meshvane;
using charttest::ChartInput;

namespace {

// Builds two unit squares in the plane z = 0, one over x = 0..1 and one over x = 3..4, each made
// of two triangles. The squares have four vertices of their own and share no index, so the chart
// has two components.
void FillTwoSquares(ChartInput& input) {
  input.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 3, 0, 0, 4, 0, 0, 4, 1, 0, 3, 1, 0};
  input.indices = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
}

// Distance between two chart vertices in the (u, v) plane. The first operand of each difference is
// widened to double, so the subtraction adds no float rounding to the comparison with an edge
// length.
double PlanarLength(const MeshChart& chart, uint32_t a, uint32_t b) {
  return std::hypot(double(chart.vertices[a].u) - chart.vertices[b].u, double(chart.vertices[a].v) - chart.vertices[b].v);
}

}  // namespace

// Runs PrepareChart once per row and checks which one of three outcomes it has: sub-charts, the
// initial-chart mark, or neither. Division into pieces happens in both modes, whereas the cut of a
// tube and the levelling of a disk need preparation mode.
TEST(ChartProcessing, PreparationDividesCutsAndMarksInitialCharts) {
  struct Case {
    const char* name;
    std::function<void(ChartInput&)> fill;
    bool preparationMode;
    // The tube row expects 1, not 2: cutting from one loop to the other opens the tube but leaves
    // it in one piece.
    size_t subCharts;   // made by the step
    bool initialChart;  // levelled and retained
  };
  const auto tube = [](ChartInput& in) { chartsurface::FillTube(in, 12, 4, 1.0, 2.0); };
  const auto sheet = [](ChartInput& in) { flattentest::FillFlatGrid(in, 4, 3); };
  const Case cases[] = {
      {"two pieces, preparation", FillTwoSquares, true, 2, false},
      {"two pieces, partition set-up", FillTwoSquares, false, 2, false},
      {"a tube has two loops, preparation cuts it", tube, true, 1, false},
      {"a tube is left as it is without preparation", tube, false, 0, false},
      {"a disk is levelled and kept", sheet, true, 0, true},
      {"a disk without preparation is only looked at", sheet, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChartInput input;
    c.fill(input);
    auto chart = flattentest::BuildChart(input);
    ASSERT_NE(chart, nullptr);
    ASSERT_EQ(chart->PrepareChart(c.preparationMode), S_OK);
    EXPECT_EQ(chart->subCharts.size(), c.subCharts);
    EXPECT_EQ(chart->isRetained, c.initialChart);
    EXPECT_EQ(bool(chart->isLevelled), c.initialChart);
    // The mark belongs to the chart that was prepared as a whole; sub-charts come out unmarked.
    // For rows without sub-charts the loop has nothing to check.
    for (const auto& sub : chart->subCharts) EXPECT_FALSE(sub->isRetained);
  }
}

// Both squares lie in one plane, so a planarity test made first could flatten them together. Two
// sub-charts and an unparameterised parent show that the division comes first and ends the step.
TEST(ChartProcessing, ComponentsAndLoopsAreDividedBeforeAnyFlattening) {
  for (const bool tube : {false, true}) {
    ChartInput input;
    if (tube) {
      chartsurface::FillTube(input, 12, 4, 1.0, 2.0);
    } else {
      FillTwoSquares(input);
    }
    auto chart = flattentest::BuildChart(input);
    ASSERT_NE(chart, nullptr);
    ASSERT_EQ(chart->ProcessChart(), S_OK);
    EXPECT_EQ(chart->subCharts.size(), tube ? 1u : 2u);
    EXPECT_FALSE(chart->isParameterised);
    if (tube) {
      EXPECT_EQ(charttest::CountBoundaryLoops(*chart->subCharts[0]), 1u);
    }
  }
}

TEST(ChartProcessing, ASingleFaceIsFlattenedAtOnceAndAPointChartLiesAtTheOrigin) {
  {
    ChartInput input;
    // The triangle is tilted out of the coordinate planes, so merely dropping one coordinate would
    // not preserve its edge lengths.
    input.positions = {0, 0, 0, 2, 0, 1, 0.5f, 3, 0};
    input.indices = {0, 1, 2};
    auto chart = flattentest::BuildChart(input);
    ASSERT_NE(chart, nullptr);
    ASSERT_EQ(chart->ProcessChart(), S_OK);
    EXPECT_TRUE(chart->subCharts.empty());
    EXPECT_TRUE(chart->isParameterised);
    // No landmarks were selected, so the face was laid flat without the embedding that larger
    // charts go through.
    EXPECT_TRUE(chart->landmarks.empty());
    for (const ChartEdge& edge : chart->edges) {
      EXPECT_NEAR(PlanarLength(*chart, edge.vertexA, edge.vertexB), edge.length, 1e-4 * edge.length);
    }
    // Matching edge lengths would also accept a mirrored triangle, so orientation is checked
    // separately.
    EXPECT_EQ(flattentest::CountFoldedFaces(*chart), 0u);
  }
  {
    // Every vertex at one point: nothing to measure and nothing to split.
    ChartInput input;
    flattentest::FillFlatGrid(input, 3, 3);
    // Only the positions collapse, to (7, 7, 7); the grid's connectivity stays. The chart
    // therefore still has many faces and cannot take the single-face path.
    for (float& p : input.positions) p = 7.0f;
    auto chart = flattentest::BuildChart(input);
    ASSERT_NE(chart, nullptr);
    ASSERT_EQ(chart->ProcessChart(), S_OK);
    EXPECT_TRUE(chart->subCharts.empty());
    EXPECT_TRUE(chart->isParameterised);
    for (const ChartVertex& v : chart->vertices) {
      EXPECT_EQ(v.u, 0.0f);
      EXPECT_EQ(v.v, 0.0f);
    }
    EXPECT_EQ(chart->parameterArea, 0.0f);
    EXPECT_EQ(chart->stretchSum, 0.0f);
  }
}

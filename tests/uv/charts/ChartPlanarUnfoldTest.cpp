#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ChartFlatteningFixtures.h"

using namespace Meshvane;
using namespace flattentest;

TEST(ChartPlanarUnfold, FlatSquareIsProjectedWithTheRightAngleAtTheOrigin) {
  ChartInput input;
  FillGrid(input, 1, 1, [](uint32_t i, uint32_t j) { return Vec3(2.0f * float(i), 0.0f, 3.0f * float(j)); });
  auto chart = BuildChart(input);
  ASSERT_TRUE(chart);
  bool handled = false;
  ASSERT_EQ(chart->FlattenIfPlanar(handled), S_OK);
  EXPECT_TRUE(handled);
  EXPECT_TRUE(chart->isParameterised);
  EXPECT_EQ(chart->stretchSum, chart->surfaceArea);
  // Face 0 is (0, 1, 3): its right angle is at vertex 1.
  EXPECT_EQ(chart->vertices[1].u, 0.0f);
  EXPECT_EQ(chart->vertices[1].v, 0.0f);
  EXPECT_LT(LargestEdgeLengthError(*chart), 1e-6);
  EXPECT_EQ(CountFoldedFaces(*chart), 0u);
}

TEST(ChartPlanarUnfold, DegenerateChartsAndBentCharts) {
  // Every face without area: all at the origin, handled, no stretch.
  ChartInput line;
  FillGrid(line, 3, 1, [](uint32_t i, uint32_t) { return Vec3(float(i), 0.0f, 0.0f); });
  auto chart = BuildChart(line);
  ASSERT_TRUE(chart);
  for (auto& vertex : chart->vertices) vertex.u = vertex.v = 5.0f;
  bool handled = false;
  ASSERT_EQ(chart->FlattenIfPlanar(handled), S_OK);
  EXPECT_TRUE(handled);
  EXPECT_EQ(chart->stretchSum, 0.0f);
  for (const auto& vertex : chart->vertices) EXPECT_EQ(vertex.u + vertex.v, 0.0f);

  // One corner raised a little: that face's normal differs by more than the tolerance.
  ChartInput bent;
  FillGrid(bent, 3, 3, [](uint32_t i, uint32_t j) { return Vec3(float(i), float(j), i == 3 && j == 3 ? 0.01f : 0.0f); });
  chart = BuildChart(bent);
  ASSERT_TRUE(chart);
  for (auto& vertex : chart->vertices) vertex.u = vertex.v = 5.0f;
  ASSERT_EQ(chart->FlattenIfPlanar(handled), S_OK);
  EXPECT_FALSE(handled);
  EXPECT_FALSE(chart->isParameterised);
  EXPECT_EQ(chart->vertices[0].u, 5.0f);
}

TEST(ChartPlanarUnfold, OpenCylinderUnfoldsIntoARectangle) {
  ChartInput input;
  const uint32_t segments = 16, rings = 5;
  FillCylinderStrip(input, segments, rings, 1.5f);
  auto chart = BuildChart(input);
  ASSERT_TRUE(chart);
  bool handled = false;
  ASSERT_EQ(chart->FlattenByUnfolding(2, 2, handled), S_OK);
  EXPECT_TRUE(handled);
  EXPECT_TRUE(chart->isParameterised);
  EXPECT_EQ(chart->stretchSum, chart->referenceStretchSum);
  EXPECT_LT(LargestEdgeLengthError(*chart), 1e-4);
  EXPECT_EQ(CountFoldedFaces(*chart), 0u);
  // Straight sides: the bottom corners are as far apart as the bottom edges are long together,
  // and the diagonal is that of the rectangle.
  const auto distance = [&](uint32_t a, uint32_t b) {
    return std::hypot(double(chart->vertices[a].u) - chart->vertices[b].u, double(chart->vertices[a].v) - chart->vertices[b].v);
  };
  const double width = segments * (chart->GetPosition(1) - chart->GetPosition(0)).Length();
  const double height = (chart->GetPosition((segments + 1) * rings) - chart->GetPosition(0)).Length();
  EXPECT_NEAR(distance(0, segments), width, 1e-4 * width);
  EXPECT_NEAR(distance(0, (segments + 1) * rings + segments), std::hypot(width, height), 1e-4 * width);
}

TEST(ChartPlanarUnfold, FanOfMoreThanAFullTurnOverlapsAndIsRejected) {
  ChartInput input;
  FillFan(input, 8, 0.8f);  // corner angles at the centre add up to about 700 degrees
  auto chart = BuildChart(input);
  ASSERT_TRUE(chart);
  bool handled = true;
  ASSERT_EQ(chart->FlattenByUnfolding(2, 2, handled), S_OK);
  EXPECT_FALSE(handled);
  // Each unfolded face kept its shape; the layout crosses itself.
  bool crossing = false;
  ASSERT_EQ(chart->HasCrossingEdges(crossing), S_OK);
  EXPECT_TRUE(crossing);

  // The same fan flat (exactly a full turn) unfolds.
  ChartInput flat;
  FillFan(flat, 8, 0.0f);
  chart = BuildChart(flat);
  ASSERT_TRUE(chart);
  ASSERT_EQ(chart->FlattenByUnfolding(2, 2, handled), S_OK);
  EXPECT_TRUE(handled);
  ASSERT_EQ(chart->HasCrossingEdges(crossing), S_OK);
  EXPECT_FALSE(crossing);
}

TEST(ChartPlanarUnfold, UnfoldingIsNotTriedForHigherDimensions) {
  struct Case {
    bool merged;
    uint64_t eigenpairs, dimension;
    bool tried;
  };
  const Case cases[] = {{true, 3, 2, false}, {true, 2, 2, true}, {false, 3, 2, true}, {false, 2, 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.merged << " " << c.eigenpairs << " " << c.dimension);
    ChartInput input;
    FillFlatGrid(input, 2, 2);
    auto chart = BuildChart(input);
    ASSERT_TRUE(chart);
    chart->isMerged = c.merged;
    for (auto& vertex : chart->vertices) vertex.u = vertex.v = 5.0f;
    bool handled = !c.tried;
    ASSERT_EQ(chart->FlattenByUnfolding(c.eigenpairs, c.dimension, handled), S_OK);
    EXPECT_EQ(handled, c.tried);
    EXPECT_EQ(chart->vertices[0].u == 5.0f, !c.tried);
  }
}

TEST(ChartPlanarUnfold, CrossingEdgesIgnoreFacesWithoutAreaAndTouchingEnds) {
  ChartInput input;
  FillFlatGrid(input, 3, 3);
  auto chart = BuildChart(input);
  ASSERT_TRUE(chart);
  for (auto& vertex : chart->vertices) {
    vertex.u = chart->GetPosition(vertex.index).x;
    vertex.v = chart->GetPosition(vertex.index).y;
  }
  bool crossing = true;
  ASSERT_EQ(chart->HasCrossingEdges(crossing), S_OK);
  EXPECT_FALSE(crossing);
  // An interior vertex pushed over its neighbour: its edges cross others.
  chart->vertices[5].u = chart->vertices[7].u + 0.5f * (chart->vertices[7].u - chart->vertices[5].u);
  ASSERT_EQ(chart->HasCrossingEdges(crossing), S_OK);
  EXPECT_TRUE(crossing);

  // Two separate faces laid across each other: they cross, unless one has no surface area.
  for (const float lift : {1.0f, 0.0f}) {
    ChartInput pair;
    pair.positions = {0, 0, 0, 4, 0, 0, 0, 4, 0, 10, 0, 0, 12, 0, 0, 11, 0, lift};
    pair.indices = {0, 1, 2, 3, 4, 5};
    chart = BuildChart(pair);
    ASSERT_TRUE(chart);
    const float uv[6][2] = {{0, 0}, {4, 0}, {0, 4}, {1, -1}, {3, -1}, {2, 3}};
    for (uint32_t v = 0; v < 6; ++v) {
      chart->vertices[v].u = uv[v][0];
      chart->vertices[v].v = uv[v][1];
    }
    ASSERT_EQ(chart->HasCrossingEdges(crossing), S_OK);
    EXPECT_EQ(crossing, lift != 0.0f);
  }
}

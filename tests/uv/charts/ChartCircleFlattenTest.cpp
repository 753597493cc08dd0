/*
 * Checks the flattening that places a chart's boundary on a circle by arc length, puts inner
 * vertices at the mean of their neighbours and scales the result to the chart's surface area. Each
 * test builds a chart, runs FlattenBarycentric and reads u and v back from the vertices. A chart
 * that cannot be flattened is reported through the bool argument while the call still returns
 * S_OK, so both are checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ChartFlatteningFixtures.h"

using namespace Meshvane;
using namespace flattentest;

TEST(ChartCircleFlatten, SingleTriangleOnTheCircleByArcLength) {
  ChartInput input;
  input.positions = {0, 0, 0, 4, 0, 0, 0, 3, 0};  // sides 4, 5 and 3: perimeter 12
  input.indices = {0, 1, 2};
  auto chart = BuildChart(input);
  ASSERT_TRUE(chart);
  // Starts at the opposite of the expected result, so a call that never writes it is noticed.
  bool failed = true;
  ASSERT_EQ(chart->FlattenBarycentric(failed), S_OK);
  EXPECT_FALSE(failed);
  EXPECT_TRUE(chart->isParameterised);
  // After the area scaling the corners share one radius; vertex 0 leaves towards vertex 1.
  const double radius = std::hypot(chart->vertices[0].u, chart->vertices[0].v);
  // Vertex 1 comes after a side of 4, at 4/12 of the circle or 120 degrees; vertex 2 after 4 + 5,
  // at 270 degrees.
  const double expectedAngle[3] = {0.0, 2 * kPi * 4 / 12, 2 * kPi * 9 / 12};
  for (uint32_t v = 0; v < 3; ++v) {
    const double angle = std::atan2(double(chart->vertices[v].v), double(chart->vertices[v].u));
    // atan2 returns -90 degrees for vertex 2 where 270 is expected; remainder removes the full
    // turn between them.
    EXPECT_NEAR(std::remainder(angle - expectedAngle[v], 2 * kPi), 0.0, 1e-6) << v;
    EXPECT_NEAR(std::hypot(chart->vertices[v].u, chart->vertices[v].v), radius, 1e-5 * radius);
  }
  EXPECT_EQ(chart->vertices[0].v, 0.0f);  // the first boundary vertex at angle 0
  EXPECT_GT(chart->vertices[0].u, 0.0f);
  EXPECT_NEAR(chart->ParameterArea(), chart->surfaceArea, 1e-4 * chart->surfaceArea);
}

TEST(ChartCircleFlatten, CentreOfASquareFanIsTheMeanOfItsCirclePoints) {
  ChartInput input;
  // A square around its centre (vertex 4), four faces, the corners at unequal distances.
  input.positions = {0, 0, 0, 3, 0, 0, 3, 2, 0, 0, 2, 0, 1, 1, 0};
  input.indices = {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4};
  auto chart = BuildChart(input);
  ASSERT_TRUE(chart);
  bool failed = true;
  ASSERT_EQ(chart->FlattenBarycentric(failed), S_OK);
  ASSERT_FALSE(failed);
  double u = 0, v = 0;
  // Equal weights of 1/4 apply although the corners lie sqrt(2) or sqrt(5) from the centre vertex,
  // so weighting by distance would fail here.
  for (uint32_t c = 0; c < 4; ++c) {
    EXPECT_TRUE(chart->vertices[c].isBoundary);
    u += chart->vertices[c].u / 4.0;
    v += chart->vertices[c].v / 4.0;
  }
  EXPECT_NEAR(chart->vertices[4].u, u, 1e-5);
  EXPECT_NEAR(chart->vertices[4].v, v, 1e-5);
  EXPECT_EQ(chart->vertices[0].v, 0.0f);
}

TEST(ChartCircleFlatten, DiscChartsOfThousandsOfFacesHaveNoFoldedFace) {
  ChartInput hemisphere, patch;
  FillHemisphere(hemisphere, 72, 31);
  FillTorusPatch(patch, 96, 10, 20, 50, 30);
  for (ChartInput* input : {&hemisphere, &patch}) {
    auto chart = BuildChart(*input);
    ASSERT_TRUE(chart);
    ASSERT_GT(chart->faces.size(), 2000u);
    bool failed = true;
    ASSERT_EQ(chart->FlattenBarycentric(failed), S_OK);
    EXPECT_FALSE(failed);
    EXPECT_EQ(CountFoldedFaces(*chart), 0u);
    EXPECT_NEAR(chart->ParameterArea(), chart->surfaceArea, 1e-3 * chart->surfaceArea);
  }
}

TEST(ChartCircleFlatten, NoBoundaryOrNoPerimeterIsAFailureThatWritesNothing) {
  ChartInput closed, point;
  closed.SetMesh(meshtest::MakeSphere(1));
  // Three corners at one place: a boundary of length 0 would put every vertex at angle 0 / 0.
  point.positions = {1, 2, 3, 1, 2, 3, 1, 2, 3, 0, 0, 0, 5, 0, 0, 0, 5, 0};
  point.indices = {0, 1, 2, 3, 4, 5};
  for (ChartInput* input : {&closed, &point}) {
    auto chart = BuildChart(*input);
    ASSERT_TRUE(chart);
    if (input == &point) {
      // Keep only the collapsed face.
      chart->faces.resize(1);
      // The face list has changed, so the topology is built again; usable being true shows that
      // the failure below comes from the flattening itself.
      bool usable = false;
      ASSERT_EQ(chart->BuildTopology(usable), S_OK);
      ASSERT_TRUE(usable);
    }
    // A marker value, set after the topology is rebuilt, reveals any write to u or v.
    for (auto& vertex : chart->vertices) vertex.u = vertex.v = 7.0f;
    bool failed = false;
    ASSERT_EQ(chart->FlattenBarycentric(failed), S_OK);
    EXPECT_TRUE(failed);
    EXPECT_FALSE(chart->isParameterised);
    for (const auto& vertex : chart->vertices) {
      EXPECT_EQ(vertex.u, 7.0f);
      EXPECT_EQ(vertex.v, 7.0f);
    }
  }
}

/*
 * Builds small charts through ChartInput and checks how MeshChart derives sub-charts, owns them
 * and measures edges. Each chart test fills positions and indices, calls Build, and only then asks
 * for the chart of all faces, which keeps pointers into the input; the input therefore has to
 * outlive the chart. The last test needs no mesh and covers two helpers that work on plain index
 * lists.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ChartTestMeshes.h"
#include "uv/charts/MeshChart.h"

using namespace Meshvane;
using charttest::ChartInput;

TEST(MeshChart, CreateSubChartRenumbersVerticesAndFaces) {
  // Eight points on a line (the positions play no part here); face 1 of the parent is (3, 5, 7).
  ChartInput input;
  for (int v = 0; v < 8; ++v) input.positions.insert(input.positions.end(), {float(v), float(v % 3), 0});
  input.indices = {0, 1, 2, 3, 5, 7};
  ASSERT_EQ(input.Build(), S_OK);
  auto parent = input.ChartOfAllFaces();
  parent->isLevelled = true;
  parent->meshDiagonal = 12.5f;
  parent->needsVertexSplit = true;
  parent->vertices[7].isBoundary = true;
  parent->vertices[7].tag = 4;
  parent->vertices[5].tag = -1;

  // The order of vertexList sets the new numbering: parent vertices 7, 3 and 5 become 0, 1 and 2.
  // Parent face (3, 5, 7) must therefore read (1, 2, 0) in the sub-chart, with its corner order,
  // and so its winding, kept.
  const std::vector<uint32_t> vertexList = {7, 3, 5}, faceList = {1};
  std::unique_ptr<MeshChart> sub = parent->CreateSubChart(vertexList, faceList, true);
  ASSERT_NE(sub, nullptr);
  ASSERT_EQ(sub->vertices.size(), 3u);
  const uint32_t sources[3] = {7, 3, 5};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sub->vertices[i].index, i);
    EXPECT_EQ(sub->vertices[i].sourceVertex, sources[i]);
    EXPECT_EQ(sub->vertices[i].originalVertex, sources[i]);
  }
  EXPECT_TRUE(sub->vertices[0].isBoundary);
  EXPECT_EQ(sub->vertices[0].tag, 4);
  EXPECT_EQ(sub->vertices[2].tag, -1);
  ASSERT_EQ(sub->faces.size(), 1u);
  EXPECT_EQ(sub->faces[0].index, 0u);
  EXPECT_EQ(sub->faces[0].parentFace, 1u);
  EXPECT_EQ(sub->faces[0].originalFace, 1u);
  EXPECT_EQ(sub->faces[0].vertex[0], 1u);
  EXPECT_EQ(sub->faces[0].vertex[1], 2u);
  EXPECT_EQ(sub->faces[0].vertex[2], 0u);
  EXPECT_EQ(sub->parent, parent.get());
  EXPECT_EQ(sub->base, &input.base);
  EXPECT_EQ(sub->progress, &input.progress);
  // isLevelled and needsVertexSplit follow the parent, while isMerged follows the third argument:
  // true here, false for the second sub-chart below.
  EXPECT_TRUE(sub->isLevelled && sub->isMerged && sub->needsVertexSplit);
  EXPECT_EQ(sub->meshDiagonal, 12.5f);

  // A second sub-chart of the same parent is numbered afresh.
  const std::vector<uint32_t> secondVertices = {2, 1, 0}, secondFaces = {0};
  // Listing the vertices backwards turns face (0, 1, 2) into (2, 1, 0), which numbering left over
  // from the first call would not give.
  sub = parent->CreateSubChart(secondVertices, secondFaces, false);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->faces[0].vertex[0], 2u);
  EXPECT_EQ(sub->faces[0].vertex[1], 1u);
  EXPECT_EQ(sub->faces[0].vertex[2], 0u);
  EXPECT_FALSE(sub->isMerged);
}

TEST(MeshChart, DeletingAChartDeletesItsSubCharts) {
  ChartInput input;
  input.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  input.indices = {0, 1, 2};
  ASSERT_EQ(input.Build(), S_OK);
  auto chart = input.ChartOfAllFaces();
  const std::vector<uint32_t> vertices = {0, 1, 2}, faces = {0};
  chart->subCharts.push_back(chart->CreateSubChart(vertices, faces, false));
  chart->subCharts[0]->subCharts.push_back(chart->subCharts[0]->CreateSubChart(vertices, faces, false));
  // Three nested charts now hold the same triangle, yet the sum has to equal its area once, not
  // three times.
  EXPECT_FLOAT_EQ(chart->SurfaceAreaSum(), input.base.totalSurfaceArea);
  chart->DeleteSubCharts();
  EXPECT_TRUE(chart->subCharts.empty());
  chart->subCharts.push_back(chart->CreateSubChart(vertices, faces, false));
  chart.reset();  // the sanitizer build reports any chart left behind
}

TEST(MeshChart, EdgeLengthsComeFromNormalisedPositions) {
  ChartInput input;
  input.positions = {0, 0, 0, 4, 0, 0, 0, 3, 0};
  input.indices = {0, 1, 2};
  ASSERT_EQ(input.Build(), S_OK);
  auto chart = input.ChartOfAllFaces();
  bool usable = false;
  ASSERT_EQ(chart->BuildTopology(usable), S_OK);
  ASSERT_TRUE(usable);
  chart->ComputeEdgeLengths();
  // Scale 500 / 4: edges 4, 5 and 3 become 500, 625 and 375.
  EXPECT_FLOAT_EQ(chart->edges[0].length, 500.0f);
  // The edges follow the face's corners: 0-1 is the side of 4, 1-2 the hypotenuse of 5, and 2-0
  // the side of 3.
  EXPECT_FLOAT_EQ(chart->edges[1].length, 625.0f);
  EXPECT_FLOAT_EQ(chart->edges[2].length, 375.0f);
}

TEST(MeshChart, AddUniqueIndexAndMoveToFront2) {
  std::vector<uint32_t> list = {4, 8};
  // The result is true for a value already in the list as well, so it does not tell whether the
  // list grew.
  EXPECT_TRUE(AddUniqueIndex(list, 8));
  EXPECT_EQ(list, (std::vector<uint32_t>{4, 8}));
  EXPECT_TRUE(AddUniqueIndex(list, 1));
  EXPECT_EQ(list, (std::vector<uint32_t>{4, 8, 1}));

  // a..e as 10..14.
  struct Case {
    uint64_t i, j;
    std::vector<uint32_t> expected;
  };
  // Position i goes to slot 0 and j to slot 1, and the displaced values fill the gaps: for (4, 2),
  // 14 and 12 come first, 10 lands in slot 4 and 11 in slot 2. When i and j are already the first
  // two slots, in either order, nothing moves.
  const Case cases[] = {
      {1, 0, {10, 11, 12, 13, 14}},
      {0, 1, {10, 11, 12, 13, 14}},
      {4, 2, {14, 12, 11, 13, 10}},
      {2, 4, {12, 14, 10, 13, 11}},
      {3, 0, {13, 10, 12, 11, 14}},
      {1, 3, {11, 13, 12, 10, 14}},
      {0, 3, {10, 13, 12, 11, 14}},
      {3, 1, {13, 11, 12, 10, 14}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> values = {10, 11, 12, 13, 14};
    MoveToFront2(values, c.i, c.j);
    EXPECT_EQ(values, c.expected) << c.i << ", " << c.j;
  }
  std::vector<uint32_t> two = {10, 11};
  MoveToFront2(two, 1, 0);
  EXPECT_EQ(two, (std::vector<uint32_t>{10, 11}));
}

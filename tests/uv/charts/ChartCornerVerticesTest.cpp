/*
 * Checks how face corners are merged into chart vertices: by the face adjacency, not by equal
 * positions or mesh indices alone. Each test fills a small mesh, supplies or omits an adjacency,
 * calls Build and then takes the whole mesh as one chart, whose vertex counts and shared vertices
 * show what was joined. Contradictory adjacency must be refused, and faces around an edge used
 * three times must come loose. Build has to come before WholeMeshChart, and the adjacency has to
 * be set before Build.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "ChartTestMeshes.h"
#include "TestMeshes.h"
#include "uv/charts/ChartCornerVertices.h"
#include "uv/charts/MeshChart.h"

using namespace Meshvane;
using charttest::ChartInput;

namespace {

// Marks a face side without a neighbour. In the adjacency tables below, entry 3 * f + k names the
// face across the side of face f from corner k to the next corner.
constexpr uint32_t N = kChartNone;

std::set<uint32_t> FaceVertices(const MeshChart& chart, uint32_t face) {
  const uint32_t* v = chart.faces[face].vertex;
  return {v[0], v[1], v[2]};
}

// A result of 2 means the faces are joined along a side, 0 that they are fully apart.
size_t SharedVertices(const MeshChart& chart, uint32_t f, uint32_t g) {
  const std::set<uint32_t> a = FaceVertices(chart, f), b = FaceVertices(chart, g);
  return std::count_if(a.begin(), a.end(), [&](uint32_t v) { return b.count(v) > 0; });
}

// Two triangles of a unit square whose diagonal is split: vertices 3 and 4 sit where 0 and 2 are.
void FillSplitSquare(ChartInput& input) {
  input.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0};
  input.indices = {0, 1, 2, 3, 4, 5};
}

}  // namespace

TEST(ChartCornerVertices, AdjacencyJoinsCornersThatShareOnlyAPosition) {
  ChartInput joined;
  FillSplitSquare(joined);
  joined.adjacency = charttest::AdjacencyFromPositions(joined.positions, joined.indices);
  ASSERT_EQ(joined.adjacency, (std::vector<uint32_t>{N, N, 1, 0, N, N}));
  ASSERT_EQ(joined.Build(), S_OK);
  HRESULT result = E_FAIL;
  auto chart = joined.WholeMeshChart(result);
  ASSERT_EQ(result, S_OK);
  // Six corners, of which two pairs merge across the diagonal: 6 - 2 = 4.
  ASSERT_EQ(chart->vertices.size(), 4u);
  EXPECT_EQ(SharedVertices(*chart, 0, 1), 2u);
  // Each vertex stands for the mesh vertex of its first corner.
  EXPECT_EQ(chart->vertices[chart->faces[1].vertex[0]].originalVertex, 0u);
  // This corner uses mesh vertex 4, but face 0 comes first and reached the same chart vertex
  // through mesh vertex 2.
  EXPECT_EQ(chart->vertices[chart->faces[1].vertex[1]].originalVertex, 2u);
  EXPECT_EQ(chart->vertices[chart->faces[1].vertex[2]].originalVertex, 5u);
  bool divided = true;
  ASSERT_EQ(chart->SplitIntoComponents(divided), S_OK);
  EXPECT_FALSE(divided);

  // The same positions without an adjacency: coinciding points alone join nothing, so the square
  // falls into two components.
  ChartInput apart;
  FillSplitSquare(apart);
  ASSERT_EQ(apart.Build(), S_OK);
  chart = apart.WholeMeshChart(result);
  ASSERT_EQ(result, S_OK);
  EXPECT_EQ(chart->vertices.size(), 6u);
  EXPECT_EQ(SharedVertices(*chart, 0, 1), 0u);
  // Without a caller adjacency the chart's own one becomes the adjacency copy.
  EXPECT_EQ(apart.base.adjacencyCopy, std::vector<uint32_t>(6, N));
  ASSERT_EQ(chart->SplitIntoComponents(divided), S_OK);
  EXPECT_TRUE(divided);
  EXPECT_EQ(chart->subCharts.size(), 2u);
}

TEST(ChartCornerVertices, SeamedCubeClosesIntoEightVertices) {
  ChartInput input;
  input.SetMesh(meshtest::MakeSeamedCube());
  ASSERT_EQ(input.VertexCount(), 24u);
  input.adjacency = charttest::AdjacencyFromPositions(input.positions, input.indices);
  // Every side has a neighbour, so the surface is closed and no chart vertex may lie on a
  // boundary.
  ASSERT_EQ(std::count(input.adjacency.begin(), input.adjacency.end(), N), 0);
  ASSERT_EQ(input.Build(), S_OK);
  HRESULT result = E_FAIL;
  auto chart = input.WholeMeshChart(result);
  ASSERT_EQ(result, S_OK);
  EXPECT_EQ(chart->vertices.size(), 8u);
  // The cube's 12 edges plus one diagonal on each of its 6 sides.
  EXPECT_EQ(chart->edges.size(), 18u);
  for (const ChartVertex& vertex : chart->vertices) {
    EXPECT_FALSE(vertex.isBoundary);
    // The eight corners of the cube, each once.
    const MeshvaneVector3<float> p = input.base.GetInputPosition(vertex.originalVertex);
    EXPECT_TRUE((p.x == 0 || p.x == 1) && (p.y == 0 || p.y == 1) && (p.z == 0 || p.z == 1));
  }
  EXPECT_EQ(chart->meshDiagonal, input.base.diagonal);
  EXPECT_EQ(chart->surfaceArea, input.base.totalSurfaceArea);
  EXPECT_EQ(chart->referenceStretchSum, input.base.totalSurfaceArea);
}

TEST(ChartCornerVertices, InconsistentAdjacencyIsInvalidData) {
  ChartInput input;
  input.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  input.indices = {0, 1, 2, 0, 2, 3};
  const std::vector<uint32_t> broken[] = {
      {N, N, 1, N, N, N},  // face 0 names face 1, face 1 does not name face 0
      {N, N, 2, 0, N, N},  // a face that does not exist
  };
  for (const std::vector<uint32_t>& adjacency : broken) {
    input.adjacency = adjacency;
    // Build accepts the broken adjacency; the error appears only when the chart is made, which
    // then comes back empty but not null.
    ASSERT_EQ(input.Build(), S_OK);
    HRESULT result = S_OK;
    auto chart = input.WholeMeshChart(result);
    EXPECT_EQ(result, E_INVALID_DATA);
    EXPECT_TRUE(chart->vertices.empty() && chart->faces.empty() && chart->edges.empty());
  }
  std::vector<uint32_t> ids(6);
  uint64_t count = 0;
  EXPECT_EQ(AssignCornerVertices(broken[0], ids, 2, count), E_INVALID_DATA);
}

TEST(ChartCornerVertices, EdgeWithThreeFacesCutsExactlyThoseFacesLoose) {
  // Faces A, B and C all hold the edge s0-s1 (vertices 0, 1); D and E join B to C around s0 and
  // s1, so the adjacency puts all three into one fan at each end of the edge.
  ChartInput input;
  input.positions = {0, 0, 0, 1, 0, 0, 0.5f, -1, 0, 0.5f, 1, 0.5f, 0.5f, 1, -0.5f};
  input.indices = {0, 1, 2, 1, 0, 3, 0, 1, 4, 0, 4, 3, 1, 3, 4};
  input.adjacency = {1, N, N, 0, 3, 4, N, 4, 3, 2, 4, 1, 1, 3, 2};
  ASSERT_EQ(input.Build(), S_OK);

  std::vector<uint32_t> ids(15);
  // Worked on as a copy, because the separation changes the adjacency in place and the input must
  // keep its original links for the chart made below.
  std::vector<uint32_t> adjacency = input.adjacency;
  uint64_t count = 0;
  ASSERT_EQ(AssignCornerVertices(adjacency, ids, 5, count), S_OK);
  EXPECT_EQ(count, 5u);
  bool changed = false;
  ASSERT_EQ(SeparateNonManifoldEdges(adjacency, ids, 5, count, changed), S_OK);
  EXPECT_TRUE(changed);
  // Three loosened faces have nine corners, and 5 + 9 = 14.
  EXPECT_EQ(count, 14u);
  // Only entries 10 and 13 keep a link: the side between vertices 3 and 4, where D and E meet.
  // Their links to B and C are gone as well.
  EXPECT_EQ(adjacency, (std::vector<uint32_t>{N, N, N, N, N, N, N, N, N, N, 4, N, N, 3, N}));

  HRESULT result = E_FAIL;
  auto chart = input.WholeMeshChart(result);
  ASSERT_EQ(result, S_OK);
  // Nine separate corners for A, B and C, plus the four vertices D and E hold together. That is
  // one less than the count above, since mesh vertex 2 belonged to A alone and its former id is
  // left without a corner.
  EXPECT_EQ(chart->vertices.size(), 13u);
  for (uint32_t f = 0; f < 3; ++f) {
    for (uint32_t g = 0; g < 5; ++g) {
      if (g != f) {
        EXPECT_EQ(SharedVertices(*chart, f, g), 0u) << f << ", " << g;
      }
    }
  }
  EXPECT_EQ(SharedVertices(*chart, 3, 4), 2u);
  // Making the chart must reach the same separated adjacency as the two direct calls and leave it
  // in the base's copy.
  EXPECT_EQ(input.base.adjacencyCopy, adjacency);
}

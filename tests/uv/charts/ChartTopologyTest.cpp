/*
 * Checks the edges, vertex rings and boundary flags that BuildTopology gives a chart against a
 * second build made here from plain half-edge maps. The charts come from short index lists, from a
 * sub-chart and from random parts of a sphere and a torus; usable ones go to
 * ExpectTopologyMatchesHalfEdges or are compared with literal values. CountFans predicts whether a
 * chart is usable without a vertex split and how many vertices it has after one. A chart is made
 * with the address of its ChartInput's base data, so the input is declared first and outlives it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../../../examples/GeneratedMeshes.h"
#include "ChartTestMeshes.h"
#include "TestMeshes.h"
#include "core/Random.h"
#include "uv/charts/MeshChart.h"

using namespace Meshvane;
using charttest::ChartInput;

namespace {

// Makes a chart of all faces of an index list over vertexCount vertices (positions on a line).
std::unique_ptr<MeshChart> IndexChart(ChartInput& input, uint32_t vertexCount, const std::vector<uint32_t>& indices) {
  input.positions.clear();
  // The expected results depend on the indices alone; the formula just gives distinct points, as x
  // is the vertex number. Vertex 4 lands at (4, 16 % 7, 4 % 3) = (4, 2, 1).
  for (uint32_t v = 0; v < vertexCount; ++v) input.positions.insert(input.positions.end(), {float(v), float(v * v % 7), float(v % 3)});
  input.indices = indices;
  // EXPECT rather than ASSERT, as gtest's fatal assertions return without a value and so need a
  // void function.
  EXPECT_EQ(input.Build(), S_OK);
  return input.ChartOfAllFaces();
}

// The topology of a chart checked against a half-edge build of its faces written here: edge
// numbering and records, vertex face lists, boundary flags and ring order.
void ExpectTopologyMatchesHalfEdges(const MeshChart& chart) {
  // A fatal failure in here leaves this helper only; the calling test runs on. The map holds one
  // face per directed edge and a second face would overwrite the first, so the helper is for
  // charts that BuildTopology reported usable.
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> halfEdge;  // (a, b) -> face running a -> b
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> edgeIndex;  // (min, max) -> first appearance
  for (uint32_t f = 0; f < chart.faces.size(); ++f) {
    for (int j = 0; j < 3; ++j) {
      const uint32_t a = chart.faces[f].vertex[j], b = chart.faces[f].vertex[(j + 1) % 3];
      halfEdge[{a, b}] = f;
      const auto key = std::minmax(a, b);
      if (!edgeIndex.count(key)) {
        // The size is read before operator[] adds the key, so numbers start at 0. Faces (0, 1, 2)
        // and (0, 2, 3) give 0-1, 1-2 and 2-0 the numbers 0, 1 and 2; the second face finds 0-2
        // again as 2 and adds 2-3 as 3 and 3-0 as 4.
        const uint32_t next = uint32_t(edgeIndex.size());
        edgeIndex[key] = next;
      }
      ASSERT_EQ(chart.faces[f].edge[j], edgeIndex[key]) << "face " << f << " edge " << j;
    }
  }
  ASSERT_EQ(chart.edges.size(), edgeIndex.size());
  for (const ChartEdge& edge : chart.edges) {
    // An edge record runs in the direction of face0, so the same pair reversed must belong to
    // face1 or to no face.
    ASSERT_EQ(halfEdge.at({edge.vertexA, edge.vertexB}), edge.face0);
    const bool twin = halfEdge.count({edge.vertexB, edge.vertexA}) > 0;
    ASSERT_EQ(edge.isBoundary, !twin);
    ASSERT_EQ(edge.face1 == kChartNone, !twin);
    if (twin) {
      ASSERT_EQ(halfEdge.at({edge.vertexB, edge.vertexA}), edge.face1);
    }
    const uint32_t* corners = chart.faces[edge.face0].vertex;
    ASSERT_TRUE(std::count(corners, corners + 3, edge.opposite0) == 1 && edge.opposite0 != edge.vertexA &&
                edge.opposite0 != edge.vertexB);
    ASSERT_TRUE(edge.isRealEdge);
  }
  for (uint32_t x = 0; x < chart.vertices.size(); ++x) {
    const ChartVertex& vertex = chart.vertices[x];
    ASSERT_EQ(vertex.index, x);
    std::vector<uint32_t> expectedFaces;
    std::set<uint32_t> neighbours;
    bool boundary = false;
    for (uint32_t f = 0; f < chart.faces.size(); ++f) {
      const uint32_t* c = chart.faces[f].vertex;
      for (int j = 0; j < 3; ++j) {
        if (c[j] != x) continue;
        expectedFaces.push_back(f);
        neighbours.insert({c[(j + 1) % 3], c[(j + 2) % 3]});
        // Face (x, p, q) runs x -> p and q -> x. The vertex is on the boundary as soon as p -> x
        // or x -> q is absent from the map, as no second face joins there.
        boundary |= !halfEdge.count({c[(j + 1) % 3], x}) || !halfEdge.count({x, c[(j + 2) % 3]});
      }
    }
    ASSERT_EQ(vertex.faces, expectedFaces) << "vertex " << x;
    ASSERT_EQ(vertex.isBoundary, boundary) << "vertex " << x;
    // In one fan of n faces a closed ring has n edges at the vertex and an open one n + 1. A
    // vertex without faces has 0 of both and is not boundary.
    ASSERT_EQ(vertex.isBoundary, vertex.edges.size() != vertex.faces.size()) << "vertex " << x;
    ASSERT_EQ(vertex.ring.size(), neighbours.size()) << "vertex " << x;
    ASSERT_EQ(vertex.edges.size(), neighbours.size()) << "vertex " << x;
    ASSERT_EQ(std::set<uint32_t>(vertex.ring.begin(), vertex.ring.end()), neighbours) << "vertex " << x;
    const size_t n = vertex.ring.size();
    for (size_t k = 0; k < n; ++k) {
      const ChartEdge& edge = chart.edges[vertex.edges[k]];
      ASSERT_TRUE(std::minmax(edge.vertexA, edge.vertexB) == std::minmax(x, vertex.ring[k])) << "vertex " << x;
      // An open ring of n neighbours spans n - 1 faces, so its last entry has no face after it; a
      // closed ring wraps from the last entry to the first through % n.
      if (k + 1 == n && boundary) break;
      // The face x -> ring[k] -> ring[k + 1].
      const auto face = halfEdge.find({x, vertex.ring[k]});
      ASSERT_NE(face, halfEdge.end()) << "vertex " << x << " entry " << k;
      const uint32_t* c = chart.faces[face->second].vertex;
      ASSERT_EQ(std::count(c, c + 3, vertex.ring[(k + 1) % n]), 1) << "vertex " << x << " entry " << k;
    }
    if (boundary) {
      // An open ring starts on the outgoing edge without a twin and ends on the incoming edge
      // without a twin, which fixes both its start and its direction.
      ASSERT_TRUE(halfEdge.count({x, vertex.ring.front()}) && !halfEdge.count({vertex.ring.front(), x}));
      ASSERT_TRUE(halfEdge.count({vertex.ring.back(), x}) && !halfEdge.count({x, vertex.ring.back()}));
    }
  }
}

// The number of fans of faces at every vertex of a face list (faces joined through the edges at
// the vertex), from a half-edge map.
std::vector<uint32_t> CountFans(uint32_t vertexCount, const std::vector<std::array<uint32_t, 3>>& faces) {
  // Meant for lists in which a directed edge occurs once, since a second face on it would replace
  // the first.
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> halfEdge;
  for (uint32_t f = 0; f < faces.size(); ++f) {
    for (int j = 0; j < 3; ++j) halfEdge[{faces[f][j], faces[f][(j + 1) % 3]}] = f;
  }
  std::vector<uint32_t> fans(vertexCount, 0);
  std::vector<std::vector<uint32_t>> around(vertexCount);
  for (uint32_t f = 0; f < faces.size(); ++f) {
    for (int j = 0; j < 3; ++j) around[faces[f][j]].push_back(f);
  }
  for (uint32_t x = 0; x < vertexCount; ++x) {
    // Each pass takes one face that is left and floods across the edges at x until its fan is used
    // up, so the passes count the fans. For (0, 1, 2) and (0, 3, 4) vertex 0 gets 2 and the other
    // four get 1; a vertex without faces keeps 0.
    std::set<uint32_t> left(around[x].begin(), around[x].end());
    while (!left.empty()) {
      ++fans[x];
      std::vector<uint32_t> stack = {*left.begin()};
      left.erase(left.begin());
      while (!stack.empty()) {
        const auto& c = faces[stack.back()];
        stack.pop_back();
        for (int j = 0; j < 3; ++j) {
          if (c[j] != x) continue;
          // Neighbours across the two edges at x.
          for (const auto& key : {std::make_pair(c[(j + 1) % 3], x), std::make_pair(x, c[(j + 2) % 3])}) {
            const auto it = halfEdge.find(key);
            // erase returns 1 just for a face still left, so it both tests and marks a face as
            // reached, and a closed fan cannot loop for ever.
            if (it != halfEdge.end() && left.erase(it->second)) stack.push_back(it->second);
          }
        }
      }
    }
  }
  return fans;
}

// needsVertexSplit is set on the chart before the build; the fields after it are what the build
// must give. The three counts are 0 in unusable cases, where they are not compared.
struct TopologyCase {
  std::string name;
  uint32_t vertexCount;
  std::vector<uint32_t> indices;
  bool needsVertexSplit;
  bool usable;
  size_t edgeCount;         // when usable
  size_t vertexCountAfter;  // when usable
  size_t boundaryVertices;  // when usable
};

}  // namespace

TEST(ChartTopology, CasesOfSmallCharts) {
  const std::vector<uint32_t> tetrahedron = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
  // Two tetrahedra that share vertex 0 alone. Both fans there are closed, and the table expects
  // the chart to stay unusable even with the split. The bow tie's two fans are open and do get
  // separated: 5 vertices become 6, and the two triangles keep 3 edges each.
  std::vector<uint32_t> doubleCone = tetrahedron;
  for (uint32_t v : {0u, 5u, 4u, 0u, 4u, 6u, 0u, 6u, 5u, 4u, 5u, 6u}) doubleCone.push_back(v);
  const TopologyCase cases[] = {
      {"single triangle", 3, {0, 1, 2}, false, true, 3, 3, 3},
      {"tetrahedron", 4, tetrahedron, false, true, 6, 4, 0},
      {"three faces on one edge", 5, {0, 1, 2, 0, 2, 3, 2, 0, 4}, false, false, 0, 0, 0},
      {"two faces running an edge the same way", 4, {0, 1, 2, 0, 1, 3}, false, false, 0, 0, 0},
      {"bow tie", 5, {0, 1, 2, 0, 3, 4}, false, false, 0, 0, 0},
      {"bow tie with vertex split", 5, {0, 1, 2, 0, 3, 4}, true, true, 6, 6, 6},
      {"double cone", 7, doubleCone, false, false, 0, 0, 0},
      {"double cone with vertex split", 7, doubleCone, true, false, 0, 0, 0},
      {"unused vertex", 4, {0, 1, 2}, false, true, 3, 4, 3},
      {"repeated corner", 3, {0, 1, 2, 0, 1, 1}, false, false, 0, 0, 0},
      {"closed pair", 3, {0, 1, 2, 0, 2, 1}, false, true, 3, 3, 0},
  };
  for (const TopologyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ChartInput input;
    auto chart = IndexChart(input, c.vertexCount, c.indices);
    chart->needsVertexSplit = c.needsVertexSplit;
    // Starts as the opposite of the expected value, so a build that left it unwritten would fail.
    bool usable = !c.usable;
    ASSERT_EQ(chart->BuildTopology(usable), S_OK);
    // The build uses up the request, also when the chart turns out unusable.
    EXPECT_FALSE(chart->needsVertexSplit);
    ASSERT_EQ(usable, c.usable);
    if (!usable) continue;
    EXPECT_EQ(chart->edges.size(), c.edgeCount);
    EXPECT_EQ(chart->vertices.size(), c.vertexCountAfter);
    EXPECT_EQ(std::count_if(chart->vertices.begin(), chart->vertices.end(), [](const ChartVertex& v) { return v.isBoundary; }),
              long(c.boundaryVertices));
    ExpectTopologyMatchesHalfEdges(*chart);
  }
}

TEST(ChartTopology, RingsStartAcrossTheOutgoingBoundaryEdge) {
  ChartInput input;
  auto chart = IndexChart(input, 4, {0, 1, 2});
  bool usable = false;
  ASSERT_EQ(chart->BuildTopology(usable), S_OK);
  ASSERT_TRUE(usable);
  // In face (0, 1, 2) the boundary edge leaving vertex 0 is 0 -> 1, so its ring begins at 1 and
  // ends at 2, from where 2 -> 0 comes back. Vertex 1 starts at 2 by the same rule.
  EXPECT_EQ(chart->vertices[0].ring, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(chart->vertices[1].ring, (std::vector<uint32_t>{2, 0}));
  EXPECT_EQ(chart->vertices[2].ring, (std::vector<uint32_t>{0, 1}));
  EXPECT_TRUE(chart->vertices[3].ring.empty() && chart->vertices[3].edges.empty());
  EXPECT_FALSE(chart->vertices[3].isBoundary);
  // Edges in order of first appearance, each in its face's direction.
  ASSERT_EQ(chart->edges.size(), 3u);
  EXPECT_EQ(chart->edges[1].vertexA, 1u);
  EXPECT_EQ(chart->edges[1].vertexB, 2u);
  EXPECT_EQ(chart->edges[1].opposite0, 0u);

  // A fan of four faces round vertex 0: the ring runs the way the faces wind.
  ChartInput fanInput;
  // The faces are listed out of order round the centre. Of the edges leaving 0 only 0 -> 1 has no
  // twin, so the ring starts at 1 and passes faces 1, 0, 3, 2, while the face list stays in
  // ascending order.
  auto fan = IndexChart(fanInput, 6, {0, 2, 3, 0, 1, 2, 0, 4, 5, 0, 3, 4});
  ASSERT_EQ(fan->BuildTopology(usable), S_OK);
  ASSERT_TRUE(usable);
  EXPECT_EQ(fan->vertices[0].ring, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(fan->vertices[0].faces, (std::vector<uint32_t>{0, 1, 2, 3}));
}

TEST(ChartTopology, VertexSplitGivesTheSecondFanACopy) {
  ChartInput input;
  input.positions = {0, 0, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0, -1, -1, 0};
  input.indices = {0, 1, 2, 0, 3, 4};
  ASSERT_EQ(input.Build(), S_OK);
  auto parent = input.ChartOfAllFaces();
  // The flag is set on the parent alone; the split expected below needs CreateSubChart to hand it
  // on.
  parent->needsVertexSplit = true;
  // A sub-chart numbered apart from its parent, so that its source vertices are not its own
  // indices: vertex 0 of the parent is sub-chart vertex 2.
  const std::vector<uint32_t> vertexList = {3, 4, 0, 1, 2}, faceList = {0, 1};
  // Parent vertices 0 .. 4 sit at sub-chart places 2, 3, 4, 0, 1, so face 0 becomes (2, 3, 4) and
  // face 1 becomes (2, 0, 1).
  std::unique_ptr<MeshChart> chart = parent->CreateSubChart(vertexList, faceList, false);
  bool usable = false;
  ASSERT_EQ(chart->BuildTopology(usable), S_OK);
  ASSERT_TRUE(usable);
  ASSERT_EQ(chart->vertices.size(), 6u);
  // The fan of face 0 keeps vertex 2. The corner of the other fan moves to a copy appended at the
  // end, so the first five vertices keep their numbers.
  EXPECT_EQ(chart->faces[0].vertex[0], 2u);
  EXPECT_EQ(chart->faces[1].vertex[0], 5u);
  // Every vertex still names the parent vertex it stands for; the copy names the one it copies.
  for (uint32_t v = 0; v < 5; ++v) EXPECT_EQ(chart->vertices[v].sourceVertex, vertexList[v]);
  // This is the parent's number of the copied vertex; its place in the sub-chart would be 2.
  EXPECT_EQ(chart->vertices[5].sourceVertex, 0u);
  EXPECT_EQ(chart->vertices[5].originalVertex, 0u);
  EXPECT_EQ(chart->vertices[5].index, 5u);
  ExpectTopologyMatchesHalfEdges(*chart);
}

TEST(ChartTopology, WriteFaceAdjacencyListsEachNeighbourOnce) {
  ChartInput input;
  auto chart = IndexChart(input, 4, {0, 1, 2, 0, 2, 3});
  bool usable = false;
  ASSERT_EQ(chart->BuildTopology(usable), S_OK);
  ASSERT_TRUE(usable);
  // The slots start at 7, which no result has, so one left unwritten shows. Slots are 3 * face +
  // edge: the shared edge 2-0 is edge 2 of face 0 (slot 2) and edge 0 of face 1 (slot 3).
  std::vector<uint32_t> adjacency(6, 7);
  chart->WriteFaceAdjacency(adjacency);
  EXPECT_EQ(adjacency, (std::vector<uint32_t>{kChartNone, kChartNone, 1, 0, kChartNone, kChartNone}));
}

TEST(ChartTopology, RandomFaceSubsetsOfClosedSurfaces) {
  MeshvaneMesh torus;
  generated::FillBumpyTorus(&torus, 24);
  const MeshvaneMesh surfaces[] = {meshtest::MakeSphere(3), torus};
  // A fixed start value repeats the same subsets on each run, while one sequence running through
  // the trials gives them different draws.
  RandomSequence random(7);
  for (const MeshvaneMesh& surface : surfaces) {
    ChartInput input;
    input.SetMesh(surface);
    ASSERT_EQ(input.Build(), S_OK);
    for (const uint32_t keepPercent : {30u, 60u, 85u, 97u, 100u}) {
      for (int trial = 0; trial < 3; ++trial) {
        SCOPED_TRACE(testing::Message() << input.FaceCount() << " faces, keep " << keepPercent << "%, trial " << trial);
        std::vector<uint32_t> subset;
        std::vector<std::array<uint32_t, 3>> corners;
        for (uint32_t f = 0; f < input.FaceCount(); ++f) {
          // The conversion to unsigned keeps the remainder within 0 .. 99, so 100 keeps each face
          // and leaves the surface closed.
          if (uint32_t(random.Next()) % 100 >= keepPercent) continue;
          subset.push_back(f);
          corners.push_back({input.indices[3 * f], input.indices[3 * f + 1], input.indices[3 * f + 2]});
        }
        const std::vector<uint32_t> fans = CountFans(input.VertexCount(), corners);
        const bool oneFanEach = std::all_of(fans.begin(), fans.end(), [](uint32_t n) { return n <= 1; });
        uint32_t splitVertexCount = 0;
        // A vertex with n fans becomes n vertices and one without faces stays: fan counts 0, 1 and
        // 3 give 1 + 1 + 3 = 5.
        for (const uint32_t n : fans) splitVertexCount += std::max(n, 1u);

        auto plain = input.ChartOfFaces(subset);
        bool usable = false;
        ASSERT_EQ(plain->BuildTopology(usable), S_OK);
        ASSERT_EQ(usable, oneFanEach);
        if (usable) ExpectTopologyMatchesHalfEdges(*plain);

        // The split must succeed here: a vertex has several fans only where faces between them
        // were dropped, which leaves each fan open, unlike those of the double cone.
        auto split = input.ChartOfFaces(subset);
        split->needsVertexSplit = true;
        ASSERT_EQ(split->BuildTopology(usable), S_OK);
        ASSERT_TRUE(usable);
        ASSERT_EQ(split->vertices.size(), splitVertexCount);
        ExpectTopologyMatchesHalfEdges(*split);
        for (const ChartVertex& vertex : split->vertices) {
          // ChartOfFaces gives both fields the mesh vertex number, and a copy must take them over.
          ASSERT_EQ(vertex.originalVertex, vertex.sourceVertex);
          if (vertex.index >= input.VertexCount()) {
            ASSERT_GT(fans[vertex.originalVertex], 1u);
          }
        }

        // Turning one face with a neighbour round makes the chart unusable.
        for (uint32_t f = 0; f < split->faces.size(); ++f) {
          const ChartFace& face = split->faces[f];
          if (split->edges[face.edge[0]].isBoundary && split->edges[face.edge[1]].isBoundary &&
              split->edges[face.edge[2]].isBoundary) {
            continue;
          }
          // Swapping two corners reverses all three edges of the face, so an edge it shares now
          // runs the same way in both faces, as with (0, 1, 2) and (0, 1, 3) above. The loop stops
          // after one such face because its test reads edge records of the earlier, usable build.
          std::swap(split->faces[f].vertex[1], split->faces[f].vertex[2]);
          ASSERT_EQ(split->BuildTopology(usable), S_OK);
          ASSERT_FALSE(usable);
          break;
        }
      }
    }
  }
}

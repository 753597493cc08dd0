#include <gtest/gtest.h>

#include "MeshChecks.h"
#include "TestMeshes.h"

using namespace Meshvane;
using namespace meshtest;

namespace {

using Edges = std::vector<std::pair<uint32_t, uint32_t>>;

Edges EdgesOf(const MeshEdgeSet& set) {
  Edges edges;
  for (const MeshEdge& e : set) edges.push_back({e.first, e.second});
  std::sort(edges.begin(), edges.end());
  return edges;
}

struct BoundaryCase {
  const char* name;
  MeshvaneMesh mesh;
  Edges adjacencyEdges;  // directed, in each face's direction
  Edges countingEdges;   // (smaller, larger)
};

std::vector<BoundaryCase> BoundaryCases() {
  return {
      {"closed tetrahedron", MakeIndexMesh(4, {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2}), {}, {}},
      {"single triangle", MakeIndexMesh(3, {0, 1, 2}), {{0, 1}, {1, 2}, {2, 0}}, {{0, 1}, {0, 2}, {1, 2}}},
      {"edge run in opposite directions", MakeIndexMesh(4, {0, 1, 2, 2, 1, 3}), {{0, 1}, {1, 3}, {2, 0}, {3, 2}},
       {{0, 1}, {0, 2}, {1, 3}, {2, 3}}},
      // Adjacency finds no neighbours: six open face edges, five distinct because (1, 2) occurs twice.
      {"edge run the same way", MakeIndexMesh(4, {0, 1, 2, 1, 2, 3}), {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 1}},
       {{0, 1}, {0, 2}, {1, 3}, {2, 3}}},
      // Only edge 0 of each face is closed by the adjacency test; counting closes every edge.
      {"reversed duplicate", MakeIndexMesh(3, {0, 1, 2, 0, 2, 1}), {{1, 0}, {1, 2}, {2, 0}, {2, 1}}, {}},
      // Three faces on the diagonal: closed on all three by adjacency, count 3 by counting.
      {"fin", MakeFin(), {{0, 1}, {0, 4}, {1, 2}, {2, 3}, {3, 0}, {4, 2}},
       {{0, 1}, {0, 3}, {0, 4}, {1, 2}, {2, 3}, {2, 4}}},
      {"quad", MakeQuad(), {{0, 1}, {1, 2}, {2, 3}, {3, 0}}, {{0, 1}, {0, 3}, {1, 2}, {2, 3}}},
      {"bow-tie", MakeBowTie(), {{0, 1}, {0, 3}, {1, 2}, {2, 0}, {3, 4}, {4, 0}},
       {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2}, {3, 4}}},
  };
}

TEST(BoundaryQueriesTest, OpenEdgesAndVerticesUnderBothDefinitions) {
  for (BoundaryCase& c : BoundaryCases()) {
    MeshEdgeSet edges;
    edges.Insert(MeshEdge{99, 99});  // the queries empty their output first
    EXPECT_EQ(c.mesh.GetBoundaryEdges(edges, true), c.adjacencyEdges.size()) << c.name;
    EXPECT_EQ(EdgesOf(edges), c.adjacencyEdges) << c.name;
    EXPECT_EQ(c.mesh.GetBoundaryEdges(edges, false), c.countingEdges.size()) << c.name;
    EXPECT_EQ(EdgesOf(edges), c.countingEdges) << c.name;

    for (const bool useFaceAdjacency : {true, false}) {
      const Edges& open = useFaceAdjacency ? c.adjacencyEdges : c.countingEdges;
      std::vector<uint32_t> expected;
      for (const auto& e : open) expected.insert(expected.end(), {e.first, e.second});
      std::sort(expected.begin(), expected.end());
      expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
      IndexSet vertices;
      vertices.Insert(99);
      EXPECT_EQ(c.mesh.GetBoundaryVertices(vertices, useFaceAdjacency), expected.size()) << c.name;
      EXPECT_EQ(SortedElements(vertices), expected) << c.name << (useFaceAdjacency ? " adjacency" : " counting");
      if (!useFaceAdjacency) continue;
      // Boundary wedges: every wedge whose vertex is an adjacency boundary vertex.
      std::vector<uint32_t> wedges;
      for (uint32_t w = 0; w < c.mesh.WedgeIndices.size(); ++w) {
        if (std::binary_search(expected.begin(), expected.end(), c.mesh.WedgeIndices[w])) wedges.push_back(w);
      }
      IndexSet boundaryWedges;
      boundaryWedges.Insert(99);
      EXPECT_EQ(c.mesh.GetBoundaryWedges(boundaryWedges), wedges.size()) << c.name;
      EXPECT_EQ(SortedElements(boundaryWedges), wedges) << c.name;
    }
  }
}

TEST(BoundaryQueriesTest, GridCubeAndDegenerateFace) {
  // A 3 x 3 grid is open along its 12 rim edges; the interior is closed.
  MeshvaneMesh grid = MakeGrid(3);
  IndexSet vertices;
  EXPECT_EQ(grid.GetBoundaryVertices(vertices, true), 12u);
  EXPECT_FALSE(vertices.Contains(5));
  EXPECT_FALSE(vertices.Contains(10));
  MeshEdgeSet edges;
  EXPECT_EQ(grid.GetBoundaryEdges(edges, true), 12u);
  EXPECT_TRUE(edges.Contains(MeshEdge{0, 1}));
  EXPECT_TRUE(edges.Contains(MeshEdge{4, 0}));  // the left rim runs downwards
  EXPECT_EQ(grid.GetBoundaryEdges(edges, false), 12u);
  EXPECT_TRUE(edges.Contains(MeshEdge{0, 4}));

  // The seamed cube is closed in space but every side has vertices of its own: by index, all
  // 24 side edges are open.
  MeshvaneMesh cube = MakeSeamedCube();
  EXPECT_EQ(cube.GetBoundaryEdges(edges, true), 24u);
  EXPECT_EQ(cube.GetBoundaryVertices(vertices, false), 24u);
  IndexSet wedges;
  EXPECT_EQ(cube.GetBoundaryWedges(wedges), 36u);

  // A degenerate face alone: counting gives the key (0, 0) once and (0, 1) twice.
  MeshvaneMesh degenerate = MakeIndexMesh(2, {0, 0, 1});
  EXPECT_EQ(degenerate.GetBoundaryEdges(edges, false), 1u);
  EXPECT_TRUE(edges.Contains(MeshEdge{0, 0}));
  EXPECT_EQ(degenerate.GetBoundaryVertices(vertices, false), 1u);
  EXPECT_TRUE(vertices.Contains(0));

  // An empty mesh: empty outputs and 0.
  MeshvaneMesh empty;
  EXPECT_EQ(empty.GetBoundaryWedges(wedges), 0u);
  EXPECT_TRUE(wedges.Empty());
  EXPECT_EQ(empty.GetBoundaryEdges(edges, false), 0u);
}

TEST(BoundaryQueriesTest, SharedEdgeWedgesRunInEachFacesDirection) {
  struct Case {
    std::vector<uint32_t> wedges;
    uint32_t result;
    uint32_t edgeA[2];
    uint32_t edgeB[2];
  };
  const Case cases[] = {
      // A's corner 1 and next corner 2 against B's previous corner: A (1, 2), B (3, 4).
      {{0, 1, 2, 2, 1, 3}, 2, {1, 2}, {3, 4}},
      // Found through A's previous corner: A (2, 0), B (3, 4).
      {{0, 1, 2, 0, 2, 4}, 2, {2, 0}, {3, 4}},
      {{0, 1, 2, 1, 2, 3}, 1, {1, kNoIndex}, {3, kNoIndex}},
      {{0, 1, 2, 3, 4, 5}, 0, {kNoIndex, kNoIndex}, {kNoIndex, kNoIndex}},
  };
  for (const Case& c : cases) {
    MeshvaneMesh mesh = MakeIndexMesh(6, c.wedges);
    uint32_t a[2], b[2];
    EXPECT_EQ(mesh.FindSharedEdgeWedges(0, 1, a, b), c.result);
    EXPECT_EQ(a[0], c.edgeA[0]);
    EXPECT_EQ(a[1], c.edgeA[1]);
    EXPECT_EQ(b[0], c.edgeB[0]);
    EXPECT_EQ(b[1], c.edgeB[1]);
    if (c.result == 2) {
      // Opposite directions: A's start is B's end and the other way round.
      EXPECT_EQ(mesh.WedgeIndices[a[0]], mesh.WedgeIndices[b[1]]);
      EXPECT_EQ(mesh.WedgeIndices[a[1]], mesh.WedgeIndices[b[0]]);
    }
  }
}

}  // namespace

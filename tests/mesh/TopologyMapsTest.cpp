#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "MeshChecks.h"
#include "MessageLogCapture.h"
#include "TestMeshes.h"
#include "core/MessageLog.h"

using namespace Meshvane;
using namespace meshtest;

namespace {

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
using PairList = std::vector<VertexRingMap::WedgePair>;

PairList RingOf(const VertexRingMap& rings, uint32_t vertex) {
  PairList pairs;
  for (const auto& entry : rings.Values(vertex)) pairs.push_back(entry.wedges);
  return pairs;
}

TEST(TopologyMapsTest, TwoTrianglesListFacesAndNeighboursInFirstSeenOrder) {
  MeshvaneMesh mesh = MakeIndexMesh(4, {0, 1, 2, 2, 1, 3});
  IndexMultimap map;
  mesh.GetVertexFaceMap(map);
  EXPECT_EQ(ValuesOf(map, 1), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(ValuesOf(map, 3), (std::vector<uint32_t>{1}));
  EXPECT_EQ(map.Size(), 6u);

  mesh.GetVertexNeighborMap(map);
  EXPECT_EQ(ValuesOf(map, 1), (std::vector<uint32_t>{2, 0, 3}));
  EXPECT_EQ(ValuesOf(map, 0), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(ValuesOf(map, 2), (std::vector<uint32_t>{0, 1, 3}));

  mesh.GetVertexWedgeMap(map);
  EXPECT_EQ(ValuesOf(map, 2), (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(ValuesOf(map, 1), (std::vector<uint32_t>{1, 4}));
}

TEST(TopologyMapsTest, FaceAdjacencyBySharedVertexCount) {
  struct Case {
    std::vector<uint32_t> wedges;
    uint32_t sharedVertexCount;
    Pairs expected;
  };
  const Case cases[] = {
      // Shared edge run in opposite directions.
      {{0, 1, 2, 2, 1, 3}, 2, {{0, 1}, {1, 0}}},
      {{0, 1, 2, 2, 1, 3}, 1, {}},
      {{0, 1, 2, 2, 1, 3}, 0, {{0, 1}, {1, 0}}},  // once each although two vertices are shared
      // Shared edge run the same way in both faces: not an edge neighbour, a corner neighbour.
      {{0, 1, 2, 1, 2, 3}, 2, {}},
      {{0, 1, 2, 1, 2, 3}, 1, {{0, 1}, {1, 0}}},
      // A bow-tie shares one vertex.
      {{0, 1, 2, 0, 3, 4}, 1, {{0, 1}, {1, 0}}},
      {{0, 1, 2, 0, 3, 4}, 2, {}},
      // The test never answers 3, so 3 relates nothing, not even two identical faces.
      {{0, 1, 2, 0, 1, 2}, 3, {}},
  };
  for (const Case& c : cases) {
    MeshvaneMesh mesh = MakeIndexMesh(5, c.wedges);
    IndexMultimap map;
    mesh.GetFaceAdjacencyMap(map, c.sharedVertexCount);
    EXPECT_EQ(SortedEntries(map), c.expected) << "shared " << c.sharedVertexCount << " case " << (&c - cases);
  }
}

TEST(TopologyMapsTest, SharedFaceCornersReportFirstCornerAndOppositeEdge) {
  struct Case {
    std::vector<uint32_t> wedges;
    uint32_t result;
    uint32_t cornersA[2];
    uint32_t cornersB[2];
  };
  const Case cases[] = {
      // Opposite edge found through the previous corner of B: A's next corner.
      {{0, 1, 2, 2, 1, 3}, 2, {1, 2}, {4, 3}},
      // Same-direction edge: only the first shared corner.
      {{0, 1, 2, 1, 2, 3}, 1, {1, kNoIndex}, {3, kNoIndex}},
      // Opposite edge found through the next corner of B: A's previous corner.
      {{0, 1, 2, 0, 2, 4}, 2, {0, 2}, {3, 4}},
      {{0, 1, 2, 3, 4, 5}, 0, {kNoIndex, kNoIndex}, {kNoIndex, kNoIndex}},
  };
  for (const Case& c : cases) {
    MeshvaneMesh mesh = MakeIndexMesh(6, c.wedges);
    uint32_t a[2], b[2];
    EXPECT_EQ(mesh.FindSharedFaceCorners(0, 1, a, b), c.result);
    EXPECT_EQ(a[0], c.cornersA[0]);
    EXPECT_EQ(a[1], c.cornersA[1]);
    EXPECT_EQ(b[0], c.cornersB[0]);
    EXPECT_EQ(b[1], c.cornersB[1]);
    if (c.result == 2) {
      // Corners of equal index carry the same vertex.
      EXPECT_EQ(mesh.WedgeIndices[a[0]], mesh.WedgeIndices[b[0]]);
      EXPECT_EQ(mesh.WedgeIndices[a[1]], mesh.WedgeIndices[b[1]]);
    }
  }
}

TEST(TopologyMapsTest, RepeatedVertexAndTrailingWedges) {
  // A face (0, 0, 1) makes 0 its own neighbour.
  MeshvaneMesh repeated = MakeIndexMesh(2, {0, 0, 1});
  IndexMultimap map;
  repeated.GetVertexNeighborMap(map);
  EXPECT_EQ(ValuesOf(map, 0), (std::vector<uint32_t>{0, 1}));
  repeated.GetVertexFaceMap(map);
  EXPECT_EQ(ValuesOf(map, 0), (std::vector<uint32_t>{0}));

  // Seven wedges: the vertex-face and vertex-wedge maps list wedge 6 (under face 2); the others
  // ignore it.
  MeshvaneMesh trailing = MakeIndexMesh(5, {0, 1, 2, 2, 1, 3, 4});
  trailing.GetVertexFaceMap(map);
  EXPECT_EQ(ValuesOf(map, 4), (std::vector<uint32_t>{2}));
  trailing.GetVertexWedgeMap(map);
  EXPECT_EQ(ValuesOf(map, 4), (std::vector<uint32_t>{6}));
  trailing.GetVertexNeighborMap(map);
  EXPECT_FALSE(map.ContainsKey(4));
  trailing.GetFaceAdjacencyMap(map, 0);
  EXPECT_EQ(SortedEntries(map), (Pairs{{0, 1}, {1, 0}}));
  VertexRingMap rings;
  trailing.GetVertexRings(rings);
  EXPECT_TRUE(rings.Values(4).Empty());
}

TEST(TopologyMapsTest, EmptyMeshGivesEmptyMapsButVertexWedgeMapStillValidates) {
  MeshvaneMesh empty;
  IndexMultimap map;
  map.Add(1, 2);
  empty.GetVertexFaceMap(map);
  EXPECT_TRUE(map.Empty());
  map.Add(1, 2);
  empty.GetFaceAdjacencyMap(map, 0);
  EXPECT_TRUE(map.Empty());
  VertexRingMap rings;
  rings.Add(0, {1, 2});
  empty.GetVertexRings(rings);
  EXPECT_TRUE(rings.Empty());

  // Two wedges, no face, an index beyond the (empty) vertex range: the check fails first.
  MeshvaneMesh noFace;
  noFace.WedgeIndices = {0, 5};
  map.Add(7, 7);
  ClearLogLines();
  EXPECT_EQ(FatalErrorText([&] { noFace.GetVertexWedgeMap(map); }), "IsValidWithFlags(IsValidFlags::CheckIndices)");
  EXPECT_NE(JoinLogLines().find("Mesh with invalid wedge index 0 (vertex 0 out of range [0...-1])"), std::string::npos);
  EXPECT_EQ(ValuesOf(map, 7), (std::vector<uint32_t>{7}));  // untouched
}

TEST(TopologyMapsTest, OutOfRangeVerticesAreKeysWithoutInvalidAccess) {
  // Vertex 9 does not exist (3 vertices); the queries that do not validate list it as a key.
  MeshvaneMesh mesh = MakeIndexMesh(3, {0, 1, 9, 9, 1, 2});
  IndexMultimap map;
  mesh.GetVertexFaceMap(map);
  EXPECT_EQ(ValuesOf(map, 9), (std::vector<uint32_t>{0, 1}));
  mesh.GetVertexNeighborMap(map);
  EXPECT_EQ(ValuesOf(map, 9), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(ValuesOf(map, 1), (std::vector<uint32_t>{9, 0, 2}));
  // The vertex loops stop at the vertex count: faces 0 and 1 still meet at vertex 1.
  mesh.GetFaceAdjacencyMap(map, 0);
  EXPECT_EQ(SortedEntries(map), (Pairs{{0, 1}, {1, 0}}));
}

TEST(TopologyMapsTest, VertexRingExamples) {
  struct Case {
    const char* name;
    std::vector<uint32_t> wedges;
    uint32_t vertex;
    PairList expected;
  };
  const Case cases[] = {
      {"closed fan, centre", {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1}, 0, {{2, 0}, {5, 3}, {8, 6}, {11, 9}}},
      {"closed fan, rim", {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1}, 1, {{0, 1}, {10, 11}}},
      {"open fan starting mid-fan", {0, 2, 3, 0, 1, 2, 0, 3, 4}, 0, {{3, 4}, {0, 1}, {8, 6}}},
      {"single triangle", {0, 1, 2}, 0, {{2, 0}}},
      {"bow-tie", {0, 1, 2, 0, 3, 4}, 0, {{0, 1}}},
      {"three faces on an edge", {0, 1, 2, 1, 0, 3, 1, 0, 4}, 0, {{7, 8}, {4, 5}, {0, 1}}},
  };
  for (const Case& c : cases) {
    MeshvaneMesh mesh = MakeIndexMesh(5, c.wedges);
    VertexRingMap rings;
    mesh.GetVertexRings(rings);
    EXPECT_EQ(RingOf(rings, c.vertex), c.expected) << c.name;
  }
}

TEST(TopologyMapsTest, RingsOnHandBuiltMeshes) {
  VertexRingMap rings;
  // Quad (0, 1, 2), (0, 2, 3): at vertex 0 the forward walk crosses the diagonal into face 1; at
  // vertex 2 it is stuck at once and face 1 is reached walking backward, so the ring starts there.
  MakeQuad().GetVertexRings(rings);
  EXPECT_EQ(RingOf(rings, 0), (PairList{{2, 0}, {5, 3}}));
  EXPECT_EQ(RingOf(rings, 2), (PairList{{4, 5}, {2, 0}}));
  EXPECT_EQ(rings.Size(), 6u);

  // The interior vertex 4 of a 2 x 2 grid is surrounded by a closed fan of six faces, walked in
  // winding order from its lowest face.
  MakeGrid(2).GetVertexRings(rings);
  const PairList interior = RingOf(rings, 4);
  ASSERT_EQ(interior.size(), 6u);
  std::vector<uint32_t> faces;
  for (const auto& pair : interior) {
    EXPECT_EQ(pair.second % 3, (pair.first + 1) % 3) << "every pair is (previous corner, corner at the vertex)";
    faces.push_back(pair.first / 3);
  }
  EXPECT_EQ(faces, (std::vector<uint32_t>{0, 3, 6, 7, 4, 1}));

  // The fin: from face 0 the walk crosses the diagonal into face 1, remembering the fin as a
  // second face on that edge, and comes back for it when face 1 leads nowhere.
  MakeFin().GetVertexRings(rings);
  EXPECT_EQ(RingOf(rings, 0), (PairList{{2, 0}, {5, 3}, {7, 8}}));

  // Bow-tie: the second wing is not reachable across an edge at vertex 0.
  MakeBowTie().GetVertexRings(rings);
  EXPECT_EQ(RingOf(rings, 0), (PairList{{0, 1}}));
  EXPECT_EQ(RingOf(rings, 3), (PairList{{3, 4}}));
}

TEST(TopologyMapsTest, WedgeNeighboursPairEveryWedgeOfNeighbouringVertices) {
  MeshvaneMesh mesh = MakeQuad();
  IndexMultimap map;
  mesh.GetWedgeNeighborMap(map);
  std::set<std::pair<uint32_t, uint32_t>> expected;
  for (uint32_t p = 0; p < 6; ++p) {
    for (uint32_t q = 0; q < 6; ++q) {
      const uint32_t a = mesh.WedgeIndices[p], b = mesh.WedgeIndices[q];
      // Every pair of distinct vertices of the quad shares a face except 1 and 3.
      const bool neighbours = a != b && !((a == 1 && b == 3) || (a == 3 && b == 1));
      if (neighbours) expected.insert({p, q});
    }
  }
  const Pairs entries = SortedEntries(map);
  EXPECT_EQ(entries, Pairs(expected.begin(), expected.end()));
}

// ---- the fast map builders against the plain per-wedge rules ----

using ListMap = std::map<uint32_t, std::vector<uint32_t>>;

void AddUnique(ListMap& map, uint32_t key, uint32_t value) {
  std::vector<uint32_t>& list = map[key];
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

ListMap ToListMap(const IndexMultimap& map) {
  ListMap lists;
  for (const auto [key, value] : map) lists[key].push_back(value);
  return lists;
}

ListMap ReferenceVertexFaces(const MeshvaneMesh& mesh) {
  ListMap map;
  for (uint32_t w = 0; w < mesh.WedgeIndices.size(); ++w) AddUnique(map, mesh.WedgeIndices[w], w / 3);
  return map;
}

ListMap ReferenceNeighbors(const MeshvaneMesh& mesh) {
  ListMap map;
  const auto& wi = mesh.WedgeIndices;
  for (uint32_t f = 0; f < wi.size() / 3; ++f) {
    for (uint32_t c = 0; c < 3; ++c) {
      AddUnique(map, wi[3 * f + c], wi[3 * f + (c + 1) % 3]);
      AddUnique(map, wi[3 * f + c], wi[3 * f + (c + 2) % 3]);
    }
  }
  return map;
}

ListMap ReferenceAdjacency(const MeshvaneMesh& mesh, uint32_t sharedVertexCount) {
  ListMap vertexFaces = ReferenceVertexFaces(mesh);
  ListMap map;
  for (uint32_t v = 0; v < mesh.VertexPositions.size(); ++v) {
    const std::vector<uint32_t>& faces = vertexFaces[v];
    for (size_t i = 0; i < faces.size(); ++i) {
      for (size_t j = i + 1; j < faces.size(); ++j) {
        const uint32_t m = faces[i], t = faces[j];
        if (m >= mesh.GetFaceCount() || t >= mesh.GetFaceCount()) continue;
        const std::vector<uint32_t>& listed = map[m];
        if (std::find(listed.begin(), listed.end(), t) != listed.end()) continue;
        uint32_t a[2], b[2];
        if (sharedVertexCount != 0 && mesh.FindSharedFaceCorners(m, t, a, b) != sharedVertexCount) continue;
        map[m].push_back(t);
        map[t].push_back(m);
      }
    }
  }
  for (auto it = map.begin(); it != map.end();) it = it->second.empty() ? map.erase(it) : std::next(it);
  return map;
}

TEST(TopologyMapsTest, MapsMatchThePlainRulesOnRandomMeshes) {
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    const uint32_t vertexCount = 4 + random() % 30;
    const uint32_t faceCount = random() % 60;
    std::vector<uint32_t> wedges(faceCount * 3 + random() % 3);
    // Few vertices make repeated corners, shared edges in both directions and fans; a few indices
    // land beyond the vertex range.
    for (uint32_t& w : wedges) w = random() % 50 == 0 ? vertexCount + random() % 3 : random() % vertexCount;
    MeshvaneMesh mesh = MakeIndexMesh(vertexCount, wedges);

    IndexMultimap map;
    mesh.GetVertexFaceMap(map);
    EXPECT_EQ(ToListMap(map), ReferenceVertexFaces(mesh)) << "round " << round;
    mesh.GetVertexNeighborMap(map);
    EXPECT_EQ(ToListMap(map), ReferenceNeighbors(mesh)) << "round " << round;
    for (uint32_t shared = 0; shared <= 2; ++shared) {
      mesh.GetFaceAdjacencyMap(map, shared);
      EXPECT_EQ(ToListMap(map), ReferenceAdjacency(mesh, shared)) << "round " << round << " shared " << shared;
    }

    // Every face around a vertex appears at most once in its ring, and the ring's pairs are
    // (previous, at vertex) or (at vertex, next) corners of that face.
    VertexRingMap rings;
    mesh.GetVertexRings(rings);
    for (uint32_t v = 0; v < vertexCount; ++v) {
      std::set<uint32_t> faces;
      for (const auto& entry : rings.Values(v)) {
        const auto [p, q] = entry.wedges;
        EXPECT_TRUE(faces.insert(p / 3).second);
        EXPECT_EQ(p / 3, q / 3);
        EXPECT_EQ(q % 3, (p + 1) % 3);
        EXPECT_TRUE(wedges[p] == v || wedges[q] == v);
      }
    }
  }
}

}  // namespace

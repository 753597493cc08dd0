#include <gtest/gtest.h>

#include <random>

#include "MessageLogCapture.h"
#include "TestMeshes.h"
#include "core/DisjointSet.h"
#include "core/MessageLog.h"

using namespace Meshvane;
using namespace meshtest;

namespace {

using Ids = std::vector<uint32_t>;

struct Components {
  Ids ids;
  Ids counts;
};

Components ByVertex(const MeshvaneMesh& mesh) {
  Components c;
  mesh.GetFaceComponents(c.ids, c.counts);
  return c;
}

Components ByPosition(const MeshvaneMesh& mesh, float threshold) {
  Components c;
  mesh.GetFaceComponentsByPosition(c.ids, c.counts, threshold);
  return c;
}

// Face shell ids (one per face, read from the face's first wedge) and the shell count.
std::pair<Ids, uint32_t> Shells(const MeshvaneMesh& mesh, bool orientation, uint32_t first, uint32_t count,
                                bool sharedEdge) {
  WedgePairMap pairs;
  mesh.GetWedgePairMap(pairs, 0.0f);
  Ids wedgeIds;
  uint32_t shellCount = 99;
  mesh.CalculateFaceShells(pairs, wedgeIds, shellCount, orientation, first, count, 0.0f, sharedEdge);
  Ids faceIds;
  for (size_t w = 0; w < wedgeIds.size(); w += 3) {
    EXPECT_EQ(wedgeIds[w], wedgeIds[w + 1]);
    EXPECT_EQ(wedgeIds[w], wedgeIds[w + 2]);
    faceIds.push_back(wedgeIds[w]);
  }
  return {faceIds, shellCount};
}

TEST(ComponentsTest, ComponentsByVertexAndByPosition) {
  struct Case {
    const char* name;
    MeshvaneMesh mesh;
    Components byVertex;
    Components byPosition;
  };
  // Two triangles on coincident but separate vertices.
  MeshvaneMesh coincident = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}},
                                     {0, 1, 2, 3, 5, 4});
  Case cases[] = {
      {"quad", MakeQuad(), {{0, 0}, {2}}, {{0, 0}, {2}}},
      {"bow-tie (one shared vertex)", MakeBowTie(), {{0, 0}, {2}}, {{0, 0}, {2}}},
      {"coincident separate vertices", coincident, {{0, 1}, {1, 1}}, {{0, 0}, {2}}},
      {"seamed cube", MakeSeamedCube(), {{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}, {2, 2, 2, 2, 2, 2}},
       {Ids(12, 0), {12}}},
      {"fin", MakeFin(), {{0, 0, 0}, {3}}, {{0, 0, 0}, {3}}},
      {"empty", MeshvaneMesh(), {{}, {}}, {{}, {}}},
  };
  for (Case& c : cases) {
    const Components v = ByVertex(c.mesh);
    EXPECT_EQ(v.ids, c.byVertex.ids) << c.name;
    EXPECT_EQ(v.counts, c.byVertex.counts) << c.name;
    for (const float threshold : {0.0f, 0.5f}) {
      const Components p = ByPosition(c.mesh, threshold);
      EXPECT_EQ(p.ids, c.byPosition.ids) << c.name;
      EXPECT_EQ(p.counts, c.byPosition.counts) << c.name;
    }
  }

  // A single triangle with a non-zero threshold: its pair map is empty, yet position mode runs
  // and the face is a component of its own.
  const Components single = ByPosition(MakeIndexMesh(3, {0, 1, 2}), 0.01f);
  EXPECT_EQ(single.ids, Ids{0});
  EXPECT_EQ(single.counts, Ids{1});
  // Apart by 0.3: joined at threshold 0.3, separate below it.
  MeshvaneMesh near = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.25f, 0, 0}, {5, 0, 0}, {0, 5, 0}}, {0, 1, 2, 3, 4, 5});
  EXPECT_EQ(ByPosition(near, 0.25f).ids, (Ids{0, 0}));
  EXPECT_EQ(ByPosition(near, 0.2f).ids, (Ids{0, 1}));

  // Shared-vertex mode with a non-zero threshold is a broken precondition.
  Ids ids, counts;
  EXPECT_EQ(FatalErrorText([&] { MakeQuad().CalculateConnectedFaceComponents(WedgePairMap(), ids, counts, 0.1f); }),
            "comparisionThreshold == 0.0f");
}

TEST(ComponentsTest, IdsFollowTheUnionFindRootsNotTheLowestFace) {
  // Vertices shared in this order make the unions (0, 5), (1, 2), (3, 5), (2, 4): faces 0, 3, 5 end
  // under root 5 and faces 1, 2, 4 under root 2. The component rooted at face 2 comes first, so
  // face 0 gets id 1.
  MeshvaneMesh mesh = MakeIndexMesh(20, {0, 10, 11, 1, 12, 13, 1, 3, 14, 2, 15, 16, 3, 17, 18, 0, 2, 19});
  for (int run = 0; run < 2; ++run) {
    const Components c = ByVertex(mesh);
    EXPECT_EQ(c.ids, (Ids{1, 0, 0, 1, 0, 1}));
    EXPECT_EQ(c.counts, (Ids{3, 3}));
  }
}

// The numbering rule spelled out plainly: every wedge pair of every vertex united (h outer, l
// inner), then (face, root) sorted by root and face.
Components ReferenceByVertex(const MeshvaneMesh& mesh) {
  const uint32_t faceCount = mesh.GetFaceCount();
  Components c;
  if (faceCount == 0) return c;
  DisjointSet sets(faceCount);
  std::vector<Ids> vertexWedges(mesh.VertexPositions.size());
  for (uint32_t w = 0; w < faceCount * 3; ++w) vertexWedges[mesh.WedgeIndices[w]].push_back(w);
  for (const Ids& wedges : vertexWedges) {
    for (const uint32_t h : wedges) {
      for (const uint32_t l : wedges) {
        if (h / 3 != l / 3) sets.Union(h / 3, l / 3);
      }
    }
  }
  std::vector<std::pair<uint64_t, uint32_t>> byRoot;
  for (uint32_t f = 0; f < faceCount; ++f) byRoot.push_back({sets.Find(f), f});
  std::sort(byRoot.begin(), byRoot.end());
  c.ids.resize(faceCount);
  uint32_t id = 0;
  for (size_t i = 0; i < byRoot.size(); ++i) {
    if (i > 0 && byRoot[i].first != byRoot[i - 1].first) ++id;
    c.ids[byRoot[i].second] = id;
  }
  c.counts.assign(id + 1, 0);
  for (const uint32_t i : c.ids) ++c.counts[i];
  return c;
}

TEST(ComponentsTest, ComponentNumberingMatchesThePlainRuleOnRandomMeshes) {
  std::mt19937 random(21);
  for (int round = 0; round < 50; ++round) {
    const uint32_t vertexCount = 3 + random() % 80;
    std::vector<uint32_t> wedges(3 * (random() % 40));
    for (uint32_t& w : wedges) w = random() % vertexCount;
    const MeshvaneMesh mesh = MakeIndexMesh(vertexCount, wedges);
    const Components expected = ReferenceByVertex(mesh);
    const Components found = ByVertex(mesh);
    EXPECT_EQ(found.ids, expected.ids) << "round " << round;
    EXPECT_EQ(found.counts, expected.counts) << "round " << round;
  }
}

TEST(ComponentsTest, ShellsSplitAtTextureSeamsAndWindingChanges) {
  // The quad with one texture space: one shell; a different coordinate on the shared edge in any
  // non-empty channel: two.
  EXPECT_EQ(Shells(MakeQuad(), false, 0, 8, true), std::make_pair(Ids{0, 0}, 1u));
  for (const uint32_t channel : {0u, 5u}) {
    MeshvaneMesh seam = MakeQuad();
    seam.WedgeTexCoords[channel] = seam.WedgeTexCoords[0];
    seam.WedgeTexCoords[channel][4].x += 0.5f;  // corner 2 of face 1 sits on the diagonal
    EXPECT_EQ(Shells(seam, false, 0, 8, true), std::make_pair(Ids{0, 1}, 2u)) << "channel " << channel;
    // Outside the compared range the seam does not count.
    if (channel == 5) {
      EXPECT_EQ(Shells(seam, false, 0, 5, true), std::make_pair(Ids{0, 0}, 1u));
    }
  }

  // The bow-tie's faces share one corner: two shells when an edge is required, one otherwise.
  EXPECT_EQ(Shells(MakeBowTie(), false, 0, 8, true), std::make_pair(Ids{0, 1}, 2u));
  EXPECT_EQ(Shells(MakeBowTie(), false, 0, 8, false), std::make_pair(Ids{0, 0}, 1u));

  // Edge neighbours with opposite windings (the shared edge runs the same way in both).
  MeshvaneMesh flipped = MakeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 3, 2});
  EXPECT_EQ(Shells(flipped, false, 0, 8, true).second, 2u);

  // A mirrored texture neighbour: one shell unless orientation is checked.
  MeshvaneMesh mirrored = MakeQuad();
  // Corner 3 moved across the diagonal in texture space: face 1 now winds the other way there.
  mirrored.WedgeTexCoords[0][5] = MeshvaneVector2<float>(2, 0);
  EXPECT_EQ(Shells(mirrored, false, 0, 8, true), std::make_pair(Ids{0, 0}, 1u));
  EXPECT_EQ(Shells(mirrored, true, 0, 8, true), std::make_pair(Ids{0, 1}, 2u));

  // The seamed cube: six sides, six shells; positions agree across the side edges but texture
  // coordinates do not.
  uint32_t shellCount = 0;
  Ids ids;
  MakeSeamedCube().GetFaceComponentsByTexCoords(ids, shellCount, true);
  EXPECT_EQ(shellCount, 6u);
  EXPECT_EQ(ids.size(), 36u);
  for (uint32_t w = 0; w < 36; ++w) EXPECT_EQ(ids[w], w / 6);

  // A channel range reaching past channel 7, and a mesh without faces: no ids, count 0.
  EXPECT_EQ(Shells(MakeQuad(), false, 7, 2, true), std::make_pair(Ids{}, 0u));
  EXPECT_EQ(Shells(MakeQuad(), false, 8, 0, true), std::make_pair(Ids{}, 0u));
  EXPECT_EQ(Shells(MeshvaneMesh(), false, 0, 8, true), std::make_pair(Ids{}, 0u));
}

TEST(ComponentsTest, SubMeshIndicesFromAdjacency) {
  struct Case {
    const char* name;
    MeshvaneMesh mesh;
    Ids expected;
  };
  MeshvaneMesh coincident = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}},
                                     {0, 1, 2, 3, 5, 4});
  MeshvaneMesh stale = MakeGrid(1);
  stale.FaceSubMeshIndices = {7, 7, 7, 7, 7};  // of another length
  Case cases[] = {
      {"one piece", MakeGrid(2), Ids(8, 0)},
      {"two separate triangles", MakeIndexMesh(6, {0, 1, 2, 3, 4, 5}), {0, 1}},
      {"touching at one vertex", MakeBowTie(), {0, 0}},
      {"coincident separate vertices", coincident, {0, 1}},
      {"stale sub-mesh indices", stale, {0, 0}},
  };
  for (Case& c : cases) {
    EXPECT_TRUE(c.mesh.CalculateFaceSubMeshIndicesFromAdjacency()) << c.name;
    EXPECT_EQ(c.mesh.FaceSubMeshIndices, c.expected) << c.name;
    EXPECT_TRUE(c.mesh.IsValid()) << c.name;
  }

  // Vertices without a face: false, nothing changed, nothing logged.
  MeshvaneMesh noFace = MakeIndexMesh(3, {});
  noFace.FaceSubMeshIndices = {4};
  ClearLogLines();
  EXPECT_FALSE(noFace.CalculateFaceSubMeshIndicesFromAdjacency());
  EXPECT_EQ(noFace.FaceSubMeshIndices, Ids{4});
  EXPECT_EQ(JoinLogLines(), "");

  // A wedge index equal to the vertex count: one error line, false, nothing changed.
  MeshvaneMesh bad = MakeIndexMesh(3, {0, 1, 3});
  ClearLogLines();
  EXPECT_FALSE(bad.CalculateFaceSubMeshIndicesFromAdjacency());
  EXPECT_TRUE(bad.FaceSubMeshIndices.empty());
  EXPECT_EQ(JoinLogLines(), "ERROR: Mesh with invalid wedge index 2 (vertex 3 out of range [0...2])\n");
}

}  // namespace

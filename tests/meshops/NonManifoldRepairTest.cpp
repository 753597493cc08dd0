#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "MeshChecks.h"
#include "TestMeshes.h"

using namespace Meshvane;
using Vec3f = MeshvaneVector3<float>;

namespace {

// Every corner still sits where it sat: the repair only renumbers vertices.
void ExpectCornerPositionsKept(const MeshvaneMesh& before, const MeshvaneMesh& after) {
  ASSERT_EQ(before.WedgeIndices.size(), after.WedgeIndices.size());
  for (size_t w = 0; w < before.WedgeIndices.size(); ++w) {
    EXPECT_EQ(after.VertexPositions[after.WedgeIndices[w]], before.VertexPositions[before.WedgeIndices[w]]) << w;
  }
}

TEST(NonManifoldRepairTest, ManifoldMeshesComeBackUnchanged) {
  for (const MeshvaneMesh& original : {meshtest::MakeSphere(1), meshtest::MakeGrid(3), meshtest::MakeQuad()}) {
    MeshvaneMesh mesh = original;
    EXPECT_TRUE(mesh.FixNonManifold());
    EXPECT_EQ(mesh.WedgeIndices, original.WedgeIndices);
    EXPECT_EQ(mesh.VertexPositions.size(), original.VertexPositions.size());
  }
}

TEST(NonManifoldRepairTest, FinEdgeIsCutAndEachFaceGetsItsOwnEndVertices) {
  // Faces 0 and 2 run the diagonal from 2 to 0, face 1 from 0 to 2: one edge, three faces.
  const MeshvaneMesh original = meshtest::MakeFin();
  MeshvaneMesh mesh = original;
  EXPECT_TRUE(mesh.FixNonManifold());
  // At 0 and at 2 the lowest corner keeps the vertex; faces 1 and 2 get new ones, vertex by vertex.
  EXPECT_EQ(mesh.WedgeIndices, (std::vector<uint32_t>{0, 1, 2, 5, 7, 3, 8, 6, 4}));
  EXPECT_EQ(mesh.VertexPositions.size(), 9u);
  ExpectCornerPositionsKept(original, mesh);
  EXPECT_LE(meshtest::MaximumFacesPerEdge(mesh), 2u);
}

// Pages of two quads each, all hinged on the spine (0,0,0)-(2,0,0); page p is wound the other way
// when reversed[p] is set, so neighbouring pages traverse the spine in opposite directions.
MeshvaneMesh MakeBook(const std::vector<bool>& reversed) {
  std::vector<Vec3f> positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  std::vector<uint32_t> indices;
  for (size_t p = 0; p < reversed.size(); ++p) {
    const float angle = 0.5f + 6.2831853f * float(p) / float(reversed.size());
    const uint32_t q = uint32_t(positions.size());
    for (int i = 0; i < 3; ++i) positions.push_back(Vec3f(float(i), std::cos(angle), std::sin(angle)));
    for (uint32_t i = 0; i < 2; ++i) {
      const uint32_t a = i, b = i + 1, c = q + i + 1, d = q + i;
      if (reversed[p]) {
        indices.insert(indices.end(), {a, c, b, a, d, c});
      } else {
        indices.insert(indices.end(), {a, b, c, a, c, d});
      }
    }
  }
  return meshtest::MakeMesh(positions, indices);
}

TEST(NonManifoldRepairTest, AfterRepairNoEdgeHasMoreThanTwoFaces) {
  struct Case {
    const char* name;
    MeshvaneMesh mesh;
    uint32_t addedVertices;
  };
  const Case cases[] = {
      {"fin", meshtest::MakeFin(), 4},
      {"book of three pages", MakeBook({false, true, false}), 6},
      {"book of four pages", MakeBook({false, true, false, true}), 9},
  };
  for (const Case& c : cases) {
    ASSERT_GT(meshtest::MaximumFacesPerEdge(c.mesh), 2u) << c.name;
    MeshvaneMesh mesh = c.mesh;
    mesh.FixNonManifold();
    EXPECT_LE(meshtest::MaximumFacesPerEdge(mesh), 2u) << c.name;
    // Each page stays in one piece: only the spine vertices are copied, once per further page.
    EXPECT_EQ(mesh.VertexPositions.size(), c.mesh.VertexPositions.size() + c.addedVertices) << c.name;
    ExpectCornerPositionsKept(c.mesh, mesh);
  }
}

// Face (0, 1, 2) facing +z and face (1, 0, 3) hinged on their shared edge, opened by `degrees`:
// their normals are 180 - degrees apart.
MeshvaneMesh MakeFold(float degrees) {
  const float radians = degrees * 3.14159265f / 180.0f;
  return meshtest::MakeMesh({{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, std::cos(radians), std::sin(radians)}},
                            {0, 1, 2, 1, 0, 3});
}

TEST(NonManifoldRepairTest, FoldIsCutOnlyBeyond170Degrees) {
  MeshvaneMesh folded = MakeFold(9.0f);  // normals 171 degrees apart
  folded.FixNonManifold();
  EXPECT_EQ(folded.WedgeIndices, (std::vector<uint32_t>{0, 1, 2, 5, 4, 3}));
  ExpectCornerPositionsKept(MakeFold(9.0f), folded);

  MeshvaneMesh bent = MakeFold(11.0f);  // 169 degrees
  bent.FixNonManifold();
  EXPECT_EQ(bent.WedgeIndices, MakeFold(11.0f).WedgeIndices);
  EXPECT_EQ(bent.VertexPositions.size(), 4u);
}

TEST(NonManifoldRepairTest, BowTieVertexIsSplitWithItsVertexData) {
  MeshvaneMesh mesh = meshtest::MakeBowTie();
  mesh.VertexPositions.push_back(Vec3f(9, 9, 9));  // referenced by no corner: never touched
  mesh.VertexOptimizerWeights = {0.5f, 1, 2, 3, 4, 5};
  mesh.SkinnedVertexData.Resize(6, 2);
  for (uint32_t v = 0; v < 6; ++v) {
    const MeshvaneJointWeight row[2] = {{int32_t(v), 0.75f}, {int32_t(v + 10), 0.25f}};
    mesh.SkinnedVertexData.SetVertexWeights(row, v);
  }
  EXPECT_TRUE(mesh.FixNonManifold());
  // The fan with the lowest corner keeps vertex 0; the other gets the next free index.
  EXPECT_EQ(mesh.WedgeIndices, (std::vector<uint32_t>{0, 1, 2, 6, 3, 4}));
  ASSERT_EQ(mesh.VertexPositions.size(), 7u);
  EXPECT_EQ(mesh.VertexPositions[6], mesh.VertexPositions[0]);
  EXPECT_EQ(mesh.VertexOptimizerWeights, (std::vector<float>{0.5f, 1, 2, 3, 4, 5, 0.5f}));
  ASSERT_EQ(mesh.SkinnedVertexData.GetVertexCount(), 7u);
  for (uint32_t v = 0; v < 7; ++v) {
    const uint32_t source = v == 6 ? 0 : v;
    const MeshvaneJointWeight* row = mesh.SkinnedVertexData.GetVertexWeights(v);
    EXPECT_EQ(row[0].JointIndex, int32_t(source)) << v;
    EXPECT_EQ(row[1].JointIndex, int32_t(source + 10)) << v;
    EXPECT_EQ(row[1].Weight, 0.25f) << v;
  }
}

TEST(NonManifoldRepairTest, EmptyMeshAndBadIndicesAreLeftAlone) {
  MeshvaneMesh empty;
  EXPECT_TRUE(empty.FixNonManifold());
  EXPECT_TRUE(empty.WedgeIndices.empty());

  MeshvaneMesh bad = meshtest::MakeBowTie();
  bad.WedgeIndices[4] = 99;
  EXPECT_TRUE(bad.FixNonManifold());
  EXPECT_EQ(bad.WedgeIndices[4], 99u);
  EXPECT_EQ(bad.VertexPositions.size(), 5u);
}

}  // namespace

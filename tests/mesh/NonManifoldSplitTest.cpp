#include <gtest/gtest.h>

#include <vector>

#include "TestMeshes.h"
#include "mesh/MeshvaneMesh.h"

using namespace Meshvane;
using meshtest::MakeMesh;

namespace {

using Vec3 = MeshvaneVector3<float>;

SplitNonManifoldSettings Passes(bool fans, bool opposing) {
  SplitNonManifoldSettings settings;
  settings.SplitDisconnectedFans = fans;
  settings.SplitOpposingFaces = opposing;
  return settings;
}

// Gives every vertex an optimizer weight and a skin row that name it, so that copies can be traced.
void TagVertices(MeshvaneMesh& mesh) {
  const uint32_t vertexCount = mesh.GetVertexCount();
  mesh.VertexOptimizerWeights.resize(vertexCount);
  mesh.SkinnedVertexData.Resize(vertexCount, 2);
  for (uint32_t v = 0; v < vertexCount; ++v) {
    mesh.VertexOptimizerWeights[v] = 0.25f * float(v);
    mesh.SkinnedVertexData.AssignVertexWeights(v, {{int32_t(v), 0.75f}, {int32_t(100 + v), 0.25f}});
  }
}

// Every vertex carries the weight and skin row of the vertex at its position in `original`.
void ExpectVertexDataFollowsPositions(const MeshvaneMesh& mesh, const MeshvaneMesh& original) {
  ASSERT_EQ(mesh.VertexOptimizerWeights.size(), size_t(mesh.GetVertexCount()));
  ASSERT_EQ(mesh.SkinnedVertexData.GetVertexCount(), mesh.GetVertexCount());
  for (uint32_t v = 0; v < mesh.GetVertexCount(); ++v) {
    uint32_t source = 0;
    while (original.VertexPositions[source] != mesh.VertexPositions[v]) ++source;
    EXPECT_EQ(mesh.VertexOptimizerWeights[v], 0.25f * float(source)) << v;
    EXPECT_EQ(mesh.SkinnedVertexData.GetVertexWeights(v)[0].JointIndex, int32_t(source)) << v;
    EXPECT_EQ(mesh.SkinnedVertexData.GetVertexWeights(v)[1].JointIndex, int32_t(100 + source)) << v;
  }
}

uint32_t CountVerticesAt(const MeshvaneMesh& mesh, const Vec3& position) {
  uint32_t count = 0;
  for (const Vec3& p : mesh.VertexPositions) count += p == position ? 1 : 0;
  return count;
}

}  // namespace

TEST(NonManifoldSplitTest, FanPass_BowTieVertexGetsOneVertexPerFanWithItsData) {
  MeshvaneMesh mesh = meshtest::MakeBowTie();
  TagVertices(mesh);
  const MeshvaneMesh original = mesh;

  EXPECT_EQ(mesh.SplitNonManifoldVertices(Passes(true, false)), 1u);
  EXPECT_EQ(mesh.GetVertexCount(), 6u);
  EXPECT_EQ(CountVerticesAt(mesh, Vec3(0, 0, 0)), 2u);
  EXPECT_NE(mesh.WedgeIndices[0], mesh.WedgeIndices[3]);
  EXPECT_TRUE(mesh.IsValid());
  ExpectVertexDataFollowsPositions(mesh, original);
  // Corners keep their places and their positions.
  for (uint32_t w = 0; w < mesh.GetWedgeCount(); ++w) {
    EXPECT_EQ(mesh.VertexPositions[mesh.WedgeIndices[w]], original.VertexPositions[original.WedgeIndices[w]]);
  }
}

TEST(NonManifoldSplitTest, FanPass_ClosedManifoldKeepsItsVertices) {
  // A closed tetrahedron, wound outwards.
  MeshvaneMesh mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3});
  EXPECT_EQ(mesh.SplitNonManifoldVertices(Passes(true, false)), 0u);
  EXPECT_EQ(mesh.GetVertexCount(), 4u);
}

TEST(NonManifoldSplitTest, FanPass_EdgeRunTheSameWaySplitsBothEnds) {
  // Faces (0, 1, 2) and (1, 2, 3) run their shared edge in the same direction.
  MeshvaneMesh mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}}, {0, 1, 2, 1, 2, 3});
  EXPECT_EQ(mesh.SplitNonManifoldVertices(Passes(true, false)), 2u);
  EXPECT_EQ(mesh.GetVertexCount(), 6u);
  EXPECT_NE(mesh.WedgeIndices[1], mesh.WedgeIndices[3]);
  EXPECT_NE(mesh.WedgeIndices[2], mesh.WedgeIndices[4]);
}

TEST(NonManifoldSplitTest, FanPass_CoincidentVerticesOfOneFanBecomeOne) {
  // A quad whose second face uses a copy of vertex 2: one fan once welded, so nothing splits.
  MeshvaneMesh mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2, 0, 4, 3});
  mesh.SplitNonManifoldVertices(Passes(true, false));
  EXPECT_EQ(mesh.GetVertexCount(), 4u);
  EXPECT_EQ(mesh.WedgeIndices[2], mesh.WedgeIndices[4]);
}

TEST(NonManifoldSplitTest, OpposingPass_BackToBackFacesGetVerticesOfTheirOwn) {
  MeshvaneMesh mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 1});
  TagVertices(mesh);
  const MeshvaneMesh original = mesh;

  EXPECT_EQ(mesh.SplitNonManifoldVertices(Passes(false, true)), 3u);
  EXPECT_EQ(mesh.GetVertexCount(), 6u);
  // The first face keeps the old vertices; the second moved to three new ones.
  EXPECT_EQ(mesh.WedgeIndices, (std::vector<uint32_t>{0, 1, 2, 3, 5, 4}));
  ExpectVertexDataFollowsPositions(mesh, original);
}

TEST(NonManifoldSplitTest, OpposingPass_DegenerateFacesNeitherMoveNorCauseMoves) {
  // Face 1 has zero area and runs against face 0 at vertices 0 and 1.
  MeshvaneMesh mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}}, {0, 1, 2, 1, 0, 3});
  EXPECT_EQ(mesh.SplitNonManifoldVertices(Passes(false, true)), 0u);
  EXPECT_EQ(mesh.GetVertexCount(), 4u);
}

TEST(NonManifoldSplitTest, RefusesMeshWithInvalidIndices) {
  MeshvaneMesh mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  mesh.WedgeIndices[2] = 7;
  EXPECT_EQ(mesh.SplitNonManifoldVertices(Passes(true, true)), 0u);
  EXPECT_EQ(mesh.WedgeIndices[2], 7u);
}

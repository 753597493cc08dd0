#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "MeshChecks.h"
#include "TestMeshes.h"
#include "mesh/MeshvaneMesh.h"

using namespace Meshvane;
using meshtest::FacesPointUp;
using meshtest::MakeMesh;

namespace {

using Vec3 = MeshvaneVector3<float>;

// Two consistently wound faces split along the diagonal from vertex 0 to vertex 2.
MeshvaneMesh MakeSplitQuad(const std::vector<Vec3>& corners) { return MakeMesh(corners, {0, 1, 2, 0, 2, 3}); }

bool FaceHasVertices(const MeshvaneMesh& mesh, uint32_t face, uint32_t a, uint32_t b) {
  const uint32_t* corners = &mesh.WedgeIndices[3 * face];
  return std::count(corners, corners + 3, a) == 1 && std::count(corners, corners + 3, b) == 1;
}

// True when both faces hold the diagonal between vertices a and b.
bool SplitAlong(const MeshvaneMesh& mesh, uint32_t a, uint32_t b) {
  return FaceHasVertices(mesh, 0, a, b) && FaceHasVertices(mesh, 1, a, b);
}

// Texture coordinates that name the corner: u is the vertex, v the original wedge.
void TagCorners(MeshvaneMesh& mesh) {
  for (uint32_t w = 0; w < mesh.GetWedgeCount(); ++w) {
    mesh.WedgeTexCoords[0][w] = MeshvaneVector2<float>(float(mesh.WedgeIndices[w]), float(w));
    mesh.WedgeNormals[w] = Vec3(0.0f, 0.0f, 1.0f + float(w));
  }
}

const std::vector<Vec3> kRhombus = {{0, 0, 0}, {2, -1, 0}, {4, 0, 0}, {2, 1, 0}};

// What counts as on the circle is measured against the triangles, so a mesh in any units flips
// alike: scaled by 2^-20 the rhombus's far corner lies 6 * 2^-40 outside in squared units.
constexpr float kScales[] = {1.0f / (1024.0f * 1024.0f), 1.0f, 1024.0f * 1024.0f};

std::vector<Vec3> Scaled(const std::vector<Vec3>& corners, float scale) {
  std::vector<Vec3> scaled;
  for (const Vec3& p : corners) scaled.push_back(p * scale);
  return scaled;
}

}  // namespace

TEST(EdgeFlipsTest, Rhombus_FlipsToTheShortDiagonalAndStays) {
  for (const float scale : kScales) {
    MeshvaneMesh mesh = MakeSplitQuad(Scaled(kRhombus, scale));
    ASSERT_TRUE(mesh.ImproveTriangulationByEdgeFlips(false, 0.0f));
    EXPECT_TRUE(SplitAlong(mesh, 1, 3)) << scale;
    EXPECT_TRUE(FacesPointUp(mesh));
    // Run again: the short diagonal is already Delaunay.
    const std::vector<uint32_t> flipped = mesh.WedgeIndices;
    ASSERT_TRUE(mesh.ImproveTriangulationByEdgeFlips(false, 0.0f));
    EXPECT_EQ(mesh.WedgeIndices, flipped) << scale;
  }
}

TEST(EdgeFlipsTest, CoCircularSquare_FlipsInEveryPassAndEndsOnItsFirstDiagonal) {
  // Four corners on one circle count as inside, so the pair flips in each of the 50 passes; an
  // even count brings it back. Stopping one pass early or late would leave the other diagonal.
  for (const float scale : kScales) {
    for (const std::vector<Vec3>& corners : {std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                                             std::vector<Vec3>{{0, 0, 0}, {3, 0, 0}, {3, 1, 0}, {0, 1, 0}}}) {
      MeshvaneMesh mesh = MakeSplitQuad(Scaled(corners, scale));
      ASSERT_TRUE(mesh.ImproveTriangulationByEdgeFlips(false, 0.0f));
      EXPECT_TRUE(SplitAlong(mesh, 0, 2)) << scale;
      EXPECT_TRUE(FacesPointUp(mesh));
    }
  }
}

TEST(EdgeFlipsTest, NoFlipOntoAnEdgeThatAlreadyExists) {
  // The rhombus would flip to its short diagonal 1-3, but a face standing on that diagonal (its
  // own patch) already holds the edge: the flip would give the edge three faces.
  std::vector<Vec3> corners = kRhombus;
  corners.push_back(Vec3(2, 0, 2));
  MeshvaneMesh mesh = MakeMesh(corners, {0, 1, 2, 0, 2, 3, 1, 3, 4});
  ASSERT_TRUE(mesh.ImproveTriangulationByEdgeFlips(false, 0.0f));
  EXPECT_TRUE(SplitAlong(mesh, 0, 2));
  EXPECT_LE(meshtest::MaximumFacesPerEdge(mesh), 2u);
}

TEST(EdgeFlipsTest, PreservedAttributesTravelWithTheirCorners) {
  MeshvaneMesh mesh = MakeSplitQuad(kRhombus);
  TagCorners(mesh);
  mesh.WedgeColors[2].assign(6, MeshvaneColorRGBA<float>(0, 0, 0, 1));
  for (uint32_t w = 0; w < 6; ++w) mesh.WedgeColors[2][w].r = float(mesh.WedgeIndices[w]);
  const MeshvaneMesh original = mesh;

  ASSERT_TRUE(mesh.ImproveTriangulationByEdgeFlips(true, 0.0f));
  ASSERT_TRUE(SplitAlong(mesh, 1, 3));
  std::vector<uint32_t> sourceWedges;
  for (uint32_t w = 0; w < 6; ++w) {
    const uint32_t source = uint32_t(mesh.WedgeTexCoords[0][w].y);
    sourceWedges.push_back(source);
    // Every attribute of the slot comes from one original corner of the same vertex.
    EXPECT_EQ(mesh.WedgeTexCoords[0][w].x, float(mesh.WedgeIndices[w]));
    EXPECT_EQ(original.WedgeIndices[source], mesh.WedgeIndices[w]);
    EXPECT_EQ(mesh.WedgeNormals[w], original.WedgeNormals[source]);
    EXPECT_EQ(mesh.WedgeColors[2][w].r, float(mesh.WedgeIndices[w]));
  }
  // Face 0 takes the far corner of face 0, the far corner of face 1 and the old diagonal's start
  // from face 0; face 1 the two far corners the other way round and the diagonal's end.
  EXPECT_EQ(sourceWedges, (std::vector<uint32_t>{1, 5, 0, 5, 1, 4}));
}

TEST(EdgeFlipsTest, WithoutPreservedAttributesOnlyTheIndicesChange) {
  MeshvaneMesh mesh = MakeSplitQuad(kRhombus);
  TagCorners(mesh);
  const MeshvaneMesh original = mesh;
  ASSERT_TRUE(mesh.ImproveTriangulationByEdgeFlips(false, 0.0f));
  ASSERT_TRUE(SplitAlong(mesh, 1, 3));
  EXPECT_EQ(mesh.WedgeTexCoords[0], original.WedgeTexCoords[0]);
  EXPECT_EQ(mesh.WedgeNormals, original.WedgeNormals);
  EXPECT_NE(mesh.WedgeIndices, original.WedgeIndices);
}

TEST(EdgeFlipsTest, FoldedFacesShareAPatchOnlyUnderALowEnoughNormalLimit) {
  // The rhombus folded by 90 degrees along its long diagonal.
  const struct {
    float minimumDot;
    bool flipped;
  } cases[] = {{0.5f, false}, {0.0f, true}};
  for (const auto& c : cases) {
    MeshvaneMesh mesh = MakeSplitQuad({{0, 0, 0}, {2, -1, 0}, {4, 0, 0}, {2, 0, 1}});
    ASSERT_TRUE(mesh.ImproveTriangulationByEdgeFlips(false, c.minimumDot));
    EXPECT_EQ(SplitAlong(mesh, 1, 3), c.flipped) << c.minimumDot;
  }
}

TEST(EdgeFlipsTest, InvalidMeshWithPreservedAttributesIsRefusedUnchanged) {
  MeshvaneMesh mesh = MakeSplitQuad(kRhombus);
  mesh.WedgeNormals.resize(5);
  const std::vector<uint32_t> before = mesh.WedgeIndices;
  EXPECT_FALSE(mesh.ImproveTriangulationByEdgeFlips(true, 0.0f));
  EXPECT_EQ(mesh.WedgeIndices, before);
}

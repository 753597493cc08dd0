#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "MeshChecks.h"
#include "TestMeshes.h"
#include "mesh/MeshvaneMesh.h"

using namespace Meshvane;
using meshtest::ExpectNear;
using meshtest::MakeMesh;

namespace {

using Vec2 = MeshvaneVector2<float>;
using Vec3 = MeshvaneVector3<float>;

// One face in the plane x + y = 1, its wedges carrying the plane's unit normal and a tangent and
// binormal along the face.
MeshvaneMesh MakeSlantedFace() {
  MeshvaneMesh mesh = MakeMesh({{1, 0, 0}, {0, 1, 0}, {1, 0, 1}}, {0, 1, 2});
  const float s = std::sqrt(0.5f);
  mesh.WedgeNormals.assign(3, Vec3(s, s, 0));
  mesh.WedgeTangents.assign(3, Vec3(-s, s, 0));
  mesh.WedgeBinormals.assign(3, Vec3(0, 0, 1));
  return mesh;
}

constexpr float kTolerance = 1e-6f;

// Six faces with distinct corner data and one trailing wedge that belongs to no face.
MeshvaneMesh MakeFacesWithTrailingWedge() {
  std::vector<Vec3> positions;
  for (uint32_t v = 0; v < 8; ++v) positions.emplace_back(float(v), float(v * v), 0.0f);
  std::vector<uint32_t> wedges;
  for (uint32_t w = 0; w < 19; ++w) wedges.push_back((w * 5) % 8);
  MeshvaneMesh mesh = MakeMesh(positions, wedges);
  mesh.WedgeColors[1].resize(19);
  for (uint32_t w = 0; w < 19; ++w) {
    mesh.WedgeNormals[w] = Vec3(float(w), 1, 0);
    mesh.WedgeTexCoords[0][w] = Vec2(float(w), 0);
    mesh.WedgeColors[1][w] = MeshvaneColorRGBA<float>(float(w), 0, 0, 1);
  }
  mesh.FaceSubMeshIndices = {0, 1, 2, 3, 4, 5};
  for (uint32_t f = 0; f < 6; ++f) mesh.FaceMaterialIndices[f] = int32_t(f);
  return mesh;
}

}  // namespace

TEST(MeshTransformsTest, TransformByMatrix_IdentityChangesNothing) {
  MeshvaneMesh mesh = MakeSlantedFace();
  const MeshvaneMesh before = mesh;
  ASSERT_TRUE(mesh.TransformByMatrix(1, 0, 0, 0, 1, 0, 0, 0, 1));
  EXPECT_EQ(mesh.VertexPositions, before.VertexPositions);
  EXPECT_EQ(mesh.WedgeTangents, before.WedgeTangents);
  EXPECT_EQ(mesh.WedgeBinormals, before.WedgeBinormals);
  for (uint32_t w = 0; w < 3; ++w) ExpectNear(mesh.WedgeNormals[w], before.WedgeNormals[w], kTolerance);
}

TEST(MeshTransformsTest, TransformByMatrix_PositionIsARowVectorTimesTheMatrix) {
  MeshvaneMesh mesh = MakeSlantedFace();
  mesh.VertexPositions[0] = Vec3(1, 2, 3);
  // Row-major m0..m8; (1, 2, 3) times it is (1*1 + 2*4 + 3*7, 1*2 + 2*5 + 3*8, 1*3 + 2*6 + 3*9).
  ASSERT_TRUE(mesh.TransformByMatrix(1, 2, 3, 4, 5, 6, 7, 8, 10));
  EXPECT_EQ(mesh.VertexPositions[0], Vec3(30, 36, 45));
}

TEST(MeshTransformsTest, TransformByMatrix_NormalsStayPerpendicularUnderNonUniformScale) {
  // Scale x by 2 and z by 3, and a mirror in x, each with the face's normals kept on the surface:
  // the plain matrix would tilt them.
  const float matrices[][9] = {{2, 0, 0, 0, 1, 0, 0, 0, 3}, {-2, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0.5f, 0, 0, 1, 0, 0, 0, 1}};
  for (const float* m : matrices) {
    MeshvaneMesh mesh = MakeSlantedFace();
    const MeshvaneMesh before = mesh;
    ASSERT_TRUE(mesh.TransformByMatrix(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]));
    const Vec3 e1 = mesh.VertexPositions[1] - mesh.VertexPositions[0];
    const Vec3 e2 = mesh.VertexPositions[2] - mesh.VertexPositions[0];
    for (uint32_t w = 0; w < 3; ++w) {
      const Vec3& n = mesh.WedgeNormals[w];
      EXPECT_NEAR(n.Length(), 1.0f, 1e-6f);
      EXPECT_NEAR(n.Dot(e1), 0.0f, 1e-6f);
      EXPECT_NEAR(n.Dot(e2), 0.0f, 1e-6f);
      // The normal keeps facing the same side of the transformed face as before.
      const Vec3 mapped(m[0] * before.WedgeNormals[w].x + m[3] * before.WedgeNormals[w].y,
                        m[1] * before.WedgeNormals[w].x + m[4] * before.WedgeNormals[w].y, 0.0f);
      EXPECT_GT(n.Dot(mapped), 0.0f);
      // Tangents and binormals go through the matrix itself, unnormalised.
      const Vec3& t = before.WedgeTangents[w];
      EXPECT_EQ(mesh.WedgeTangents[w], Vec3(m[0] * t.x + m[3] * t.y + m[6] * t.z, m[1] * t.x + m[4] * t.y + m[7] * t.z,
                                            m[2] * t.x + m[5] * t.y + m[8] * t.z));
      EXPECT_EQ(mesh.WedgeBinormals[w], Vec3(m[6], m[7], m[8]));
    }
    // Winding is not changed.
    EXPECT_EQ(mesh.WedgeIndices, before.WedgeIndices);
  }
}

TEST(MeshTransformsTest, TransformByMatrix_UniformScaleKeepsUnitNormals) {
  MeshvaneMesh mesh = MakeSlantedFace();
  ASSERT_TRUE(mesh.TransformByMatrix(2, 0, 0, 0, 2, 0, 0, 0, 2));
  const float s = std::sqrt(0.5f);
  ExpectNear(mesh.WedgeNormals[0], Vec3(s, s, 0), kTolerance);
  EXPECT_EQ(mesh.WedgeTangents[0], Vec3(-2 * s, 2 * s, 0));
  EXPECT_EQ(mesh.VertexPositions[2], Vec3(2, 0, 2));
}

TEST(MeshTransformsTest, TransformByMatrix_RefusesInvalidIndices) {
  MeshvaneMesh mesh = MakeSlantedFace();
  mesh.WedgeIndices[0] = 3;
  EXPECT_FALSE(mesh.TransformByMatrix(2, 0, 0, 0, 2, 0, 0, 0, 2));
  EXPECT_EQ(mesh.VertexPositions[1], Vec3(0, 1, 0));
}

TEST(MeshTransformsTest, TransformWedgeTexCoords_ScalesAndOffsetsOneChannel) {
  MeshvaneMesh mesh = MakeSlantedFace();
  EXPECT_FALSE(mesh.TransformWedgeTexCoords(8, Vec2(2, 2), Vec2(0, 0)));
  EXPECT_FALSE(mesh.TransformWedgeTexCoords(1, Vec2(2, 2), Vec2(0, 0)));
  mesh.WedgeTexCoords[0] = {Vec2(1, 2), Vec2(0, 0), Vec2(-1, 0.5f)};
  ASSERT_TRUE(mesh.TransformWedgeTexCoords(0, Vec2(2, -1), Vec2(0.5f, 1)));
  EXPECT_EQ(mesh.WedgeTexCoords[0], (std::vector<Vec2>{Vec2(2.5f, -1), Vec2(0.5f, 1), Vec2(-1.5f, 0.5f)}));
}

TEST(MeshTransformsTest, FlipWindingOrder_ReversesFacesAndCornersAndTwiceRestores) {
  for (const bool negate : {false, true}) {
    MeshvaneMesh mesh = MakeFacesWithTrailingWedge();
    const MeshvaneMesh original = mesh;
    ASSERT_TRUE(mesh.FlipWindingOrder(negate));
    // Face f becomes face 5 - f with corner k taken from old corner 2 - k, every array alike.
    for (uint32_t f = 0; f < 6; ++f) {
      EXPECT_EQ(mesh.FaceMaterialIndices[f], original.FaceMaterialIndices[5 - f]);
      EXPECT_EQ(mesh.FaceSubMeshIndices[f], original.FaceSubMeshIndices[5 - f]);
      for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t w = 3 * f + k, old = 3 * (5 - f) + (2 - k);
        EXPECT_EQ(mesh.WedgeIndices[w], original.WedgeIndices[old]);
        EXPECT_EQ(mesh.WedgeTexCoords[0][w], original.WedgeTexCoords[0][old]);
        EXPECT_EQ(mesh.WedgeColors[1][w], original.WedgeColors[1][old]);
        EXPECT_EQ(mesh.WedgeNormals[w], negate ? -original.WedgeNormals[old] : original.WedgeNormals[old]);
      }
    }
    // The trailing wedge belongs to no face and stays where it is.
    EXPECT_EQ(mesh.WedgeIndices[18], original.WedgeIndices[18]);
    EXPECT_EQ(mesh.WedgeTexCoords[0][18], original.WedgeTexCoords[0][18]);

    ASSERT_TRUE(mesh.FlipWindingOrder(negate));
    EXPECT_EQ(mesh.WedgeIndices, original.WedgeIndices);
    EXPECT_EQ(mesh.WedgeNormals, original.WedgeNormals);
    EXPECT_EQ(mesh.WedgeTexCoords[0], original.WedgeTexCoords[0]);
    EXPECT_EQ(mesh.WedgeColors[1], original.WedgeColors[1]);
    EXPECT_EQ(mesh.FaceSubMeshIndices, original.FaceSubMeshIndices);
  }
}

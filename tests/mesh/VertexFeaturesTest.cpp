/*
 * Checks two per-vertex operations on small meshes whose answers can be worked out by hand:
 * feature values and offsetting along normals. The tests build a cube or a grid, call the mesh
 * method, then compare the outputs with exact or closed-form results. Both methods report a face
 * index beyond the vertex list by returning false.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "MessageLogCapture.h"
#include "TestMeshes.h"
#include "core/MessageLog.h"

using namespace Meshvane;
using meshtest::MakeMesh;
using meshtest::Vec3;

namespace {

// Vertex x + 2y + 4z of the unit cube; two triangles per side, wound outwards.
MeshvaneMesh MakeCube() {
  std::vector<Vec3> positions;
  for (int i = 0; i < 8; ++i) positions.emplace_back(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1));
  return MakeMesh(positions, {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                              2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5});
}

// An n x n grid of quads in z = 0, plus one vertex used by no face.
MeshvaneMesh MakeGridWithLooseVertex(uint32_t n) {
  MeshvaneMesh mesh = meshtest::MakeGrid(n);
  mesh.VertexPositions.emplace_back(9.0f, 9.0f, 9.0f);
  return mesh;
}

class VertexFeaturesTest : public meshtest::LogTest {};

}  // namespace

TEST_F(VertexFeaturesTest, FeatureValues_FlatIsZeroCornersAreBetweenZeroAndOne) {
  std::vector<float> values;
  ASSERT_TRUE(MakeGridWithLooseVertex(4).CalculateVertexFeatureValues(140.0f, 2, values));
  // A 4 x 4 grid has 5 * 5 = 25 vertices, and the loose one makes 26, so a vertex without faces
  // also gets a value, 0.
  EXPECT_EQ(values, std::vector<float>(26, 0.0f));

  ASSERT_TRUE(MakeCube().CalculateVertexFeatureValues(140.0f, 2, values));
  ASSERT_EQ(values.size(), 8u);
  for (float v : values) {
    EXPECT_GT(v, 0.0f);
    EXPECT_LT(v, 1.0f);
  }

  ASSERT_TRUE(MakeCube().CalculateVertexFeatureValues(140.0f, 0, values));
  EXPECT_EQ(values, std::vector<float>(8, 0.0f));
  ASSERT_TRUE(MakeCube().CalculateVertexFeatureValues(1.0f, 2, values));  // clamped
  EXPECT_EQ(values, std::vector<float>(8, 1.0f));
}

TEST_F(VertexFeaturesTest, FeatureValues_InvalidMeshLeavesTheOutputAlone) {
  MeshvaneMesh mesh = MakeCube();
  mesh.WedgeIndices[4] = 8;
  // A filled vector shows that a failed call neither clears nor resizes it.
  std::vector<float> values{0.5f};
  EXPECT_FALSE(mesh.CalculateVertexFeatureValues(140.0f, 2, values));
  EXPECT_EQ(values, std::vector<float>{0.5f});
}

TEST_F(VertexFeaturesTest, Offset_CubeCornersMoveAlongTheirDiagonal) {
  MeshvaneMesh mesh = MakeCube();
  IndexSet fixed;
  fixed.Insert(7);
  ASSERT_TRUE(mesh.OffsetVerticesAlongNormals(0.1f, &fixed));
  // A unit diagonal has components of 1 / sqrt(3), so each coordinate moves by about 0.0577.
  // Vertex 1 has one triangle on two of its sides but two on the third, so an unweighted sum of
  // triangle normals would tilt away from the diagonal.
  const float d = 0.1f / std::sqrt(3.0f);
  for (int i = 0; i < 7; ++i) {
    const Vec3 corner(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1));
    const Vec3 expected = corner + Vec3(corner.x * 2 - 1, corner.y * 2 - 1, corner.z * 2 - 1) * d;
    EXPECT_NEAR(mesh.VertexPositions[i].x, expected.x, 1e-6f) << i;
    EXPECT_NEAR(mesh.VertexPositions[i].y, expected.y, 1e-6f) << i;
    EXPECT_NEAR(mesh.VertexPositions[i].z, expected.z, 1e-6f) << i;
  }
  EXPECT_EQ(mesh.VertexPositions[7], Vec3(1, 1, 1));
}

TEST_F(VertexFeaturesTest, Offset_FlatGridMovesAlongItsNormalAndDegenerateFacesMoveNothing) {
  MeshvaneMesh grid = MakeGridWithLooseVertex(3);
  ASSERT_TRUE(grid.OffsetVerticesAlongNormals(0.25f, nullptr));
  for (size_t v = 0; v < 16; ++v) EXPECT_FLOAT_EQ(grid.VertexPositions[v].z, 0.25f) << v;
  EXPECT_EQ(grid.VertexPositions[16], Vec3(9, 9, 9));  // on no face

  MeshvaneMesh unchanged = MakeGridWithLooseVertex(2);
  const std::vector<Vec3> before = unchanged.VertexPositions;
  ASSERT_TRUE(unchanged.OffsetVerticesAlongNormals(0.0f, nullptr));
  EXPECT_EQ(unchanged.VertexPositions, before);

  // The first face is collinear and the second repeats vertex 0, so neither has a normal.
  // Normalising a zero vector without a check would give NaN and fail the comparisons below.
  MeshvaneMesh flat = MakeMesh({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, 1, 2, 0, 0, 1});
  ASSERT_TRUE(flat.OffsetVerticesAlongNormals(1.0f, nullptr));
  EXPECT_EQ(flat.VertexPositions[0], Vec3(0, 0, 0));
  EXPECT_EQ(flat.VertexPositions[2], Vec3(2, 0, 0));

  // With three vertices, 2 is the last valid index.
  flat.WedgeIndices[0] = 3;
  EXPECT_FALSE(flat.OffsetVerticesAlongNormals(1.0f, nullptr));
}

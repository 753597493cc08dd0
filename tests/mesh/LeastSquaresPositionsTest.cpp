/*
 * Checks SolveVertexPositionsLeastSquares against answers found by other means: a closed form for
 * one triangle, a dense LAPACK solve for a jittered grid, and the scaled result of the same grid
 * in other units. The call overwrites VertexPositions in place, so the tests keep the old
 * positions, or a copy of the mesh, wherever they compare with them later. The other tests pin
 * down what has to stay put: zero weight, unused vertices and a mesh with a bad index.
 */
#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <random>
#include <vector>

#include "TestMeshes.h"
#include "mesh/MeshvaneMesh.h"

using namespace Meshvane;
using Vec3f = MeshvaneVector3<float>;

TEST(LeastSquaresPositionsTest, SingleTriangleMovesAQuarterOfTheWayFromTheCentroid) {
  MeshvaneMesh mesh;
  const std::vector<Vec3f> corners = {Vec3f(0, 0, 0), Vec3f(3, 0, 0), Vec3f(0, 6, 3)};
  mesh = meshtest::MakeMesh(corners, {0, 1, 2});
  ASSERT_TRUE(mesh.SolveVertexPositionsLeastSquares(1.0f));
  const Vec3f c(1, 2, 1);
  for (int v = 0; v < 3; ++v) {
    // With weight 1 the three sides form a Laplacian that multiplies an offset from the centroid
    // by 3, so the solve divides that offset by 1 + 3 = 4. Corner (3, 0, 0) has offset (2, -2, -1)
    // and lands on (1.5, 1.5, 0.75).
    const Vec3f expected = c + (corners[v] - c) * 0.25f;
    EXPECT_NEAR(mesh.VertexPositions[v].x, expected.x, 1e-5);
    EXPECT_NEAR(mesh.VertexPositions[v].y, expected.y, 1e-5);
    EXPECT_NEAR(mesh.VertexPositions[v].z, expected.z, 1e-5);
  }
}

TEST(LeastSquaresPositionsTest, ZeroWeightUnusedVerticesAndFlatAxesStayPut) {
  MeshvaneMesh mesh;
  // In the plane x = 0, with an unused vertex.
  const std::vector<Vec3f> positions = {Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 0.3f, 1.7f), Vec3f(0, 4, 4),
                                        Vec3f(7, 8, 9)};
  mesh = meshtest::MakeMesh(positions, {0, 1, 2, 1, 3, 2});

  MeshvaneMesh unchanged = mesh;
  ASSERT_TRUE(unchanged.SolveVertexPositionsLeastSquares(0.0f));
  EXPECT_EQ(unchanged.VertexPositions, positions);

  ASSERT_TRUE(mesh.SolveVertexPositionsLeastSquares(2.0f));
  // An unused vertex touches no side, so its equation is just u = p and the comparison can be
  // exact.
  EXPECT_EQ(mesh.VertexPositions[4], positions[4]);
  for (int v = 0; v < 4; ++v) EXPECT_EQ(mesh.VertexPositions[v].x, 0.0f);
  EXPECT_NE(mesh.VertexPositions[3], positions[3]);
}

TEST(LeastSquaresPositionsTest, BadWedgeIndexChangesNothing) {
  MeshvaneMesh mesh;
  mesh = meshtest::MakeMesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)}, {0, 1, 5});
  EXPECT_FALSE(mesh.SolveVertexPositionsLeastSquares(1.0f));
  EXPECT_EQ(mesh.VertexPositions[1], Vec3f(1, 0, 0));
}

TEST(LeastSquaresPositionsTest, LargerMeshAgreesWithADirectSolve) {
  MeshvaneMesh mesh = meshtest::MakeGrid(9);
  std::mt19937 random(5);
  std::uniform_real_distribution<float> jitter(-0.3f, 0.3f);
  for (Vec3f& p : mesh.VertexPositions) p = Vec3f(p.x + jitter(random), p.y + jitter(random), jitter(random) * 3);
  const std::vector<Vec3f> before = mesh.VertexPositions;
  const float weight = 0.7f;
  ASSERT_TRUE(mesh.SolveVertexPositionsLeastSquares(weight));

  // (I + w² L) u = p with L the Laplacian of the face sides, solved densely by LU.
  const int n = static_cast<int>(before.size());
  std::vector<double> m(size_t(n) * n, 0.0);
  for (int v = 0; v < n; ++v) m[size_t(v) * n + v] = 1.0;
  const double w2 = double(weight) * double(weight);
  for (size_t w = 0; w < mesh.WedgeIndices.size(); ++w) {
    const uint32_t a = mesh.WedgeIndices[w];
    // The next corner of the same face, wrapping at the third: w = 5 gives 3 + 6 % 3 = 3. A side
    // shared by two faces is added once from each, so it counts double.
    const uint32_t b = mesh.WedgeIndices[3 * (w / 3) + (w + 1) % 3];
    m[size_t(a) * n + a] += w2;
    m[size_t(b) * n + b] += w2;
    m[size_t(a) * n + b] -= w2;
    m[size_t(b) * n + a] -= w2;
  }
  std::vector<double> rhs(size_t(n) * 3);
  for (int v = 0; v < n; ++v) {
    for (int axis = 0; axis < 3; ++axis) rhs[size_t(v) * 3 + axis] = before[v][axis];
  }
  std::vector<lapack_int> pivots(n);
  // dgesv overwrites m with its factors and rhs with the solution, and returns 0 on success. The
  // three axes are solved together as three right-hand sides, hence the row length 3 of the
  // row-major rhs.
  ASSERT_EQ(LAPACKE_dgesv(LAPACK_ROW_MAJOR, n, 3, m.data(), n, pivots.data(), rhs.data(), 3), 0);
  double largestMove = 0;
  for (int v = 0; v < n; ++v) {
    for (int axis = 0; axis < 3; ++axis) {
      EXPECT_NEAR(mesh.VertexPositions[v][axis], rhs[size_t(v) * 3 + axis], 1e-4);
      largestMove = std::max(largestMove, std::fabs(double(mesh.VertexPositions[v][axis]) - before[v][axis]));
    }
  }
  // If the grid hardly moved, a solve that did nothing could pass the comparison above.
  EXPECT_GT(largestMove, 0.1);
}

// The solve stops at a residual measured against the mesh's own coordinates, so the same mesh in
// any unit comes back the same up to the scale: powers of two scale every step exactly. An axis
// whose coordinates are all 0 (a flat mesh) stays 0.
TEST(LeastSquaresPositionsTest, TheSameMeshInAnyUnitMovesAlike) {
  MeshvaneMesh base = meshtest::MakeGrid(9);
  std::mt19937 random(9);
  std::uniform_real_distribution<float> jitter(-0.3f, 0.3f);
  for (Vec3f& p : base.VertexPositions) p = Vec3f(p.x + jitter(random), p.y + jitter(random), 0.0f);
  MeshvaneMesh reference = base;
  ASSERT_TRUE(reference.SolveVertexPositionsLeastSquares(0.7f));
  for (const float scale : {1.0f / 131072.0f, 1.0f / 1024.0f, 1024.0f, 131072.0f}) {
    MeshvaneMesh mesh = base;
    for (Vec3f& p : mesh.VertexPositions) p = p * scale;
    ASSERT_TRUE(mesh.SolveVertexPositionsLeastSquares(0.7f));
    for (size_t v = 0; v < mesh.VertexPositions.size(); ++v) {
      EXPECT_EQ(mesh.VertexPositions[v], reference.VertexPositions[v] * scale) << "scale " << scale << " vertex " << v;
      EXPECT_EQ(mesh.VertexPositions[v].z, 0.0f);
    }
  }
}

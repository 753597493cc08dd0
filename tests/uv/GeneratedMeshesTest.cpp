#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "MeshChecks.h"
#include "UvLayoutChecks.h"

using namespace Meshvane;
using meshtest::Vec2;
using meshtest::Vec3;

TEST(GeneratedMeshes, BumpyTorusIsClosedConsistentAndFacesOutward) {
  MeshvaneMesh large;
  generated::FillBumpyTorus(&large, 316);
  EXPECT_EQ(large.GetFaceCount(), 199712u);
  EXPECT_TRUE(large.IsValid());

  MeshvaneMesh mesh;
  generated::FillBumpyTorus(&mesh, 137);
  ASSERT_EQ(mesh.GetFaceCount(), 37538u);
  EXPECT_EQ(mesh.GetVertexCount(), 137u * 137u);
  EXPECT_TRUE(mesh.IsValid());
  EXPECT_TRUE(meshtest::IsClosedAndConsistent(mesh));
  uint32_t inward = 0;
  for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
    Vec3 centroid(0, 0, 0);
    for (int k = 0; k < 3; ++k) centroid += mesh.VertexPositions[mesh.WedgeIndices[3 * f + k]] * (1.0f / 3.0f);
    // The point of the tube's centre circle nearest the face.
    Vec3 ring(centroid.x, centroid.y, 0.0f);
    ring.Normalize();
    if (meshtest::FaceNormal(mesh, f).Dot(centroid - ring) <= 0.0f) ++inward;
  }
  EXPECT_EQ(inward, 0u);
  // One unit smooth normal per wedge, agreeing with the faces around it.
  ASSERT_EQ(mesh.WedgeNormals.size(), mesh.WedgeIndices.size());
  for (uint32_t w = 0; w < mesh.GetWedgeCount(); ++w) {
    ASSERT_NEAR(mesh.WedgeNormals[w].Length(), 1.0f, 1e-5f);
    ASSERT_GT(mesh.WedgeNormals[w].Dot(meshtest::FaceNormal(mesh, w / 3)), 0.8f);
  }
  // Channel 0 is the (s, t) parameterisation: one chart filling the square.
  const uvcheck::UvLayoutReport layout = uvcheck::CheckUvLayout(&mesh);
  EXPECT_TRUE(layout.IsClean()) << layout.Summary();
  EXPECT_EQ(layout.chartCount, 1u);
  EXPECT_EQ(layout.utilisation, 1.0);
}

TEST(GeneratedMeshes, ScanSurfaceIsOpenWithTwelveRoundHoles) {
  for (const uint32_t n : {48u, 325u}) {
    SCOPED_TRACE(n);
    MeshvaneMesh mesh;
    generated::FillScanSurface(&mesh, n);
    EXPECT_TRUE(mesh.IsValid());
    if (n == 325) {
      EXPECT_GT(mesh.GetFaceCount(), 195000u);
      EXPECT_LT(mesh.GetFaceCount(), 205000u);
    }
    // Manifold and consistently wound; the outer border and the twelve holes are one loop each.
    EXPECT_LE(meshtest::MaximumFacesPerEdge(mesh), 2u);
    EXPECT_EQ(meshtest::ReversedEdgeCount(mesh), 0u);
    BoundaryLoopList loops;
    ASSERT_TRUE(mesh.GetBoundaryLoops(loops, {}));
    EXPECT_EQ(loops.size(), 13u);
    EXPECT_TRUE(meshtest::FacesPointUp(mesh));
    // Every vertex is used.
    std::vector<bool> used(mesh.GetVertexCount(), false);
    for (const uint32_t v : mesh.WedgeIndices) used[v] = true;
    EXPECT_EQ(std::count(used.begin(), used.end(), false), 0);
  }
  // The same seed gives the same surface, another seed other holes.
  MeshvaneMesh a, b, c;
  generated::FillScanSurface(&a, 48, 1);
  generated::FillScanSurface(&b, 48, 1);
  generated::FillScanSurface(&c, 48, 2);
  EXPECT_EQ(a.WedgeIndices, b.WedgeIndices);
  EXPECT_EQ(a.VertexPositions, b.VertexPositions);
  EXPECT_NE(a.WedgeIndices, c.WedgeIndices);
}

TEST(GeneratedMeshes, BumpyTorusPatchesAreSeparateShellsOfArcLengthUVs) {
  MeshvaneMesh mesh;
  generated::FillBumpyTorusPatches(&mesh, 48, 10);  // 5 x 5 patches, the last row and column 8 quads
  EXPECT_TRUE(mesh.IsValid());
  uvcheck::UvLayoutOptions options;
  options.width = options.height = 64;
  const uvcheck::UvLayoutReport layout = uvcheck::CheckUvLayout(&mesh, options);
  EXPECT_EQ(layout.chartCount, 25u);
  EXPECT_EQ(layout.flippedFaces, 0u);
  // A quad spans 2 pi / 48 around the main axis and 2 pi 0.35 / 48 around the tube.
  const double pi = 3.14159265358979323846;
  const Vec2 a = mesh.WedgeTexCoords[0][0], b = mesh.WedgeTexCoords[0][1], d = mesh.WedgeTexCoords[0][5];
  EXPECT_NEAR(std::hypot(b.x - a.x, b.y - a.y), 2 * pi / 48, 1e-5);
  EXPECT_NEAR(std::hypot(d.x - a.x, d.y - a.y), 2 * pi * 0.35 / 48, 1e-5);
}

TEST(GeneratedMeshes, CylinderFacesOutwardWithTheTangentFrameOfItsCoordinates) {
  MeshvaneMesh mesh;
  generated::FillCylinder(&mesh, 24, 6, 0.5f, 2.0f);
  ASSERT_EQ(mesh.GetFaceCount(), 2u * 24u * 6u);
  EXPECT_TRUE(mesh.IsValid());
  for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
    const Vec3 n = meshtest::FaceNormal(mesh, f);
    const Vec3 radial = mesh.WedgeNormals[3 * f];
    ASSERT_GT(n.Dot(radial), 0.9f) << f;
  }
  // The frame the mesh carries is the one tangents computed from its coordinates give.
  MeshvaneMesh recomputed = mesh;
  ASSERT_TRUE(recomputed.CalculateTangentsMikkTSpace(0, 0.0f));
  for (uint32_t w = 0; w < mesh.GetWedgeCount(); ++w) {
    Vec3 t = recomputed.WedgeTangents[w], b = recomputed.WedgeBinormals[w];
    t.Normalize();
    b.Normalize();
    ASSERT_GT(t.Dot(mesh.WedgeTangents[w]), 0.98f) << w;
    ASSERT_GT(b.Dot(mesh.WedgeBinormals[w]), 0.98f) << w;
  }
  const uvcheck::UvLayoutReport layout = uvcheck::CheckUvLayout(&mesh);
  EXPECT_TRUE(layout.IsClean()) << layout.Summary();
  EXPECT_EQ(layout.chartCount, 1u);
}

// The target rasterisation: where each face lands in texture space, what every covered texel holds,
// the cage pass, and the host's normals around SmoothTargetNormals.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "BakeTestSupport.h"
#include "MessageLogCapture.h"
#include "bake/TargetRasterization.h"

using namespace Meshvane;
using namespace baketest;

namespace {

// Face f's corners in texel units by the documented rule: (clamp(u W, 0, W), clamp(v' H, 0, H))
// with v' = 1 - v under MeshFormatType 1.
void TexelPoints(const MeshvaneMesh& mesh, uint32_t f, uint32_t width, uint32_t height, Vec2 (&points)[3]) {
  const bool flip = mesh.GetMeshFormatType() == 1;
  for (int k = 0; k < 3; ++k) {
    const Vec2 uv = mesh.WedgeTexCoords[0][3 * f + k];
    const float v = flip ? 1.0f - uv.y : uv.y;
    points[k] = Vec2(std::clamp(uv.x * float(width), 0.0f, float(width)),
                     std::clamp(v * float(height), 0.0f, float(height)));
  }
}

// The weights of a point for a triangle, in double.
Vec3d Barycentric(const Vec2 (&p)[3], double x, double y) {
  const double x0 = p[0].x, y0 = p[0].y, x1 = p[1].x, y1 = p[1].y, x2 = p[2].x, y2 = p[2].y;
  const double area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
  const double w1 = ((x - x0) * (y2 - y0) - (x2 - x0) * (y - y0)) / area;
  const double w2 = ((x1 - x0) * (y - y0) - (x - x0) * (y1 - y0)) / area;
  return Vec3d(1.0 - w1 - w2, w1, w2);
}

bool PagesEqual(const TexturePage& a, const TexturePage& b) {
  return a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight() &&
         std::memcmp(a.GetData(), b.GetData(), size_t(a.GetWidth()) * a.GetHeight() * a.GetBytesPerPixel()) == 0;
}

bool ContextsEqual(const BakeContext& a, const BakeContext& b) {
  return PagesEqual(a.TexelPositions, b.TexelPositions) && PagesEqual(a.TexelBarycentrics, b.TexelBarycentrics) &&
         PagesEqual(a.TexelFaces, b.TexelFaces) && PagesEqual(a.TexelNormals, b.TexelNormals);
}

// The position the bake stores for weights on a face: interpolated in double, rounded to float.
Vec3 InterpolatedPosition(const MeshvaneMesh& mesh, uint32_t f, const Vec3& w) {
  const Vec3& p0 = mesh.VertexPositions[mesh.WedgeIndices[3 * f]];
  const Vec3& p1 = mesh.VertexPositions[mesh.WedgeIndices[3 * f + 1]];
  const Vec3& p2 = mesh.VertexPositions[mesh.WedgeIndices[3 * f + 2]];
  const double b0 = w.x, b1 = w.y, b2 = w.z;
  return Vec3(float(b0 * p0.x + b1 * p1.x + b2 * p2.x), float(b0 * p0.y + b1 * p1.y + b2 * p2.y),
              float(b0 * p0.z + b1 * p1.z + b2 * p2.z));
}

// The normal it stores: interpolated in float, normalised.
Vec3 InterpolatedNormal(const MeshvaneMesh& mesh, uint32_t f, const Vec3& w) {
  const Vec3* n = &mesh.WedgeNormals[3 * f];
  Vec3 normal = n[0] * w.x + n[1] * w.y + n[2] * w.z;
  normal.Normalize();
  return normal;
}

class TargetRasterizationTest : public meshtest::LogTest {};

}  // namespace

TEST_F(TargetRasterizationTest, MeshFormatTypeOneFlipsVSoThatVZeroIsThePagesLastRow) {
  // The triangle (0, 0), (1, 0), (0, 1): with V flipped it covers the texels below the diagonal
  // from texel point (0, 0) to (W, H); without, those above the other diagonal. A pixel belongs to
  // the triangle when its corner (x, y) does (top-left rule).
  const Vec2 uv[3] = {Vec2(0, 0), Vec2(1, 0), Vec2(0, 1)};
  for (const int32_t format : {0, 1}) {
    MeshvaneMesh target = MakeTexturedMesh({FlatTriangle(uv[0], uv[1], uv[2])}, format);
    BakeContext context(&target, &target, 16, 16);
    Rasterize(context, target);
    uint32_t covered = 0;
    for (uint32_t y = 0; y < 16; ++y) {
      for (uint32_t x = 0; x < 16; ++x) {
        const bool expected = format == 1 ? x < y : x + y < 16;
        EXPECT_EQ(Covered(context, x, y), expected) << "format " << format << " texel " << x << ", " << y;
        covered += Covered(context, x, y);
      }
    }
    EXPECT_EQ(covered, format == 1 ? 120u : 136u);
  }

  // Thin strips along v = 0 and v = 1 land on the last or the first rows.
  struct Case {
    float v0, v1;
    int32_t format;
    uint32_t firstRow, lastRow;
  };
  const Case cases[] = {{0.0f, 0.25f, 0, 0, 3}, {0.0f, 0.25f, 1, 12, 15}, {0.75f, 1.0f, 0, 12, 15},
                        {0.75f, 1.0f, 1, 0, 3}};
  for (const Case& c : cases) {
    MeshvaneMesh target = MakeTexturedMesh(
        {FlatTriangle(Vec2(0, c.v0), Vec2(1, c.v0), Vec2(1, c.v1)), FlatTriangle(Vec2(0, c.v0), Vec2(1, c.v1), Vec2(0, c.v1))},
        c.format);
    BakeContext context(&target, &target, 16, 16);
    Rasterize(context, target);
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x = 0; x < 16; ++x)
        EXPECT_EQ(Covered(context, x, y), y >= c.firstRow && y <= c.lastRow)
            << "v " << c.v0 << ".." << c.v1 << " format " << c.format << " texel " << x << ", " << y;
  }
}

TEST_F(TargetRasterizationTest, CoveredTexelsHoldTheLastCoveringFaceWithItsWeightsPositionAndNormal) {
  struct Case {
    uint32_t width, height;
    int32_t format;
    uint32_t seed;
  };
  for (const Case& c : {Case{64, 48, 0, 1}, Case{64, 48, 1, 2}, Case{16, 128, 1, 3}, Case{200, 96, 0, 4}}) {
    // Overlapping random triangles, a few reaching beyond the unit square.
    MeshvaneMesh target = RandomTexturedMesh(60, c.seed, -0.1f, 1.1f, c.format);
    BakeContext context(&target, &target, c.width, c.height);
    Rasterize(context, target);

    // The reference: every face on its own through the rasterizer, later faces overwriting.
    std::vector<int64_t> expectedFace(context.TexelCount(), -1);
    for (uint32_t f = 0; f < target.GetFaceCount(); ++f) {
      Vec2 points[3];
      TexelPoints(target, f, c.width, c.height, points);
      for (const auto& [texel, weights] : DirectCoverage(c.width, c.height, points)) expectedFace[texel] = f;
    }
    uint32_t covered = 0;
    for (uint64_t t = 0; t < context.TexelCount(); ++t) {
      ASSERT_EQ(context.IsCovered(t), expectedFace[t] >= 0) << "texel " << t;
      if (expectedFace[t] < 0) continue;
      ++covered;
      const uint32_t f = context.TexelFaces.GetPixels()[t][0];
      ASSERT_EQ(f, uint32_t(expectedFace[t])) << "texel " << t;
      Vec2 points[3];
      TexelPoints(target, f, c.width, c.height, points);
      const Vec3 w = context.TexelBarycentrics.GetPixels()[t];
      const Vec3d exact = Barycentric(points, double(t % c.width) + 0.5, double(t / c.width) + 0.5);
      EXPECT_NEAR(w.x, exact.x, 1e-5) << "texel " << t;
      EXPECT_NEAR(w.y, exact.y, 1e-5) << "texel " << t;
      EXPECT_NEAR(w.z, exact.z, 1e-5) << "texel " << t;
      EXPECT_EQ(context.TexelPositions.GetPixels()[t], InterpolatedPosition(target, f, w)) << "texel " << t;
      const Vec3 n = context.TexelNormals.GetPixels()[t];
      EXPECT_EQ(n, InterpolatedNormal(target, f, w)) << "texel " << t;
      EXPECT_NEAR(std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z), 1.0, 1e-6);
    }
    EXPECT_GT(covered, context.TexelCount() / 4);
  }
}

TEST_F(TargetRasterizationTest, WhereFacesOverlapInTextureSpaceTheHigherIndexWins) {
  // Faces 0 and 2 share their layout, face 1 lies over half of it: face 2 takes all of face 0's
  // texels, face 1 keeps only what face 2 does not cover.
  const Vec2 a(0.1f, 0.1f), b(0.9f, 0.1f), c(0.1f, 0.9f);
  MeshvaneMesh target = MakeTexturedMesh(
      {FlatTriangle(a, b, c, 0.0f), FlatTriangle(Vec2(0.1f, 0.1f), Vec2(0.9f, 0.9f), Vec2(0.1f, 0.9f), 1.0f),
       FlatTriangle(a, b, c, 2.0f)});
  BakeContext context(&target, &target, 32, 32);
  Rasterize(context, target);
  Vec2 points[3];
  TexelPoints(target, 2, 32, 32, points);
  const auto face2 = DirectCoverage(32, 32, points);
  uint32_t face1 = 0;
  for (uint64_t t = 0; t < context.TexelCount(); ++t) {
    if (!context.IsCovered(t)) continue;
    const uint32_t f = context.TexelFaces.GetPixels()[t][0];
    EXPECT_NE(f, 0u);
    EXPECT_EQ(f == 2, face2.count(t) == 1) << "texel " << t;
    EXPECT_NEAR(context.TexelPositions.GetPixels()[t].z, float(f), 1e-5);
    face1 += f == 1;
  }
  EXPECT_GT(face1, 0u);
}

TEST_F(TargetRasterizationTest, TwoTrianglesTilingTheSquareCoverEveryTexelOnce) {
  const Vec2 p00(0, 0), p10(1, 0), p11(1, 1), p01(0, 1);
  for (const int32_t format : {0, 1}) {
    MeshvaneMesh lower = MakeTexturedMesh({FlatTriangle(p00, p10, p11)}, format);
    MeshvaneMesh upper = MakeTexturedMesh({FlatTriangle(p00, p11, p01)}, format);
    BakeContext a(&lower, &lower, 40, 24), b(&upper, &upper, 40, 24);
    Rasterize(a, lower);
    Rasterize(b, upper);
    for (uint64_t t = 0; t < a.TexelCount(); ++t) EXPECT_NE(a.IsCovered(t), b.IsCovered(t)) << "texel " << t;
  }
}

TEST_F(TargetRasterizationTest, CoordinatesOutsideTheUnitSquareAreSqueezedOntoTheBorder) {
  // The same triangles, once with coordinates beyond 0..1 and once with those coordinates clamped
  // by hand, give the same pages; a triangle wholly beyond the border is squeezed flat.
  const std::vector<TexturedTriangle> outside = {
      FlatTriangle(Vec2(-0.5f, 0.25f), Vec2(0.25f, 0.25f), Vec2(-0.5f, 0.75f), 1.0f),
      FlatTriangle(Vec2(0.5f, -1.0f), Vec2(2.0f, 0.5f), Vec2(0.75f, 0.5f), 2.0f),
      FlatTriangle(Vec2(1.2f, 0.1f), Vec2(1.6f, 0.2f), Vec2(1.3f, 0.9f), 3.0f)};
  std::vector<TexturedTriangle> clamped = outside;
  for (TexturedTriangle& t : clamped)
    for (Vec2& uv : t.uv) uv = Vec2(std::clamp(uv.x, 0.0f, 1.0f), std::clamp(uv.y, 0.0f, 1.0f));
  for (const int32_t format : {0, 1}) {
    MeshvaneMesh a = MakeTexturedMesh(outside, format), b = MakeTexturedMesh(clamped, format);
    BakeContext contextA(&a, &a, 32, 32), contextB(&b, &b, 32, 32);
    Rasterize(contextA, a);
    Rasterize(contextB, b);
    EXPECT_TRUE(ContextsEqual(contextA, contextB));
    uint32_t onBorderColumn = 0;
    for (uint64_t t = 0; t < contextA.TexelCount(); ++t) {
      if (!contextA.IsCovered(t)) continue;
      EXPECT_NE(contextA.TexelFaces.GetPixels()[t][0], 2u);  // flattened onto u = 1
      onBorderColumn += t % 32 == 0;
    }
    EXPECT_GT(onBorderColumn, 0u);
  }
}

TEST_F(TargetRasterizationTest, CageMovesRayOriginsAndDirectionsButNeverAddsCoverage) {
  // The target covers the lower-left half, the cage (laid out over the whole square, with another
  // format) lies at z = 1 with normals along +y.
  const Vec2 p00(0, 0), p10(1, 0), p11(1, 1), p01(0, 1);
  MeshvaneMesh target = MakeTexturedMesh({FlatTriangle(p00, p10, p01, 0.0f)});
  std::vector<TexturedTriangle> cageTriangles = {FlatTriangle(p00, p10, p11, 1.0f, Vec3(0, 1, 0)),
                                                 FlatTriangle(p00, p11, p01, 1.0f, Vec3(0, 1, 0))};
  for (TexturedTriangle& t : cageTriangles) {
    for (int k = 0; k < 3; ++k) {
      t.position[k] = Vec3(t.uv[k].x * 3.0f, t.uv[k].y * 3.0f, 1.0f);
      t.uv[k].y = 1.0f - t.uv[k].y;  // the same layout under MeshFormatType 1
    }
  }
  const MeshvaneMesh cage = MakeTexturedMesh(cageTriangles, 1);

  BakeContext plain(&target, &target, 32, 32), withCage(&target, &target, 32, 32), cagePositions(&target, &target, 32, 32);
  Rasterize(plain, target);
  Rasterize(withCage, target, &cage, true);
  Rasterize(cagePositions, target, &cage, false);

  // Where the cage lies over the target the texel takes the cage's point; both layouts give the
  // texel centre the same coordinates, so the point is (3 u, 3 v, 1).
  uint32_t covered = 0;
  for (uint64_t t = 0; t < plain.TexelCount(); ++t) {
    ASSERT_EQ(withCage.IsCovered(t), plain.IsCovered(t)) << "texel " << t;
    ASSERT_EQ(cagePositions.IsCovered(t), plain.IsCovered(t)) << "texel " << t;
    if (!plain.IsCovered(t)) continue;
    ++covered;
    const double u = (double(t % 32) + 0.5) / 32, v = (double(t / 32) + 0.5) / 32;
    for (const BakeContext* context : {&withCage, &cagePositions}) {
      const Vec3 p = context->TexelPositions.GetPixels()[t];
      EXPECT_NEAR(p.x, 3.0 * u, 1e-5) << "texel " << t;
      EXPECT_NEAR(p.y, 3.0 * v, 1e-5) << "texel " << t;
      EXPECT_EQ(p.z, 1.0f);
      EXPECT_EQ(context->TexelFaces.GetPixels()[t][0], plain.TexelFaces.GetPixels()[t][0]);
      EXPECT_EQ(context->TexelBarycentrics.GetPixels()[t], plain.TexelBarycentrics.GetPixels()[t]);
    }
    EXPECT_EQ(withCage.TexelNormals.GetPixels()[t], Vec3(0, 1, 0));
  }
  EXPECT_GT(covered, 0u);
  // Without cage normals only the positions change.
  EXPECT_TRUE(PagesEqual(cagePositions.TexelNormals, plain.TexelNormals));
  EXPECT_TRUE(PagesEqual(cagePositions.TexelFaces, plain.TexelFaces));
  EXPECT_TRUE(PagesEqual(cagePositions.TexelBarycentrics, plain.TexelBarycentrics));
  EXPECT_FALSE(PagesEqual(cagePositions.TexelPositions, plain.TexelPositions));
}

TEST_F(TargetRasterizationTest, SmoothedNormalsAreRasterisedAndTheHostsNormalsPutBackOnEveryPath) {
  // A ridge of two faces with a normal of their own on every wedge.
  const Vec2 p00(0, 0), p10(1, 0), p11(1, 1), p01(0, 1);
  std::vector<TexturedTriangle> triangles = {FlatTriangle(p00, p10, p11), FlatTriangle(p00, p11, p01)};
  triangles[0].position[1].z = 0.5f;
  triangles[1].position[2].z = -0.5f;
  MeshvaneMesh target = MakeTexturedMesh(triangles);
  // Share the diagonal's vertices so smoothing mixes the faces.
  target.WedgeIndices = {0, 1, 2, 0, 2, 5};
  target.WedgeNormals = {Vec3(0.1f, 0, 1), Vec3(0, 0.3f, 1), Vec3(0.2f, 0.2f, 1),
                         Vec3(-0.1f, 0, 1), Vec3(0, -0.3f, 1), Vec3(0.5f, 0, 1)};
  const std::vector<Vec3> hostNormals = target.WedgeNormals;

  MeshvaneMesh smoothedCopy = target;
  ASSERT_TRUE(smoothedCopy.CalculateNormals(360.0f, false));
  ASSERT_NE(smoothedCopy.WedgeNormals, hostNormals);
  BakeContext expected(&smoothedCopy, &smoothedCopy, 32, 32);
  Rasterize(expected, smoothedCopy);

  BakeContext smoothed(&target, &target, 32, 32);
  Rasterize(smoothed, target, nullptr, true, true);
  EXPECT_TRUE(ContextsEqual(smoothed, expected));
  ASSERT_EQ(target.WedgeNormals.size(), hostNormals.size());
  EXPECT_EQ(std::memcmp(target.WedgeNormals.data(), hostNormals.data(), hostNormals.size() * sizeof(Vec3)), 0);

  // A fault right after the smoothing ends the call with the host's normals back in place.
  TargetRasterizationTesting::SetFaultAfterNormalSmoothing(true);
  BakeContext faulted(&target, &target, 32, 32);
  EXPECT_THROW(Rasterize(faulted, target, nullptr, true, true), std::runtime_error);
  TargetRasterizationTesting::SetFaultAfterNormalSmoothing(false);
  ASSERT_EQ(target.WedgeNormals.size(), hostNormals.size());
  EXPECT_EQ(std::memcmp(target.WedgeNormals.data(), hostNormals.data(), hostNormals.size() * sizeof(Vec3)), 0);

  // Without the switch the host's own normals are rasterised.
  BakeContext own(&target, &target, 32, 32);
  Rasterize(own, target);
  EXPECT_FALSE(PagesEqual(own.TexelNormals, expected.TexelNormals));
  EXPECT_TRUE(PagesEqual(own.TexelPositions, expected.TexelPositions));
}

TEST_F(TargetRasterizationTest, AMeshMissingWhatTheTexelsReadIsABrokenInvariant) {
  MeshvaneMesh target = MakeTexturedMesh({FlatTriangle(Vec2(0, 0), Vec2(1, 0), Vec2(0, 1))});
  target.WedgeNormals.clear();
  BakeContext context(&target, &target, 16, 16);
  EXPECT_EQ(meshtest::FatalErrorText([&] { Rasterize(context, target); }), "mesh.IsValidWithFlags(kRead)");
  TakeLog();
}

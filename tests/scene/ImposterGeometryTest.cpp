/*
 * Checks the mesh builders behind imposters by calling them on small inputs whose corners, facings
 * and counts can be worked out by hand. The first tests build lone quads and grids, and the later
 * ones pass an empty imposter mesh to a box, billboard or view grid builder that fills it. Facing
 * is judged from the corner order together with the mesh's front-face winding order, separately
 * from the stored wedge normals, and several tests depend on the two disagreeing. Faces come in
 * pairs, one pair per quad, so faces 2q and 2q + 1 and wedges 6q to 6q + 5 belong to quad q.
 */
#include "scene/ImposterGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ImposterTestSupport.h"

namespace Meshvane {
namespace {

using Vec3 = MeshvaneVector3<float>;
using Vec2 = MeshvaneVector2<float>;

// The checks are non-fatal and apply per component, so one wrong vector can report up to three
// failures and the test still goes on.
void ExpectNear(const Vec3& a, const Vec3& b, float tolerance = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// Extents are full side lengths, not half sizes: 0.5 - (-0.5) = 1. The four fields are filled in
// separately, so a test that changes one must decide whether the others should follow.
ImposterBounds UnitCubeBounds() {
  ImposterBounds bounds;
  bounds.minimum = Vec3(-0.5f, -0.5f, -0.5f);
  bounds.maximum = Vec3(0.5f, 0.5f, 0.5f);
  bounds.center = Vec3(0.0f, 0.0f, 0.0f);
  bounds.extents = Vec3(1.0f, 1.0f, 1.0f);
  return bounds;
}

// Winding order 1 is the reference for every facing expected from an appended quad; with order 0
// here those signs would turn over.
MeshvaneMesh EmptyImposter(int32_t meshFormat = 1) {
  MeshvaneMesh mesh;
  mesh.SetFrontFaceWindingOrder(1);
  mesh.SetMeshFormatType(meshFormat);
  return mesh;
}

// kV has length 2 on purpose of the checks below: it separates a builder that uses V as given from
// one that normalizes it. U x V is (0, -2, 0), so the quad's unit axis is -Y.
const Vec3 kCentre(1.0f, 2.0f, 3.0f), kU(1.0f, 0.0f, 0.0f), kV(0.0f, 0.0f, 2.0f);

// A sliver (one side below a thousandth of the other) or a side that is zero or not finite gives
// the empty mesh; the rule measures the quad against itself, so it is the same in every unit.
TEST(ImposterGeometry, SliverQuadIsEmptyWithItsPropertiesAtEveryScale) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // The pairs 0.00099 and 0.0011 bracket the limit from both sides. They also show that the width
  // and height arguments are compared, not the spans: 1 x 0.00099 spans 0.00198 along kV, a ratio
  // above a thousandth, yet must be empty.
  const struct {
    float width, height;
    bool built;
  } cases[] = {{0.00099f, 1.0f, false}, {1.0f, 0.00099f, false}, {0.0011f, 1.0f, true}, {1.0f, 0.0011f, true},
               {0.0f, 0.0f, false},     {nan, 1.0f, false},       {1.0f, inf, false}};
  // Powers of two scale these floats without rounding, so the ratio at the limit is the same in
  // each round.
  for (const float scale : {0x1p-20f, 1.0f, 0x1p20f}) {
    for (const auto& c : cases) {
      const MeshvaneMesh quad = BuildQuadMesh(kCentre * scale, kU, kV, c.width * scale, c.height * scale, 0, 0);
      SCOPED_TRACE(testing::Message() << scale << ": " << c.width << " x " << c.height);
      EXPECT_EQ(quad.GetVertexCount(), c.built ? 4u : 0u);
      EXPECT_EQ(quad.GetWedgeCount(), c.built ? 6u : 0u);
      // The winding order and format must be set on the empty mesh too, not just on a built one.
      EXPECT_EQ(quad.GetFrontFaceWindingOrder(), 0);
      EXPECT_EQ(quad.GetMeshFormatType(), 0);
      EXPECT_TRUE(quad.IsValid());
      EXPECT_TRUE(quad.FaceSubMeshIndices.empty());
    }
  }
}

TEST(ImposterGeometry, QuadWindingOrdersShareGeometryAndReverseCorners) {
  const MeshvaneMesh k0 = BuildQuadMesh(kCentre, kU, kV, 2.0f, 1.0f, 0, 1);
  const MeshvaneMesh k1 = BuildQuadMesh(kCentre, kU, kV, 2.0f, 1.0f, 1, 1);
  ASSERT_EQ(k0.VertexPositions, k1.VertexPositions);
  // Half of width 2 along U and half of height 1 along V give corner 0 at (0, 2, 2) and corner 2,
  // diagonally opposite, at (2, 2, 4).
  ExpectNear(k0.VertexPositions[0], kCentre - kV * 0.5f - kU * 1.0f);
  ExpectNear(k0.VertexPositions[2], kCentre + kV * 0.5f + kU * 1.0f);
  Vec3 axis = kU.Cross(kV);
  axis.Normalize();
  // Normals follow U x V whatever the winding. Tangents and binormals are compared exactly with U
  // and V, so the binormal keeps its length of 2.
  for (uint32_t w = 0; w < 6; ++w) {
    ExpectNear(k0.WedgeNormals[w], axis);
    ExpectNear(k1.WedgeNormals[w], axis);
    EXPECT_EQ(k0.WedgeTangents[w], kU);
    EXPECT_EQ(k1.WedgeBinormals[w], kV);
  }
  for (uint32_t f = 0; f < 2; ++f) {
    for (uint32_t k = 0; k < 3; ++k) {
      // Corner k of a face matches corner 2 - k of the same face in the other quad, so the middle
      // corner stays put. Texture coordinates move with their corners, which keeps the image
      // unmirrored.
      EXPECT_EQ(k0.WedgeIndices[3 * f + k], k1.WedgeIndices[3 * f + 2 - k]);
      EXPECT_EQ(k0.WedgeTexCoords[0][3 * f + k], k1.WedgeTexCoords[0][3 * f + 2 - k]);
    }
    // Each faces U x V under its own order.
    ExpectNear(FacingOf(k0, f), axis);
    ExpectNear(FacingOf(k1, f), axis);
  }
  // Added to an imposter of order 1: k = 0 faces -(U x V), k = 1 faces +(U x V).
  MeshvaneMesh imposter = EmptyImposter();
  MeshvaneMesh a = k0, b = k1;
  // Appending keeps the corner order, so corners wound for order 0 turn around when read under the
  // imposter's order 1. With the axis at -Y, the first quad ends up facing +Y.
  AppendImposterQuad(imposter, a);
  AppendImposterQuad(imposter, b);
  ExpectNear(FacingOf(imposter, 0), -axis);
  ExpectNear(FacingOf(imposter, 2), axis);
}

TEST(ImposterGeometry, GridOfOneCellIsTheQuadAndCellsAreWelded) {
  const MeshvaneMesh quad = BuildQuadMesh(kCentre, kU, kV, 2.0f, 1.0f, 0, 1);
  const MeshvaneMesh single = BuildQuadGridMesh(kCentre, kU, kV, 2.0f, 1.0f, 0, 1, 1, 1);
  EXPECT_EQ(single.VertexPositions, quad.VertexPositions);
  EXPECT_EQ(single.WedgeIndices, quad.WedgeIndices);
  EXPECT_EQ(single.WedgeTexCoords[0], quad.WedgeTexCoords[0]);

  // Two cells side by side need 3 x 2 = 6 vertices once the shared edge is welded; unwelded they
  // would have 8. Wedges are not merged, so 6 per cell remain.
  const MeshvaneMesh two = BuildQuadGridMesh(kCentre, kU, kV, 2.0f, 1.0f, 0, 1, 2, 1);
  EXPECT_EQ(two.GetVertexCount(), 6u);
  EXPECT_EQ(two.GetFaceCount(), 4u);
  EXPECT_EQ(two.GetWedgeCount(), 12u);
  EXPECT_TRUE(two.FaceSubMeshIndices.empty());
  // Every cell keeps its own 0..1 square.
  EXPECT_EQ(two.WedgeTexCoords[0][0], quad.WedgeTexCoords[0][0]);
  EXPECT_EQ(two.WedgeTexCoords[0][6], quad.WedgeTexCoords[0][0]);

  // A zero cell count in one direction is enough to give the empty mesh.
  EXPECT_EQ(BuildQuadGridMesh(kCentre, kU, kV, 2.0f, 1.0f, 0, 1, 0, 3).GetVertexCount(), 0u);
}

TEST(ImposterGeometry, BoxOnUnitCubeFacesOutward) {
  MeshvaneMesh imposter = EmptyImposter();
  BuildBoundingBoxGeometry(imposter, UnitCubeBounds(), MeshvaneQuaternion{0, 0, 0, 1});
  ASSERT_EQ(imposter.GetFaceCount(), 12u);
  ASSERT_TRUE(imposter.IsValid());
  for (uint32_t f = 0; f < 12; ++f) {
    const Vec3 facing = FacingOf(imposter, f);
    const Vec3 centroid = FaceCentroid(imposter, f);
    // On a cube face: one coordinate at +-0.5, and the face looks along it.
    int axis = -1;
    for (int k = 0; k < 3; ++k)
      if (std::fabs(std::fabs(facing[k]) - 1.0f) < 1e-5f) axis = k;
    // This must be fatal: a slanted face leaves axis at -1, which would then be used as an index.
    ASSERT_GE(axis, 0) << "face " << f;
    // Matching signs prove the outward look. A face at -0.5 looking along -1 gives 0.5 * -1 =
    // -0.5, while one looking inward would give +0.5.
    EXPECT_NEAR(centroid[axis], 0.5f * facing[axis], 1e-5f) << "face " << f;
  }
  for (const Vec3& p : imposter.VertexPositions)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(std::fabs(p[k]), 0.5f, 1e-6f);
}

TEST(ImposterGeometry, OrientationTurnsEveryAxisAndKeepsTheBounds) {
  // 90 degrees about Z: X goes to Y.
  const float h = std::sqrt(0.5f);
  // The components run x, y, z, w, and both the sine and cosine of the half angle, 45 degrees, are
  // h.
  const MeshvaneQuaternion q{0.0f, 0.0f, h, h};
  ImposterBounds bounds = UnitCubeBounds();
  // Only the extents change, so the span of 2 expected below has to come from them and not from
  // the minimum and maximum.
  bounds.extents = Vec3(2.0f, 1.0f, 1.0f);
  MeshvaneMesh imposter = EmptyImposter();
  BuildBoundingBoxGeometry(imposter, bounds, q);
  ASSERT_EQ(imposter.GetFaceCount(), 12u);
  // Quad 1 sits at C + q(0, 1, 0) Ey/2 = (-0.5, 0, 0), spanning q(1, 0, 0) = Y by Ex = 2.
  ExpectNear(FaceCentroid(imposter, 0) + FaceCentroid(imposter, 1), Vec3(-1.0f, 0.0f, 0.0f));
  ExpectNear(FacingOf(imposter, 0), Vec3(-1.0f, 0.0f, 0.0f));
  float ySpan = 0.0f;
  for (uint32_t v = 0; v < 4; ++v) ySpan = std::max(ySpan, std::fabs(imposter.VertexPositions[v].y));
  EXPECT_NEAR(ySpan, 1.0f, 1e-5f);
  for (uint32_t w = 0; w < 6; ++w) ExpectNear(imposter.WedgeTangents[w], Vec3(0.0f, 1.0f, 0.0f));
}

TEST(ImposterGeometry, BillboardsCoverHalfATurnAndTwoSidedReverses) {
  ImposterizeSettings settings;
  settings.BillboardXYQuadCount = 0;
  settings.BillboardYZQuadCount = 0;
  settings.BillboardXZQuadCount = 2;
  settings.BillboardTwoSided = false;
  MeshvaneMesh imposter = EmptyImposter();
  // Two members over half a turn stand at 0 and 90 degrees; a full turn would put the second at
  // 180, back in the first one's plane.
  BuildBillboardGeometry(imposter, UnitCubeBounds(), settings);
  ASSERT_EQ(imposter.GetFaceCount(), 4u);
  // k = 0 grids face -(U x V): member 0 (U = X) faces +Y, member 1 (U = -Y at 90 degrees) faces +X.
  ExpectNear(FacingOf(imposter, 0), Vec3(0.0f, 1.0f, 0.0f));
  ExpectNear(FacingOf(imposter, 2), Vec3(1.0f, 0.0f, 0.0f));

  settings.BillboardTwoSided = true;
  MeshvaneMesh twoSided = EmptyImposter();
  BuildBillboardGeometry(twoSided, UnitCubeBounds(), settings);
  ASSERT_EQ(twoSided.GetFaceCount(), 8u);
  // The reversed pair directly follows its front pair, so faces 2 and 3 are the back of faces 0
  // and 1.
  for (uint32_t f = 0; f < 2; ++f) ExpectNear(FacingOf(twoSided, f + 2), -FacingOf(twoSided, f));

  // The three groups' first members lie in XZ, XY and YZ and face +Y, -Z and -X.
  settings = ImposterizeSettings();
  settings.BillboardTwoSided = false;
  MeshvaneMesh groups = EmptyImposter();
  BuildBillboardGeometry(groups, UnitCubeBounds(), settings);
  ASSERT_EQ(groups.GetFaceCount(), 6u);
  ExpectNear(FacingOf(groups, 0), Vec3(0.0f, 1.0f, 0.0f));
  ExpectNear(FacingOf(groups, 2), Vec3(0.0f, 0.0f, -1.0f));
  ExpectNear(FacingOf(groups, 4), Vec3(-1.0f, 0.0f, 0.0f));
}

TEST(ImposterGeometry, BillboardCellsFollowTheSubdivisions) {
  ImposterizeSettings settings;
  settings.BillboardXYQuadCount = 0;
  settings.BillboardXZQuadCount = 0;
  settings.BillboardYZQuadCount = 1;
  settings.BillboardTwoSided = false;
  settings.BillboardSubdivisionsWidth = 3;
  settings.BillboardSubdivisionsHeight = 2;
  MeshvaneMesh imposter = EmptyImposter();
  BuildBillboardGeometry(imposter, UnitCubeBounds(), settings);
  // 3 x 2 cells with two faces each make 12, and the count function must predict the same number
  // as the build.
  EXPECT_EQ(imposter.GetFaceCount(), 12u);
  EXPECT_EQ(imposter.GetVertexCount(), 12u);  // (2 + 1) x (3 + 1) after the weld
  const ImposterGeometryCount count = CountBillboardGeometry(settings);
  EXPECT_EQ(count.faces, 12u);
  settings.SubshellCutout = true;
  // With cutouts on, the count leaves out the subdivisions: one quad, two faces.
  EXPECT_EQ(CountBillboardGeometry(settings).faces, 2u);
}

TEST(ImposterGeometry, FinalViewGridQuadFacesUpWithNormalsDown) {
  MeshvaneMesh imposter = EmptyImposter();
  BuildViewGridFinalQuad(imposter, UnitCubeBounds(), MeshvaneQuaternion{0, 0, 0, 1});
  ASSERT_EQ(imposter.GetFaceCount(), 2u);
  ExpectNear(FacingOf(imposter, 0), Vec3(0.0f, 1.0f, 0.0f));
  ExpectNear(FacingOf(imposter, 1), Vec3(0.0f, 1.0f, 0.0f));
  // Facing comes from the winding and the normals are stored apart, so they can oppose each other,
  // as with an order 0 quad in an order 1 imposter.
  for (uint32_t w = 0; w < 6; ++w) ExpectNear(imposter.WedgeNormals[w], Vec3(0.0f, -1.0f, 0.0f));
  Vec2 low(1, 1), high(0, 0);
  for (const Vec2& t : imposter.WedgeTexCoords[0]) {
    low = Vec2(std::min(low.x, t.x), std::min(low.y, t.y));
    high = Vec2(std::max(high.x, t.x), std::max(high.y, t.y));
  }
  EXPECT_EQ(low, Vec2(0.0f, 0.0f));
  EXPECT_EQ(high, Vec2(1.0f, 1.0f));
}

TEST(ImposterGeometry, ViewGridRowsLookFromPolesAndFillTheirCells) {
  MeshvaneMesh source = BuildQuadMesh(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), 2.0f, 2.0f, 1, 1);
  // The four quad corners all lie in z = 0; this fifth point lifts the set out of that plane. Only
  // the positions are passed on, so no face needs to use it.
  source.VertexPositions.push_back(Vec3(0.0f, 0.0f, 1.0f));  // a sphere exists around these points
  ImposterizeSettings settings;
  settings.SphericalViewGridResolution = 1;
  MeshvaneMesh one = EmptyImposter();
  BuildSphericalViewGridGeometry(one, source.VertexPositions, UnitCubeBounds(), settings);
  ASSERT_EQ(one.GetFaceCount(), 2u);
  ExpectNear(FacingOf(one, 0), Vec3(0.0f, 0.0f, 1.0f));
  const MeshvaneMesh plain = BuildQuadMesh(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), 1.0f, 1.0f, 1, 1);
  EXPECT_EQ(one.WedgeTexCoords[0], plain.WedgeTexCoords[0]);

  settings.SphericalViewGridResolution = 2;
  MeshvaneMesh two = EmptyImposter();
  BuildSphericalViewGridGeometry(two, source.VertexPositions, UnitCubeBounds(), settings);
  ASSERT_EQ(two.GetFaceCount(), 8u);
  // Row 0 (quads 0 and 1) looks from +Z, row 1 from -Z; columns at azimuths 180 and 360.
  for (uint32_t quad = 0; quad < 4; ++quad) {
    const float z = quad < 2 ? 1.0f : -1.0f;
    ExpectNear(FacingOf(two, 2 * quad), Vec3(0.0f, 0.0f, z));
    // Quads are stored row by row, with the column choosing the u range and the row the v range.
    // Quad 2 has i = 1 and j = 0, so its cell is u in [0, 0.5] and v in [0.5, 1].
    const uint32_t i = quad / 2, j = quad % 2;
    for (uint32_t w = 6 * quad; w < 6 * quad + 6; ++w) {
      const Vec2 t = two.WedgeTexCoords[0][w];
      EXPECT_GE(t.x, 0.5f * j);
      EXPECT_LE(t.x, 0.5f * (j + 1));
      EXPECT_GE(t.y, 0.5f * i);
      EXPECT_LE(t.y, 0.5f * (i + 1));
    }
  }
  // Azimuth 180 turns the quad's U axis to -X, azimuth 360 back to +X.
  ExpectNear(two.WedgeTangents[0], Vec3(-1.0f, 0.0f, 0.0f));
  ExpectNear(two.WedgeTangents[6], Vec3(1.0f, 0.0f, 0.0f));
}

TEST(ImposterGeometry, CountsBeyondThirtyTwoBitIndicesDoNotFit) {
  ImposterizeSettings settings;
  // 70000 x 70000 is 4.9e9 quads, already above the 32-bit limit of about 4.29e9, so the count
  // itself must be held in something wider.
  settings.SphericalViewGridResolution = 70000;
  EXPECT_FALSE(CountSphericalViewGridGeometry(settings).FitsIndices());
  // Resolution 0 counts as 1: a single quad.
  settings.SphericalViewGridResolution = 0;
  EXPECT_EQ(CountSphericalViewGridGeometry(settings).faces, 2u);
  // The product of these three values is close to 2^96, beyond 64 bits as well, and the answer
  // must still be that it does not fit.
  settings.BillboardSubdivisionsWidth = 0xFFFFFFFFu;
  settings.BillboardSubdivisionsHeight = 0xFFFFFFFFu;
  settings.BillboardXYQuadCount = 0xFFFFFFFFu;
  EXPECT_FALSE(CountBillboardGeometry(settings).FitsIndices());
}

}  // namespace
}  // namespace Meshvane

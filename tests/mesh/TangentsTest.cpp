/*
 * Tests the three ways the mesh gets tangent frames: CalculateTangents from texture derivatives,
 * CalculateTangentBasis by merging existing frames of coincident wedges, and MikkTSpace
 * generation. Small quads and triangle pairs give results that can be worked out by hand, while a
 * sphere and a torus compare MikkTSpace with the exact direction of u. The last test drives the
 * generator through its geometry interface without a mesh. Much of the setup relies on one rule:
 * corners share a tangent only while the texture mapping continues with the same orientation
 * across them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "MeshChecks.h"
#include "MessageLogCapture.h"
#include "TestMeshes.h"
#include "core/MessageLog.h"
#include "mesh/MikkTSpace.h"

using namespace Meshvane;
using meshtest::MakeGridSurface;
using meshtest::ExpectNear;
using meshtest::MakeMesh;
using meshtest::Normalized;
using meshtest::MakeQuad;
using meshtest::Vec2;
using meshtest::Vec3;

namespace {

constexpr float kPi = 3.14159265f;

class TangentsTest : public meshtest::LogTest {};

// Two triangles that touch only where wedges 0 and 3 sit (vertices 0 and 3 at the origin).
MeshvaneMesh MakeTwoFacesAtOnePoint(bool oppositeTextureSign) {
  // Vertices 0 and 3 coincide but have separate indices, so a match between their wedges has to
  // come from the position.
  MeshvaneMesh mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, -1, 0}, {-1, 0, 0}}, {0, 1, 2, 3, 4, 5});
  const Vec2 ccw[3] = {Vec2(0, 0), Vec2(1, 0), Vec2(0, 1)};
  // Swapping the last two corners turns the signed texture area from +1 to -1 and leaves the
  // positions alone.
  const Vec2 cw[3] = {Vec2(0, 0), Vec2(0, 1), Vec2(1, 0)};
  for (int c = 0; c < 3; ++c) {
    mesh.WedgeTexCoords[0][c] = ccw[c];
    mesh.WedgeTexCoords[0][3 + c] = oppositeTextureSign ? cw[c] : ccw[c];
  }
  // Wedge 3 gets a frame unlike that of wedge 0, so that a merge shows in all three vectors.
  mesh.WedgeTangents[3] = Vec3(0, 1, 0);
  mesh.WedgeBinormals[3] = Vec3(1, 0, 0);
  mesh.WedgeNormals[3] = Vec3(1, 0, 0);
  return mesh;
}

}  // namespace

// ---- derivative tangents ----

TEST_F(TangentsTest, CalculateTangents_SharesDerivativesAcrossAContinuousDiagonal) {
  // Wedges 2 and 4 are the two corners at vertex 2. Both get the same new coordinate below,
  // because different ones would make the diagonal a texture seam.
  MeshvaneMesh mesh = MakeQuad();
  // A non-affine mapping so the two faces have different derivatives.
  for (int w : {2, 4}) mesh.WedgeTexCoords[0][w] = Vec2(1.0f, 1.5f);
  ASSERT_TRUE(mesh.CalculateTangents(0, 0.0f));
  EXPECT_EQ(mesh.WedgeTangents[0], mesh.WedgeTangents[3]);  // vertex 0 in both faces
  EXPECT_EQ(mesh.WedgeTangents[2], mesh.WedgeTangents[4]);  // vertex 2 in both faces
  EXPECT_NE(mesh.WedgeTangents[1], mesh.WedgeTangents[5]);  // vertices 1 and 3: own face only
  for (const Vec3& t : mesh.WedgeTangents) EXPECT_NEAR(t.Length(), 1.0f, 1e-5f);
}

TEST_F(TangentsTest, CalculateTangents_KeepsMirroredFacesApart) {
  MeshvaneMesh mesh = MakeQuad();
  // Face 1 now maps to (0,0), (1,1), (1,0), whose signed area is negative. Its u grows towards
  // vertex 3, which is why its tangent is expected along +y.
  mesh.WedgeTexCoords[0][5] = Vec2(1, 0);  // vertex 3 mirrored across the diagonal: orientation -1
  ASSERT_TRUE(mesh.CalculateTangents(0, 0.0f));
  EXPECT_NE(mesh.WedgeTangents[0], mesh.WedgeTangents[3]);
  EXPECT_NE(mesh.WedgeTangents[2], mesh.WedgeTangents[4]);
  ExpectNear(mesh.WedgeTangents[0], Vec3(1, 0, 0));
  ExpectNear(mesh.WedgeTangents[3], Vec3(0, 1, 0));
}

TEST_F(TangentsTest, CalculateTangents_HandednessScalesBinormals) {
  MeshvaneMesh mesh = MakeQuad();
  // With a handedness of 0 the format type picks the binormal's sign, and type 0 gives the
  // negative one.
  mesh.MeshFormatType = 0;
  ASSERT_TRUE(mesh.CalculateTangents(0, 0.0f));
  for (int w = 0; w < 6; ++w) {
    ExpectNear(mesh.WedgeTangents[w], Vec3(1, 0, 0));
    ExpectNear(mesh.WedgeBinormals[w], Vec3(0, -1, 0));
  }
  // A nonzero handedness replaces the sign taken from the format and also scales the binormal's
  // length.
  ASSERT_TRUE(mesh.CalculateTangents(0, 2.0f));
  for (int w = 0; w < 6; ++w) ExpectNear(mesh.WedgeBinormals[w], Vec3(0, 2, 0));
}

TEST_F(TangentsTest, CalculateTangents_CollapsedTexturesGiveZeroFramesAndInvalidInputFails) {
  MeshvaneMesh mesh = MakeQuad();
  mesh.WedgeTexCoords[0].assign(6, Vec2(0.3f, 0.3f));
  // Texture coordinates without any extent are not an error: the call succeeds and writes zero
  // vectors, which callers must be ready for.
  ASSERT_TRUE(mesh.CalculateTangents(0, 0.0f));
  for (int w = 0; w < 6; ++w) {
    EXPECT_EQ(mesh.WedgeTangents[w], Vec3(0, 0, 0));
    EXPECT_EQ(mesh.WedgeBinormals[w], Vec3(0, 0, 0));
  }
  MeshvaneMesh empty = MakeQuad();
  EXPECT_FALSE(empty.CalculateTangents(2, 0.0f));  // empty channel
  empty.WedgeNormals.pop_back();
  EXPECT_FALSE(empty.CalculateTangents(0, 0.0f));
  // Both failed calls left the tangents that the quad was built with.
  EXPECT_EQ(empty.WedgeTangents[0], Vec3(1, 0, 0));
}

// ---- merged tangent bases ----

TEST_F(TangentsTest, TangentBasis_MergesCoincidentWedgesWithDifferentNormals) {
  MeshvaneMesh mesh = MakeTwoFacesAtOnePoint(false);
  // The result counts wedges, not pairs: 0 and 3 were both changed.
  EXPECT_EQ(mesh.CalculateTangentBasis(180.0f, false), 2u);
  for (int w : {0, 3}) {
    // Each merged vector is the normalised sum of the two originals, here (1,0,0) + (0,1,0) for
    // the tangents.
    ExpectNear(mesh.WedgeTangents[w], Normalized(Vec3(1, 1, 0)));
    ExpectNear(mesh.WedgeBinormals[w], Normalized(Vec3(1, 1, 0)));
    ExpectNear(mesh.WedgeNormals[w], Normalized(Vec3(1, 0, 1)));
  }
  ExpectNear(mesh.WedgeNormals[1], Vec3(0, 0, 1));
}

TEST_F(TangentsTest, TangentBasis_OppositeTextureSignFlipsThePartnersTangent) {
  MeshvaneMesh mesh = MakeTwoFacesAtOnePoint(true);
  std::vector<Vec3> normals, binormals, tangents;
  EXPECT_EQ(mesh.CalculateTangentBasisInto(180.0f, false, normals, binormals, tangents), 2u);
  // The partner's tangent is subtracted instead of added, so the two wedges end up with opposite
  // tangents: (1,0,0) - (0,1,0) at wedge 0 and the reverse at wedge 3.
  ExpectNear(tangents[0], Normalized(Vec3(1, -1, 0)));
  ExpectNear(tangents[3], Normalized(Vec3(-1, 1, 0)));
  EXPECT_EQ(mesh.WedgeTangents[0], Vec3(1, 0, 0));  // the Into form leaves the mesh alone
}

TEST_F(TangentsTest, TangentBasis_EqualNormalsOrAnglesOrAttributesPreventMerging) {
  MeshvaneMesh equalNormals = MakeTwoFacesAtOnePoint(false);
  // Wedges whose normals already agree are not merged, even though their tangents differ.
  equalNormals.WedgeNormals[3] = Vec3(0, 0, 1);
  EXPECT_EQ(equalNormals.CalculateTangentBasis(180.0f, false), 0u);
  EXPECT_EQ(equalNormals.WedgeTangents[3], Vec3(0, 1, 0));

  MeshvaneMesh beyondAngle = MakeTwoFacesAtOnePoint(false);  // normals 90 degrees apart
  // The limit itself is excluded: normals 90 degrees apart need a limit above 90 to merge.
  EXPECT_EQ(beyondAngle.CalculateTangentBasis(90.0f, false), 0u);
  EXPECT_EQ(beyondAngle.CalculateTangentBasis(90.01f, false), 2u);

  // Makes wedge 3 or its face differ from wedge 0 in a single attribute, so each case tests one
  // comparison by itself.
  auto differ = [](MeshvaneMesh& m, int what) {
    if (what == 0) m.WedgeColors[1].assign(6, MeshvaneColorRGBA<float>(1, 1, 1, 1)), m.WedgeColors[1][3].g = 0.5f;
    if (what == 1) m.FaceMaterialIndices[1] = 2;
    if (what == 2) m.FaceSubMeshIndices = {0, 1};
    if (what == 3) m.FaceSmoothingGroups = {1, 2};
  };
  for (int what = 0; what < 4; ++what) {
    MeshvaneMesh mesh = MakeTwoFacesAtOnePoint(false);
    differ(mesh, what);
    // With true the attributes have to match before wedges merge; with false, below, the same
    // difference is ignored.
    EXPECT_EQ(mesh.CalculateTangentBasis(180.0f, true), 0u) << what;
    MeshvaneMesh loose = MakeTwoFacesAtOnePoint(false);
    differ(loose, what);
    EXPECT_EQ(loose.CalculateTangentBasis(180.0f, false), 2u) << what;
  }
  MeshvaneMesh invalid = MakeTwoFacesAtOnePoint(false);
  invalid.FaceSmoothingGroups.pop_back();
  // An invalid mesh gives 0xFFFFFFFF, which stays distinct from 0, the result when nothing merged.
  EXPECT_EQ(invalid.CalculateTangentBasis(180.0f, false), 0xFFFFFFFFu);
  EXPECT_TRUE(invalid.UpdateTangentBasis(180.0f));
}

// ---- MikkTSpace ----

TEST_F(TangentsTest, MikkTSpace_PlanarQuadGetsOneTangentAlongU) {
  for (int formatType : {1, 0}) {
    MeshvaneMesh mesh = MakeQuad();
    mesh.MeshFormatType = formatType;
    ASSERT_TRUE(mesh.CalculateTangentsMikkTSpace(0, 0.0f));
    for (int w = 0; w < 6; ++w) {
      ExpectNear(mesh.WedgeTangents[w], Vec3(1, 0, 0));
      ExpectNear(mesh.WedgeBinormals[w], Vec3(0, formatType == 1 ? 1.0f : -1.0f, 0));
    }
  }
}

// Differs from CalculateTangents, where a handedness of 2 doubles the binormal. Here zero and
// positive values leave it at unit length, and a negative value multiplies it, so -2 gives
// (0,-2,0).
TEST_F(TangentsTest, MikkTSpace_HandednessOnlyScalesWhenNegative) {
  const struct {
    float handedness;
    float binormalY;
  } cases[] = {{-1.0f, -1.0f}, {0.0f, 1.0f}, {2.0f, 1.0f}, {-2.0f, -2.0f}};
  for (const auto& c : cases) {
    MeshvaneMesh mesh = MakeQuad();
    ASSERT_TRUE(mesh.CalculateTangentsMikkTSpace(0, c.handedness));
    for (int w = 0; w < 6; ++w) ExpectNear(mesh.WedgeBinormals[w], Vec3(0, c.binormalY, 0));
  }
}

TEST_F(TangentsTest, MikkTSpace_MirroredTriangleGetsTheOppositeBinormal) {
  MeshvaneMesh mesh = MakeQuad();
  // Face 1 (0, 2, 3) mirrored in u.
  mesh.WedgeTexCoords[0][3] = Vec2(1, 0);
  // With wedges 3 and 5 this makes u = 1 - x and v = y on face 1. The diagonal becomes a seam, so
  // the two faces get separate tangents.
  mesh.WedgeTexCoords[0][4] = Vec2(0, 1);
  mesh.WedgeTexCoords[0][5] = Vec2(1, 1);
  ASSERT_TRUE(mesh.CalculateTangentsMikkTSpace(0, 0.0f));
  // The tangent follows u, which runs backwards on the mirrored face; the binormal keeps following
  // v, so there it is the opposite of normal x tangent.
  for (int w = 0; w < 6; ++w) {
    // On face 1 this is (0,0,1) x (-1,0,0) = (0,-1,0), the negative of the expected binormal.
    const Vec3 cross = mesh.WedgeNormals[w].Cross(mesh.WedgeTangents[w]);
    ExpectNear(mesh.WedgeTangents[w], Vec3(w < 3 ? 1.0f : -1.0f, 0, 0));
    ExpectNear(mesh.WedgeBinormals[w], w < 3 ? cross : -cross);
    ExpectNear(mesh.WedgeBinormals[w], Vec3(0, 1, 0));
  }
}

TEST_F(TangentsTest, MikkTSpace_EmptyChannelOrInvalidMeshLeavesFramesUntouched) {
  MeshvaneMesh mesh = MakeQuad();
  // Values that no generator would produce, so that any write to the frames shows.
  mesh.WedgeTangents.assign(6, Vec3(5, 5, 5));
  mesh.WedgeBinormals.assign(6, Vec3(6, 6, 6));
  EXPECT_FALSE(mesh.CalculateTangentsMikkTSpace(3, 0.0f));
  mesh.WedgeNormals.pop_back();
  EXPECT_FALSE(mesh.CalculateTangentsMikkTSpace(0, 0.0f));
  // Restores the normal count first, so the index 9, beyond the quad's vertices, is the sole
  // reason for the last refusal.
  mesh.WedgeNormals.push_back(Vec3(0, 0, 1));
  mesh.WedgeIndices[1] = 9;
  EXPECT_FALSE(mesh.CalculateTangentsMikkTSpace(0, 0.0f));
  EXPECT_EQ(mesh.WedgeTangents, std::vector<Vec3>(6, Vec3(5, 5, 5)));
  EXPECT_EQ(mesh.WedgeBinormals, std::vector<Vec3>(6, Vec3(6, 6, 6)));
}

TEST_F(TangentsTest, MikkTSpace_DegenerateTriangleCopiesTheSpaceOfAGoodCorner) {
  // Vertices 2 and 3 coincide, so face 1 has no area and no u direction of its own. Its corners
  // lie where face 0 has corners, and take their tangent from there.
  MeshvaneMesh mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 0}}, {0, 1, 2, 2, 3, 1});
  ASSERT_TRUE(mesh.CalculateTangentsMikkTSpace(0, 0.0f));
  for (int w = 3; w < 6; ++w) ExpectNear(mesh.WedgeTangents[w], Vec3(1, 0, 0));
}

namespace {

struct SurfaceCase {
  const char* name;
  MeshvaneMesh mesh;
  // The exact direction of growing u at a texture coordinate, which the generated tangents are
  // measured against.
  std::function<Vec3(float, float)> alongU;
  float vMin, vMax;  // rows whose tangents are checked (the sphere's poles have no u direction)
};

SurfaceCase MakeSphere() {
  auto position = [](float u, float v) {
    const float phi = 2 * kPi * u, theta = kPi * v;
    // The minus sign makes z grow with v, so that normal x tangent points along +v. With a plus
    // the mapping would be mirrored and the binormal check would fail.
    return Vec3(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), -std::cos(theta));
  };
  auto alongU = [](float u, float) { return Vec3(-std::sin(2 * kPi * u), std::cos(2 * kPi * u), 0); };
  // On a unit sphere around the origin the position is also the normal, so one function serves for
  // both.
  return {"sphere", MakeGridSurface(48, 24, position, position), alongU, 0.1f, 0.9f};
}

SurfaceCase MakeTorus() {
  const float major = 2.0f, minor = 0.6f;
  auto position = [=](float u, float v) {
    const float phi = 2 * kPi * u, theta = 2 * kPi * v;
    // Runs from 1.4 to 2.6 and never reaches 0, so u has a direction everywhere and all rows can
    // be checked.
    const float ring = major + minor * std::cos(theta);
    return Vec3(ring * std::cos(phi), ring * std::sin(phi), minor * std::sin(theta));
  };
  // Points away from the centre of the tube, not from the origin, so the position cannot serve as
  // the normal here.
  auto normal = [](float u, float v) {
    const float phi = 2 * kPi * u, theta = 2 * kPi * v;
    return Vec3(std::cos(theta) * std::cos(phi), std::cos(theta) * std::sin(phi), std::sin(theta));
  };
  auto alongU = [](float u, float) { return Vec3(-std::sin(2 * kPi * u), std::cos(2 * kPi * u), 0); };
  return {"torus", MakeGridSurface(40, 20, position, normal), alongU, 0.0f, 1.0f};
}

}  // namespace

TEST_F(TangentsTest, MikkTSpace_CrossCheckOnMappedSphereAndTorus) {
  // Taken by value because the elements of an initializer list are const and the mesh is modified
  // below.
  for (SurfaceCase c : {MakeSphere(), MakeTorus()}) {
    MeshvaneMesh& mesh = c.mesh;
    ASSERT_TRUE(mesh.CalculateTangentsMikkTSpace(0, 0.0f)) << c.name;
    // Holds -1 until a checked wedge of that vertex has been seen.
    std::vector<int> firstWedgeOfVertex(mesh.VertexPositions.size(), -1);
    for (size_t w = 0; w < mesh.WedgeIndices.size(); ++w) {
      const Vec2 uv = mesh.WedgeTexCoords[0][w];
      if (uv.y < c.vMin || uv.y > c.vMax) continue;
      const Vec3& t = mesh.WedgeTangents[w];
      const Vec3& n = mesh.WedgeNormals[w];
      EXPECT_NEAR(t.Length(), 1.0f, 1e-4f) << c.name << " wedge " << w;
      EXPECT_NEAR(t.Dot(n), 0.0f, 1e-4f) << c.name << " wedge " << w;
      // The flat faces only approximate the surface, so the tangent may be up to 5 degrees off the
      // exact direction, a cosine of about 0.996.
      EXPECT_GT(t.Dot(c.alongU(uv.x, uv.y)), std::cos(5.0f * kPi / 180.0f)) << c.name << " wedge " << w;
      ExpectNear(mesh.WedgeBinormals[w], n.Cross(t), 1e-6f);  // orientation-preserving mapping
      // Every corner of one vertex continues the same smooth mapping: one tangent for all.
      int& first = firstWedgeOfVertex[mesh.WedgeIndices[w]];
      // The first wedge becomes the reference for its vertex. Later ones must equal it exactly,
      // since corners in one group receive the same result and not merely a similar one.
      if (first < 0)
        first = int(w);
      else
        EXPECT_EQ(t, mesh.WedgeTangents[size_t(first)]) << c.name << " wedge " << w;
    }
  }
}

namespace {

// Counts how the generator addresses the mesh, to show the accessor contract.
class RecordingGeometry final : public MikkTSpaceGeometry {
 public:
  uint32_t GetFaceCount() const override { return faces; }
  // Each face is the same right triangle at its own height z = face, so no corners coincide
  // between faces.
  Vec3 GetPosition(uint32_t face, uint32_t corner) const override {
    return Vec3(float(corner == 1), float(corner == 2), float(face));
  }
  Vec3 GetNormal(uint32_t, uint32_t) const override { return Vec3(0, 0, 1); }
  // Equals the x and y of the position, which gives an orientation-preserving mapping and so a
  // sign of +1.
  Vec2 GetTexCoord(uint32_t, uint32_t corner) const override { return Vec2(float(corner == 1), float(corner == 2)); }
  void SetTangent(uint32_t face, uint32_t corner, const Vec3&, float sign) override {
    ++calls;
    signs += sign;
    lastFace = face;
    lastCorner = corner;
  }
  uint32_t faces = 0;
  int calls = 0;
  float signs = 0;
  uint32_t lastFace = 0, lastCorner = 0;
};

}  // namespace

TEST(MikkTSpaceGeneratorTest, WritesEveryCornerOnceAndRefusesAnEmptyMesh) {
  RecordingGeometry empty;
  // Zero faces are refused, and SetTangent is not called at all.
  EXPECT_FALSE(GenerateMikkTSpaceTangents(empty, 180.0f));
  EXPECT_EQ(empty.calls, 0);
  RecordingGeometry three;
  three.faces = 3;
  EXPECT_TRUE(GenerateMikkTSpaceTangents(three, 180.0f));
  EXPECT_EQ(three.calls, 9);
  // Nine calls with signs of +1 or -1 can add up to 9 only if all of them were +1.
  EXPECT_EQ(three.signs, 9.0f);
  // The last write goes to the last corner of the last face.
  EXPECT_EQ(three.lastFace, 2u);
  EXPECT_EQ(three.lastCorner, 2u);
}

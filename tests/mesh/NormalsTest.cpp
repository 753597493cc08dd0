#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "MeshChecks.h"
#include "MessageLogCapture.h"
#include "TestMeshes.h"
#include "core/AngleCompare.h"
#include "core/MessageLog.h"

using namespace Meshvane;
using meshtest::ExpectNear;
using meshtest::MakeMesh;
using meshtest::Normalized;
using meshtest::Vec3;

namespace {

constexpr float kPi = 3.14159265f;

// Faces (0, 1, 2) in z = 0 and (1, 0, 3) folded down about the shared x axis edge by the given
// angle, so their normals are exactly that many degrees apart.
MeshvaneMesh MakeHinge(float degrees) {
  const float r = degrees * kPi / 180.0f;
  return MakeMesh({{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, -std::cos(r), std::sin(r)}}, {0, 1, 2, 1, 0, 3});
}

class NormalsTest : public meshtest::LogTest {};

}  // namespace

TEST(AngleCompareTest, RoundsToTwoDecimalsHalfAwayFromZero) {
  EXPECT_FLOAT_EQ(RoundToDecimals(1.005f * 1.0f, 2), std::floor(100.5f + 0.5f) / 100.0f);
  EXPECT_FLOAT_EQ(RoundToDecimals(0.125f, 2), 0.13f);
  EXPECT_FLOAT_EQ(RoundToDecimals(-0.125f, 2), -0.13f);
  EXPECT_FLOAT_EQ(RoundToDecimals(39.99999f, 2), 40.0f);
}

TEST(AngleCompareTest, ThresholdMustStrictlyExceedTheRoundedAngle) {
  const float r = 40.0f * kPi / 180.0f;
  const Vec3 a(0, 0, 1), b(0, std::sin(r), std::cos(r));
  EXPECT_FLOAT_EQ(RoundedAngleBetween(a, b), 40.0f);
  EXPECT_FALSE(AreNormalsWithinAngle(a, b, 40.0f));
  EXPECT_TRUE(AreNormalsWithinAngle(a, b, 40.01f));
  const float nan = std::nanf("");
  EXPECT_FALSE(AreNormalsWithinAngle(a, Vec3(nan, 0, 0), 360.0f));
  EXPECT_FLOAT_EQ(RoundedAngleFromDot(1.5f), 0.0f);  // clamped
}

TEST_F(NormalsTest, GetFaceNormal_FollowsWindingOrderAndRejectsZeroEdges) {
  MeshvaneMesh mesh = MakeMesh({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 0}}, {0, 1, 2, 0, 1, 3});
  Vec3 n;
  float area = -1;
  ASSERT_TRUE(mesh.GetFaceNormal(0, n, area, 0.0f));
  ExpectNear(n, Vec3(0, 0, 1));
  EXPECT_FLOAT_EQ(area, 2.0f);
  EXPECT_FALSE(mesh.GetFaceNormal(0, n, area, 2.0f));  // area must exceed the minimum
  mesh.FrontFaceWindingOrder = 0;
  ASSERT_TRUE(mesh.GetFaceNormal(0, n, area, 0.0f));
  ExpectNear(n, Vec3(0, 0, -1));
  Vec3 untouched(7, 7, 7);
  float untouchedArea = 7;
  EXPECT_FALSE(mesh.GetFaceNormal(1, untouched, untouchedArea, 0.0f));
  EXPECT_EQ(untouched, Vec3(7, 7, 7));
  EXPECT_EQ(untouchedArea, 7.0f);
}

TEST_F(NormalsTest, MeshWithoutFaces_GivesEmptyResults) {
  MeshvaneMesh mesh;
  std::vector<Vec3> normals{Vec3(1, 1, 1)};
  std::vector<float> areas{1};
  EXPECT_TRUE(mesh.CalculateFaceNormals(normals, areas, Vec3(0, 1, 0)));
  EXPECT_TRUE(normals.empty());
  EXPECT_TRUE(areas.empty());
  EXPECT_TRUE(mesh.CalculateNormals(45.0f, true));
  EXPECT_TRUE(mesh.WedgeNormals.empty());
  EXPECT_EQ(mesh.HealNormals(-1.0f, 180.0f), 0u);
}

TEST_F(NormalsTest, FlatNormals_GiveEveryWedgeItsFaceNormalAndDegenerateFacesTheDefault) {
  MeshvaneMesh mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}}, {0, 1, 2, 0, 3, 1});
  mesh.WedgeNormals.clear();
  ASSERT_TRUE(mesh.CalculateNormals(0.0f, false));
  ASSERT_EQ(mesh.WedgeNormals.size(), 6u);
  for (int w = 0; w < 3; ++w) ExpectNear(mesh.WedgeNormals[w], Vec3(0, -1, 0));
  for (int w = 3; w < 6; ++w) EXPECT_EQ(mesh.WedgeNormals[w], Vec3(0, 1, 0));
}

TEST_F(NormalsTest, HardAngle_IsStrict) {
  const Vec3 shared = Normalized(Vec3(0, std::sin(40.0f * kPi / 180.0f), 1 + std::cos(40.0f * kPi / 180.0f)));
  MeshvaneMesh smooth = MakeHinge(40.0f);
  ASSERT_TRUE(smooth.CalculateNormals(45.0f, false));
  for (int w : {0, 1, 3, 4}) ExpectNear(smooth.WedgeNormals[w], shared);
  ExpectNear(smooth.WedgeNormals[2], Vec3(0, 0, 1));

  MeshvaneMesh hard = MakeHinge(40.0f);
  ASSERT_TRUE(hard.CalculateNormals(40.0f, false));
  for (int w : {0, 1, 2}) ExpectNear(hard.WedgeNormals[w], Vec3(0, 0, 1));
}

TEST_F(NormalsTest, SmoothingGroups_SeparateUnlessTheyShareABit) {
  struct Case {
    std::vector<uint32_t> groups;
    bool smoothed;
  };
  const Case cases[] = {{{1, 2}, false}, {{1, 3}, true}, {{0, 1}, false}, {{0, 0}, true}, {{5}, true}};
  for (const Case& c : cases) {
    MeshvaneMesh mesh = MakeHinge(20.0f);
    mesh.FaceSmoothingGroups = c.groups;  // a short array counts as all group 0
    ASSERT_TRUE(mesh.CalculateNormals(45.0f, true));
    EXPECT_EQ(mesh.WedgeNormals[0] == mesh.WedgeNormals[4], c.smoothed) << c.groups.size() << " " << c.groups[0];
    if (!c.smoothed) ExpectNear(mesh.WedgeNormals[0], Vec3(0, 0, 1));
  }
}

TEST_F(NormalsTest, Weighted_WedgeOfZeroAreaFaceTakesOnlyItsNeighbours) {
  // Face 1 is a sliver of zero area (collinear corners) at vertex 0.
  MeshvaneMesh mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}}, {0, 1, 2, 0, 3, 1});
  ASSERT_TRUE(mesh.CalculateNormals(120.0f, true));  // the sliver's default normal is 90 degrees off
  ExpectNear(mesh.WedgeNormals[3], Vec3(0, 0, 1));  // vertex 0 of the sliver: from face 0 only
  EXPECT_EQ(mesh.WedgeNormals[4], Vec3(0, 1, 0));   // vertex 3: no face with area, the default
}

// Weighted and smoothed within a hard angle that the sliver's default normal does not meet, its
// wedges would get nothing and come out as (0, 0, 0); they take the faces with area at their
// vertex instead, so every recalculated normal has unit length. Unweighted, the default normal is
// their own share.
TEST_F(NormalsTest, WedgeOfZeroAreaFaceOutsideTheHardAngleTakesItsSurroundings) {
  MeshvaneMesh mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}}, {0, 1, 2, 0, 3, 1});
  for (const bool weighted : {false, true}) {
    ASSERT_TRUE(mesh.CalculateNormals(60.0f, weighted));
    for (const uint32_t w : {3u, 5u}) ExpectNear(mesh.WedgeNormals[w], weighted ? Vec3(0, 0, 1) : Vec3(0, 1, 0));
    for (const Vec3& n : mesh.WedgeNormals) EXPECT_NEAR(n.Length(), 1.0f, 1e-6f) << weighted;
  }
}

TEST_F(NormalsTest, HealNormals_ReplacesBadFacesAndResmoothsTheirVertices) {
  // Two faces of area 1 sharing an edge, a small face of area 0.001 and a tiny one of area
  // 1.25e-7 (below 0.0025 with the mesh scaled to radius 200): the same at every scale, as what
  // counts as too small to heal is measured against the mesh.
  for (const float scale : {1.0f / 1024.0f, 1.0f, 1024.0f}) {
    SCOPED_TRACE(::testing::Message() << "scale " << scale);
    MeshvaneMesh mesh = MakeMesh({{0, 0, 0},
                                  {2, 0, 0},
                                  {0, 1, 0},
                                  {2, 1, 0},
                                  {5, 5, 0},
                                  {5.1f, 5, 0},
                                  {5, 5.02f, 0},
                                  {3, 4, 0},
                                  {3.0005f, 4, 0},
                                  {3, 4.0005f, 0}},
                                 {0, 1, 2, 1, 3, 2, 4, 5, 6, 7, 8, 9});
    for (Vec3& p : mesh.VertexPositions) p = p * scale;
    mesh.WedgeNormals[1] = Vec3(0, 0, 0);
    mesh.WedgeNormals[6] = Vec3(0, 0, -1);
    mesh.WedgeNormals[9] = Vec3(0, 0, -1);  // bad too, but too small to heal
    EXPECT_EQ(mesh.HealNormals(-0.25f, 180.0f), 6u);
    for (int w = 0; w < 9; ++w) ExpectNear(mesh.WedgeNormals[w], Vec3(0, 0, 1));
    EXPECT_EQ(mesh.WedgeNormals[9], Vec3(0, 0, -1));

    mesh.WedgeNormals[4] = Vec3(0, 1, 0);  // dot 0 with the face, at or below the threshold 0
    EXPECT_EQ(mesh.HealNormals(0.0f, 0.0f), 0u);  // flat replacement, no smoothing, count 0
    for (int w = 3; w < 6; ++w) ExpectNear(mesh.WedgeNormals[w], Vec3(0, 0, 1));

    const std::vector<Vec3> before = mesh.WedgeNormals;
    EXPECT_EQ(mesh.HealNormals(-1.0f, 180.0f), 0u);  // nothing bad left (the tiny face is skipped)
    EXPECT_EQ(mesh.WedgeNormals, before);
  }
}

TEST_F(NormalsTest, WedgeNormalsInto_SubsetLeavesOtherWedgesAlone) {
  MeshvaneMesh mesh = MakeHinge(30.0f);
  std::vector<Vec3> faceNormals;
  std::vector<float> faceAreas;
  ASSERT_TRUE(mesh.CalculateFaceNormals(faceNormals, faceAreas, Vec3(0, 1, 0)));
  std::vector<Vec3> out(6, Vec3(9, 9, 9));
  IndexSet subset;
  subset.Insert(0);
  ASSERT_TRUE(mesh.CalculateWedgeNormalsInto(45.0f, faceNormals, faceAreas, &subset, out, false, false));
  EXPECT_EQ(out[0], out[4]);
  EXPECT_NE(out[0], Vec3(9, 9, 9));
  for (int w : {1, 2, 3, 5}) EXPECT_EQ(out[w], Vec3(9, 9, 9));

  faceAreas.pop_back();
  EXPECT_FALSE(mesh.CalculateWedgeNormalsInto(45.0f, faceNormals, faceAreas, nullptr, out, false, false));
  EXPECT_EQ(out[1], Vec3(9, 9, 9));
}

TEST_F(NormalsTest, BadWedgeIndex_FailsEveryOperationWithoutChange) {
  MeshvaneMesh mesh = MakeHinge(30.0f);
  mesh.WedgeIndices[2] = 4;
  const std::vector<Vec3> before = mesh.WedgeNormals;
  std::vector<Vec3> faceNormals;
  std::vector<float> faceAreas;
  EXPECT_FALSE(mesh.CalculateFaceNormals(faceNormals, faceAreas, Vec3(0, 1, 0)));
  EXPECT_FALSE(mesh.CalculateNormals(45.0f, true));
  EXPECT_EQ(mesh.HealNormals(-1.0f, 180.0f), 0u);
  EXPECT_EQ(mesh.WedgeNormals, before);
  EXPECT_NE(JoinLogLines().find("Mesh with invalid wedge index 2 (vertex 4 out of range [0...3])"), std::string::npos);
}

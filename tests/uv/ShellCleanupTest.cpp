#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "TestMeshes.h"
#include "uv/NormalSeamSeparation.h"
#include "uv/ShellCleanup.h"

using namespace Meshvane;
using meshtest::Vec2;
using meshtest::Vec3;

namespace {

// Faces with wedges of their own coordinates; positions shared through the vertex indices.
MeshvaneMesh FaceMesh(const std::vector<Vec3>& positions, const std::vector<uint32_t>& corners,
                      const std::vector<Vec2>& texCoords) {
  return meshtest::MakeMesh(positions, corners, texCoords);
}

float FaceArea(const MeshvaneMesh& mesh, uint32_t face) {
  const Vec2* uv = mesh.WedgeTexCoords[0].data();
  const Vec2 &a = uv[3 * face], &b = uv[3 * face + 1], &c = uv[3 * face + 2];
  return ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) * 0.5f;
}

WedgePairMap Colocated(const MeshvaneMesh& mesh) {
  WedgePairMap map;
  mesh.GetWedgePairMap(map, 0.0f);
  return map;
}

// A fan of three faces around vertex 0 (at the origin): (0, 1, 2), (0, 2, 3), (0, 3, 4).
const std::vector<Vec3> kFanPositions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(-1, 0, 0), Vec3(0, -1, 0)};
const std::vector<uint32_t> kFanCorners = {0, 1, 2, 0, 2, 3, 0, 3, 4};

}  // namespace

TEST(ShellCleanup, FlipMirroredShellsTurnsShellsWoundClockwise) {
  // Three separate quads: one wound clockwise, one counter-clockwise, one without area.
  std::vector<Vec3> positions;
  std::vector<uint32_t> corners;
  std::vector<Vec2> uv;
  auto addQuad = [&](float x, const Vec2 (&q)[4]) {
    const uint32_t base = static_cast<uint32_t>(positions.size());
    for (int k = 0; k < 4; ++k) positions.push_back(Vec3(x + float(k % 2), float(k / 2), 0));
    const uint32_t order[6] = {0, 1, 3, 0, 3, 2};
    for (uint32_t k : order) {
      corners.push_back(base + k);
      uv.push_back(q[k]);
    }
  };
  const Vec2 clockwise[4] = {Vec2(0, 1), Vec2(1, 1), Vec2(0, 0), Vec2(1, 0)};
  const Vec2 counter[4] = {Vec2(2, 0), Vec2(3, 0), Vec2(2, 1), Vec2(3, 1)};
  const Vec2 flat[4] = {Vec2(4, 0), Vec2(5, 0), Vec2(6, 0), Vec2(7, 0)};
  addQuad(0, clockwise);
  addQuad(2, counter);
  addQuad(4, flat);
  MeshvaneMesh mesh = FaceMesh(positions, corners, uv);
  ASSERT_LT(FaceArea(mesh, 0), 0.0f);
  EXPECT_EQ(FlipMirroredShells(mesh, 0, Colocated(mesh)), 1u);
  for (uint32_t f = 0; f < 4; ++f) EXPECT_GT(FaceArea(mesh, f), 0.0f) << f;
  for (uint32_t w = 0; w < 6; ++w) EXPECT_EQ(mesh.WedgeTexCoords[0][w].y, -uv[w].y);
  for (uint32_t w = 6; w < 18; ++w) EXPECT_EQ(mesh.WedgeTexCoords[0][w], uv[w]);

  // (A shell cannot hold faces of both signs: faces join only when their UV areas have the same
  // sign, so the rule that leaves such a group alone has no input that reaches it.)
  // A set without one coordinate per wedge is not touched.
  EXPECT_EQ(FlipMirroredShells(mesh, 3, Colocated(mesh)), 0u);
}

TEST(ShellCleanup, SnapPullsCloseCornersOfOneShellTogether) {
  // Faces 1 and 2 share (0.1, 0.5) at vertex 3, faces 0 and 1 their centre and vertex 2: one
  // shell, with a crack of 0.004 at the centre of face 2.
  const std::vector<Vec2> uv = {Vec2(0.5f, 0.5f),   Vec2(0.9f, 0.5f), Vec2(0.5f, 0.9f),
                                Vec2(0.5f, 0.5f),   Vec2(0.5f, 0.9f), Vec2(0.1f, 0.5f),
                                Vec2(0.5f, 0.504f), Vec2(0.1f, 0.5f), Vec2(0.5f, 0.1f)};
  struct Case {
    float tolerance;
    bool separateShell;
    uint32_t moved;
  };
  const Case cases[] = {{0.01f, false, 1}, {0.001f, false, 0}, {0.0f, false, 0}, {0.1f, true, 0}};
  for (const Case& c : cases) {
    std::vector<Vec2> coordinates = uv;
    if (c.separateShell) coordinates[7] = Vec2(0.1f, 0.49f);  // face 2 no longer meets face 1
    MeshvaneMesh mesh = FaceMesh(kFanPositions, kFanCorners, coordinates);
    EXPECT_EQ(SnapShellSeamTexCoords(mesh, 0, c.tolerance, Colocated(mesh)), c.moved) << c.tolerance;
    // The higher-numbered corner moves onto the lower one.
    EXPECT_EQ(mesh.WedgeTexCoords[0][6], c.moved ? Vec2(0.5f, 0.5f) : coordinates[6]);
    EXPECT_EQ(mesh.WedgeTexCoords[0][0], Vec2(0.5f, 0.5f));
  }
  // A snap that would turn its face over is refused: face 1's centre (0.5, 0.515) lies across the
  // edge from (0.45, 0.462) to (0.6, 0.6) from (0.5, 0.5).
  MeshvaneMesh fold = FaceMesh(kFanPositions, {0, 1, 2, 0, 3, 2},
                               {Vec2(0.5f, 0.5f), Vec2(0.7f, 0.5f), Vec2(0.6f, 0.6f), Vec2(0.5f, 0.515f),
                                Vec2(0.45f, 0.462f), Vec2(0.6f, 0.6f)});
  ASSERT_GT(FaceArea(fold, 0), 0.0f);
  ASSERT_GT(FaceArea(fold, 1), 0.0f);
  EXPECT_EQ(SnapShellSeamTexCoords(fold, 0, 0.02f, Colocated(fold)), 0u);
  EXPECT_EQ(fold.WedgeTexCoords[0][3], Vec2(0.5f, 0.515f));
}

TEST(NormalSeamSeparation, MarginIsHalfOfOneToFourTexelsOfTheLargerSide) {
  // Two faces of a shell meeting along an uncut hard edge (0-2); each side moves m along the
  // bisector of its own corner, so the distance moved is the margin.
  const std::vector<Vec3> positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0)};
  const std::vector<uint32_t> corners = {0, 1, 2, 0, 2, 3};
  const std::vector<Vec2> uv = {Vec2(0.2f, 0.2f), Vec2(0.8f, 0.2f), Vec2(0.8f, 0.8f),
                                Vec2(0.2f, 0.2f), Vec2(0.8f, 0.8f), Vec2(0.2f, 0.8f)};
  struct Case {
    UVTextureSize size;
    double margin;
  };
  const Case cases[] = {
      {{1024, 512, 2}, 0.0009765625}, {{1024, 1024, 0}, 0.5 / 1024}, {{1024, 1024, 1}, 0.5 / 1024},
      {{256, 512, 4}, 4.0 / 512 * 0.5}, {{256, 512, 10}, 4.0 / 512 * 0.5},
  };
  const double pi = 3.14159265358979323846;
  for (const Case& c : cases) {
    MeshvaneMesh mesh = FaceMesh(positions, corners, uv);
    for (uint32_t w = 3; w < 6; ++w) mesh.WedgeNormals[w] = Vec3(0, 0, -1);
    EXPECT_EQ(AdjustShellsAtNormalSeams(mesh, 0, Colocated(mesh), c.size), 0u);
    // At vertex 0 face 0's corner spans 0 to 45 degrees and face 1's 45 to 90; at vertex 2 they
    // span 225 to 270 and 180 to 225. (The corners at vertex 2 move after those at vertex 0, so
    // their bisectors are a little off these.)
    const double bisector[4] = {pi / 8, 3 * pi / 8, 1.375 * pi, 1.125 * pi};
    const uint32_t wedges[4] = {0, 3, 2, 4};
    for (int k = 0; k < 4; ++k) {
      const Vec2 moved = mesh.WedgeTexCoords[0][wedges[k]], old = uv[wedges[k]];
      const double dx = double(moved.x) - old.x, dy = double(moved.y) - old.y;
      EXPECT_NEAR(std::hypot(dx, dy), c.margin, 1e-7) << c.size.width << " " << c.size.gutter;
      EXPECT_NEAR(std::atan2(dy, dx) + (dy < 0 ? 2 * pi : 0), bisector[k], 0.01) << k;
    }
    EXPECT_EQ(mesh.WedgeTexCoords[0][1], uv[1]);
    EXPECT_EQ(mesh.WedgeTexCoords[0][5], uv[5]);
  }
}

TEST(NormalSeamSeparation, ACubeOfOneShellPerSideIsUnchanged) {
  const std::vector<Vec3> positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0),
                                       Vec3(0, 0, 1), Vec3(1, 0, 1), Vec3(1, 1, 1), Vec3(0, 1, 1)};
  // Each side's corners counter-clockwise from outside, with its outward normal.
  const uint32_t sides[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
  const Vec3 normals[6] = {Vec3(0, 0, -1), Vec3(0, 0, 1), Vec3(0, -1, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(-1, 0, 0)};
  std::vector<uint32_t> corners;
  std::vector<Vec2> uv;
  for (int side = 0; side < 6; ++side) {
    const Vec2 square[4] = {Vec2(0, 0), Vec2(0.15f, 0), Vec2(0.15f, 0.15f), Vec2(0, 0.15f)};
    for (int k : {0, 1, 2, 0, 2, 3}) {
      corners.push_back(sides[side][k]);
      uv.push_back(Vec2(square[k].x + 0.16f * side, square[k].y));
    }
  }
  MeshvaneMesh mesh = FaceMesh(positions, corners, uv);
  for (uint32_t w = 0; w < 36; ++w) mesh.WedgeNormals[w] = normals[w / 6];
  AdjustShellsAtNormalSeams(mesh, 0, Colocated(mesh), UVTextureSize{64, 64, 4});
  EXPECT_EQ(mesh.WedgeTexCoords[0], uv);
}

TEST(NormalSeamSeparation, CutEdgesAndThirdNormalsStayAndBlockedMovesAreUndone) {
  const std::vector<Vec3> positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0), Vec3(-1, 1, 0)};
  // Faces meeting at a hard edge that the layout cut (different coordinates): nothing to do.
  {
    MeshvaneMesh mesh = FaceMesh(positions, {0, 1, 2, 0, 2, 3},
                                 {Vec2(0.1f, 0.1f), Vec2(0.4f, 0.1f), Vec2(0.4f, 0.4f), Vec2(0.6f, 0.6f),
                                  Vec2(0.9f, 0.9f), Vec2(0.6f, 0.9f)});
    for (uint32_t w = 3; w < 6; ++w) mesh.WedgeNormals[w] = Vec3(0, 0, -1);
    const std::vector<Vec2> before = mesh.WedgeTexCoords[0];
    AdjustShellsAtNormalSeams(mesh, 0, Colocated(mesh), UVTextureSize{64, 64, 2});
    EXPECT_EQ(mesh.WedgeTexCoords[0], before);
  }
  // A fan of three faces sharing the centre coordinate with three different normals: the first
  // two sides move apart, the third, whose normal differs from both, stays.
  {
    MeshvaneMesh mesh = FaceMesh(positions, {0, 1, 2, 0, 2, 3, 0, 3, 4},
                                 {Vec2(0.5f, 0.5f), Vec2(0.9f, 0.5f), Vec2(0.9f, 0.9f), Vec2(0.5f, 0.5f),
                                  Vec2(0.9f, 0.9f), Vec2(0.5f, 0.9f), Vec2(0.5f, 0.5f), Vec2(0.5f, 0.9f),
                                  Vec2(0.1f, 0.9f)});
    for (uint32_t w = 3; w < 6; ++w) mesh.WedgeNormals[w] = Vec3(0, 1, 0);
    for (uint32_t w = 6; w < 9; ++w) mesh.WedgeNormals[w] = Vec3(1, 0, 0);
    AdjustShellsAtNormalSeams(mesh, 0, Colocated(mesh), UVTextureSize{64, 64, 2});
    EXPECT_NE(mesh.WedgeTexCoords[0][0], Vec2(0.5f, 0.5f));
    EXPECT_NE(mesh.WedgeTexCoords[0][3], Vec2(0.5f, 0.5f));
    EXPECT_EQ(mesh.WedgeTexCoords[0][6], Vec2(0.5f, 0.5f));
  }
  // Faces far smaller than the margin (half a texel of 8 is 1/16): every move would turn a face
  // over, so every group goes back to the shared coordinate.
  {
    const std::vector<Vec2> uv = {Vec2(0.5f, 0.5f), Vec2(0.51f, 0.5f), Vec2(0.51f, 0.51f),
                                  Vec2(0.5f, 0.5f), Vec2(0.51f, 0.51f), Vec2(0.5f, 0.51f)};
    MeshvaneMesh mesh = FaceMesh(positions, {0, 1, 2, 0, 2, 3}, uv);
    for (uint32_t w = 3; w < 6; ++w) mesh.WedgeNormals[w] = Vec3(0, 0, -1);
    AdjustShellsAtNormalSeams(mesh, 0, Colocated(mesh), UVTextureSize{8, 8, 1});
    EXPECT_EQ(mesh.WedgeTexCoords[0], uv);
    // Without one normal per wedge nothing is read or written.
    MeshvaneMesh bare = FaceMesh(positions, {0, 1, 2, 0, 2, 3}, uv);
    bare.WedgeNormals.clear();
    AdjustShellsAtNormalSeams(bare, 0, Colocated(bare), UVTextureSize{1024, 1024, 2});
    EXPECT_EQ(bare.WedgeTexCoords[0], uv);
  }
}

TEST(NormalSeamSeparation, GroupMovesTogetherOrNotAtAll) {
  // The corner of face 0 at (0.2, 0.2) with a member of face 1 at the same coordinate: both go to
  // the point beside it along the bisector of the pivot's corner, or both stay.
  const std::vector<UVPoint> start = {UVPoint(0.2, 0.2), UVPoint(0.8, 0.2), UVPoint(0.8, 0.8),
                                      UVPoint(0.2, 0.2), UVPoint(0.8, 0.8), UVPoint(0.2, 0.8)};
  std::vector<ShellFaceBox> faces;
  for (uint32_t f = 0; f < 2; ++f) faces.push_back({f, GetUVTriangleBox(start[3 * f], start[3 * f + 1], start[3 * f + 2])});
  std::vector<UVPoint> uv = start;
  ASSERT_TRUE(MoveSeamWedgeGroup(0, {0}, uv, faces, 0.01f));
  EXPECT_NEAR(uv[0].x, 0.2 + 0.01 * std::cos(3.14159265358979 / 8), 1e-9);
  // Both corners of the shared coordinate move to one point, which keeps the faces apart.
  uv = start;
  ASSERT_TRUE(MoveSeamWedgeGroup(0, {0, 3}, uv, faces, 0.01f));
  EXPECT_EQ(uv[0].x, uv[3].x);
  EXPECT_EQ(uv[0].y, uv[3].y);
  // A margin beyond face 0 would turn it over: its corner can never move, and face 1's corner,
  // which could, goes back with it.
  uv = start;
  EXPECT_FALSE(MoveSeamWedgeGroup(0, {3, 0}, uv, faces, 1.0f));
  EXPECT_EQ(uv, start);
}

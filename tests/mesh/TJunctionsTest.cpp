#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "MeshChecks.h"
#include "TestMeshes.h"
#include "mesh/MeshvaneMesh.h"

using namespace Meshvane;
using meshtest::FacesPointUp;
using meshtest::IsClosedAndConsistent;
using meshtest::MakeMesh;

namespace {

using Vec2 = MeshvaneVector2<float>;
using Vec3 = MeshvaneVector3<float>;
using Color = MeshvaneColorRGBA<float>;

// Face 0 is the long face (L, O, H) below the x axis, its long edge from L = (0, 0) to H = (2, 0).
// Above the axis faces 1 and 2 end at v = (1, vy), touching only there.
MeshvaneMesh MakeCrack(float vy = 0.0f) {
  MeshvaneMesh mesh = MakeMesh({{0, 0, 0}, {2, 0, 0}, {1, -1, 0}, {1, vy, 0}, {0, 1, 0}, {2, 1, 0}},
                               {0, 2, 1, 0, 3, 4, 3, 1, 5});
  mesh.WedgeColors[0].assign(9, Color(0, 0, 0, 1));
  // The long edge's corners carry different attributes, so that the split shows the blend.
  mesh.WedgeNormals[0] = Vec3(0, 0, 1);
  mesh.WedgeNormals[2] = Vec3(1, 0, 0);
  mesh.WedgeTexCoords[0][0] = Vec2(0, 0);
  mesh.WedgeTexCoords[0][2] = Vec2(1, 0.5f);
  mesh.WedgeColors[0][0] = Color(1, 0, 0, 1);
  mesh.WedgeColors[0][2] = Color(0, 0, 1, 0);
  mesh.FaceMaterialIndices = {7, 1, 1};
  mesh.FaceSmoothingGroups = {4, 1, 1};
  mesh.FaceSubMeshIndices = {2, 0, 0};
  return mesh;
}

// A unit cube whose top is an n x n grid while its four sides and its bottom are two triangles
// each: the sides' top edges run past the grid vertices on them, leaving cracks. Wound outwards.
MeshvaneMesh MakeCubeWithSubdividedTop(uint32_t n) {
  std::vector<Vec3> positions;
  std::vector<uint32_t> wedges = meshtest::GridWedgeIndices(n, n);  // the top
  auto top = [n](uint32_t i, uint32_t j) { return j * (n + 1) + i; };
  for (uint32_t j = 0; j <= n; ++j) {
    for (uint32_t i = 0; i <= n; ++i) positions.emplace_back(float(i) / float(n), float(j) / float(n), 1.0f);
  }
  const uint32_t b = uint32_t(positions.size());
  for (const auto& p : {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0)}) positions.push_back(p);
  const uint32_t b00 = b, b10 = b + 1, b11 = b + 2, b01 = b + 3;
  const uint32_t t00 = top(0, 0), t10 = top(n, 0), t11 = top(n, n), t01 = top(0, n);
  wedges.insert(wedges.end(), {b00, b01, b11, b00, b11, b10});  // bottom
  wedges.insert(wedges.end(), {b00, b10, t10, b00, t10, t00});  // y = 0
  wedges.insert(wedges.end(), {b10, b11, t11, b10, t11, t10});  // x = 1
  wedges.insert(wedges.end(), {b11, b01, t01, b11, t01, t11});  // y = 1
  wedges.insert(wedges.end(), {b01, b00, t00, b01, t00, t01});  // x = 0
  return MakeMesh(positions, wedges);
}

// How often the edge between vertices a and b is run, in either direction.
int EdgeRuns(const MeshvaneMesh& mesh, uint32_t a, uint32_t b) {
  const auto uses = meshtest::EdgeUses(mesh);
  const auto edge = uses.find(std::minmax(a, b));
  return edge == uses.end() ? 0 : int(edge->second.first + edge->second.second);
}

}  // namespace

TEST(TJunctionsTest, JunctionAtTheMiddleSplitsTheLongFaceWithBlendedAttributes) {
  MeshvaneMesh mesh = MakeCrack();
  ASSERT_EQ(mesh.FixTJunctions(0.001f), 1);
  ASSERT_EQ(mesh.GetFaceCount(), 4u);
  EXPECT_TRUE(mesh.IsValid());
  // The long face now ends at v; the new face, reversed as built, was flipped back.
  EXPECT_EQ(mesh.WedgeIndices, (std::vector<uint32_t>{0, 2, 3, 0, 3, 4, 3, 1, 5, 2, 1, 3}));
  EXPECT_TRUE(FacesPointUp(mesh));
  // Both corners at v carry the blend at t = 0.5, not renormalised.
  for (uint32_t w : {2u, 11u}) {
    EXPECT_EQ(mesh.WedgeNormals[w], Vec3(0.5f, 0, 0.5f)) << w;
    EXPECT_EQ(mesh.WedgeTexCoords[0][w], Vec2(0.5f, 0.25f)) << w;
    EXPECT_EQ(mesh.WedgeColors[0][w], Color(0.5f, 0, 0.5f, 0.5f)) << w;
  }
  // The new face's other corners copy H and O.
  EXPECT_EQ(mesh.WedgeNormals[10], Vec3(1, 0, 0));
  EXPECT_EQ(mesh.WedgeTexCoords[0][10], Vec2(1, 0.5f));
  EXPECT_EQ(mesh.WedgeTexCoords[0][9], Vec2(1, -1));
  EXPECT_EQ(mesh.FaceMaterialIndices[3], 7);
  EXPECT_EQ(mesh.FaceSmoothingGroups[3], 4u);
  EXPECT_EQ(mesh.FaceSubMeshIndices[3], 2u);
}

TEST(TJunctionsTest, OnlyVerticesWithinTheThresholdOfTheLongEdgeAreRepaired) {
  const struct {
    float vy;
    float threshold;
    int repaired;
  } cases[] = {{0.01f, 0.001f, 0}, {0.01f, 0.05f, 1}, {0.0001f, 0.0f, 0}, {0.0f, 0.0f, 1}};
  for (const auto& c : cases) {
    MeshvaneMesh mesh = MakeCrack(c.vy);
    EXPECT_EQ(mesh.FixTJunctions(c.threshold), c.repaired) << c.vy << " " << c.threshold;
    EXPECT_EQ(mesh.GetFaceCount(), 3u + uint32_t(c.repaired));
  }
}

TEST(TJunctionsTest, CubeWithSubdividedTopEdgesIsWatertightAfterRepair) {
  MeshvaneMesh mesh = MakeCubeWithSubdividedTop(2);
  ASSERT_FALSE(IsClosedAndConsistent(mesh));
  const uint32_t faceCount = mesh.GetFaceCount();
  EXPECT_EQ(mesh.FixTJunctions(0.0001f), 4);
  EXPECT_EQ(mesh.GetFaceCount(), faceCount + 4);
  EXPECT_TRUE(IsClosedAndConsistent(mesh));
  EXPECT_TRUE(mesh.IsValid());
}

TEST(TJunctionsTest, JunctionsSharingALongFaceAreRepairedInSuccessivePasses) {
  // Face 0 has a junction on its top edge (faces 1 and 2 above it) and one on its right edge
  // (faces 3 and 4 beside it). The second triple waits for the next pass.
  MeshvaneMesh mesh = MakeMesh({{0, 0, 0}, {2, -2, 0}, {2, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 1, 0}, {2, -1, 0}, {3, 0, 0}, {3, -2, 0}},
                               {0, 1, 2, 0, 3, 4, 3, 2, 5, 2, 6, 7, 6, 1, 8});
  EXPECT_EQ(mesh.FixTJunctions(0.0f), 2);
  EXPECT_EQ(mesh.GetFaceCount(), 7u);
  EXPECT_TRUE(FacesPointUp(mesh));
  // Every segment of the former cracks is now run both ways.
  for (const auto& [a, b] : {std::pair<uint32_t, uint32_t>{0, 3}, {3, 2}, {2, 6}, {6, 1}}) {
    EXPECT_EQ(EdgeRuns(mesh, a, b), 2) << a << "-" << b;
  }
}

TEST(TJunctionsTest, ClosedMeshHasNothingToRepair) {
  MeshvaneMesh mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3});
  const std::vector<uint32_t> before = mesh.WedgeIndices;
  EXPECT_EQ(mesh.FixTJunctions(0.1f), 0);
  EXPECT_EQ(mesh.WedgeIndices, before);
}

TEST(TJunctionsTest, InvalidMeshIsLeftAlone) {
  MeshvaneMesh mesh = MakeCrack();
  mesh.WedgeTangents.resize(4);
  EXPECT_EQ(mesh.FixTJunctions(0.001f), 0);
  EXPECT_EQ(mesh.GetFaceCount(), 3u);
}

TEST(TJunctionsTest, SplitTriangleIsRepairedWhateverTheRotationOfItsCorners) {
  // The triangle (L, H, a) above the long face was split at the midpoint v of its edge L-H into
  // two faces that share the edge v-a; each is stored with every rotation of its corners.
  for (uint32_t r1 = 0; r1 < 3; ++r1) {
    for (uint32_t r2 = 0; r2 < 3; ++r2) {
      const uint32_t f1[3] = {0, 3, 4}, f2[3] = {3, 1, 4};
      std::vector<uint32_t> wedges = {0, 2, 1};
      for (uint32_t k = 0; k < 3; ++k) wedges.push_back(f1[(k + r1) % 3]);
      for (uint32_t k = 0; k < 3; ++k) wedges.push_back(f2[(k + r2) % 3]);
      MeshvaneMesh mesh = MakeMesh({{0, 0, 0}, {2, 0, 0}, {1, -1, 0}, {1, 0, 0}, {1, 1, 0}}, wedges);
      EXPECT_EQ(mesh.FixTJunctions(0.0f), 1) << r1 << " " << r2;
      EXPECT_TRUE(FacesPointUp(mesh)) << r1 << " " << r2;
      EXPECT_EQ(EdgeRuns(mesh, 0, 3), 2) << r1 << " " << r2;
      EXPECT_EQ(EdgeRuns(mesh, 3, 1), 2) << r1 << " " << r2;
    }
  }
}

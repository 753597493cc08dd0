/*
 * Exercises the mesh queries by material, texture coordinate and sub-mesh index, the conversion of
 * wedge colors to vertex weights, and the per-axis position comparison. The fixture rebuilds one
 * small valid mesh before each test, and a test then overwrites just the arrays it needs, often
 * making one too short on purpose. Outputs are often seeded with a marker such as 99, 9 or 5,
 * which shows whether a call replaced, cleared or left them. Error text is compared through
 * TakeLog, so a refusal that logs nothing is told apart from one that does.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "MessageLogCapture.h"
#include "TestMeshes.h"

using namespace Meshvane;
using meshtest::FillValidMesh;
using meshtest::LogTest;

class MeshMaterialQueriesTest : public LogTest {
 protected:
  // Four faces over six vertices.
  void SetUp() override {
    // The override hides the base version, so it must be called here to silence the echo and empty
    // the log.
    LogTest::SetUp();
    // Twelve wedges make four faces, with face f owning wedges 3f to 3f + 2. Texture channel 0
    // starts at (0.5, 0.5) everywhere.
    FillValidMesh(mesh, 6, {0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4});
  }
  MeshvaneMesh mesh;
};

TEST_F(MeshMaterialQueriesTest, UniqueMaterialsAndTheSortedSet) {
  mesh.FaceMaterialIndices = {7, 3, 7, 5};
  std::vector<int32_t> unique = {99};
  ASSERT_TRUE(mesh.GetUniqueMaterialIndices(unique));
  // The query promises no order here, so the result is sorted before comparing. The missing 99
  // shows that old contents are dropped.
  std::sort(unique.begin(), unique.end());
  EXPECT_EQ(unique, (std::vector<int32_t>{3, 5, 7}));
  int32_t set[2] = {0, 0};
  // The return value counts all distinct materials, even those that do not fit: {3, 5, 7} gives 3
  // while the buffer receives the two smallest.
  EXPECT_EQ(mesh.GetMaterialIndexSet(set, 2), 3u);
  EXPECT_EQ(set[0], 3);
  EXPECT_EQ(set[1], 5);
  // A null buffer with capacity 0 asks for the count alone.
  EXPECT_EQ(mesh.GetMaterialIndexSet(nullptr, 0), 3u);
  // Indices sort as signed numbers, so -1 comes before 2.
  mesh.FaceMaterialIndices = {2, -1, 2, -1};
  int32_t signedSet[2] = {0, 0};
  EXPECT_EQ(mesh.GetMaterialIndexSet(signedSet, 2), 2u);
  EXPECT_EQ(signedSet[0], -1);
  EXPECT_EQ(signedSet[1], 2);
}

TEST_F(MeshMaterialQueriesTest, MaterialQueriesRefuseShortFaceArrays) {
  mesh.FaceMaterialIndices = {1, 2, 3};
  std::vector<int32_t> unique = {99};
  EXPECT_FALSE(mesh.GetUniqueMaterialIndices(unique));
  EXPECT_EQ(unique, std::vector<int32_t>{99});
  EXPECT_EQ(mesh.GetMaterialIndexSet(nullptr, 0), 0u);
  // The remap's refusal is visible only in the untouched array: a remap that ran would have turned
  // the 1 into 5.
  mesh.RemapFaceMaterialIndices({{1, 5}});
  EXPECT_EQ(mesh.FaceMaterialIndices, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(TakeLog(),
            "ERROR: Mesh with invalid FaceMaterialIndices size\n"
            "ERROR: Mesh with invalid FaceMaterialIndices size\n"
            "ERROR: Mesh with invalid FaceMaterialIndices size\n");
}

TEST_F(MeshMaterialQueriesTest, RemapPairsChainInListOrder) {
  mesh.FaceMaterialIndices = {1, 2, 3, 4};
  // Each pair works on the result of the one before: face 0 goes 1 to 2 to 3, where a single
  // lookup per face would stop at 2.
  mesh.RemapFaceMaterialIndices({{1, 2}, {2, 3}});
  EXPECT_EQ(mesh.FaceMaterialIndices, (std::vector<int32_t>{3, 3, 3, 4}));
}

TEST_F(MeshMaterialQueriesTest, TexCoordBoundsCoverEveryNonEmptyChannel) {
  // Only face 1 has material 1, so only wedges 3 to 5 may shape its bounds; the (0.5, 0.5) of the
  // other wedges must stay out.
  mesh.FaceMaterialIndices = {0, 1, 0, 0};
  MeshvaneVector2<float> minimum(9, 9), maximum(9, 9);
  EXPECT_FALSE(mesh.GetTexCoordBoundsForMaterial(4, minimum, maximum));
  mesh.WedgeTexCoords[0][3] = MeshvaneVector2<float>(0.25f, 0.75f);
  mesh.WedgeTexCoords[0][4] = MeshvaneVector2<float>(0.25f, 0.75f);
  mesh.WedgeTexCoords[0][5] = MeshvaneVector2<float>(0.25f, 0.75f);
  ASSERT_TRUE(mesh.GetTexCoordBoundsForMaterial(1, minimum, maximum));
  EXPECT_EQ(minimum, MeshvaneVector2<float>(0.25f, 0.75f));
  EXPECT_EQ(maximum, MeshvaneVector2<float>(0.25f, 0.75f));
  mesh.WedgeTexCoords[5].assign(12, MeshvaneVector2<float>(0, 0));
  mesh.WedgeTexCoords[5][4] = MeshvaneVector2<float>(-1, 2);
  // Both channels merge into one box. Channel 0 adds (0.25, 0.75) and channel 5 adds (0, 0) and
  // (-1, 2), giving x from -1 to 0.25 and y from 0 to 2.
  ASSERT_TRUE(mesh.GetTexCoordBoundsForMaterial(1, minimum, maximum));
  EXPECT_EQ(minimum, MeshvaneVector2<float>(-1, 0));
  EXPECT_EQ(maximum, MeshvaneVector2<float>(0.25f, 2));
  mesh.WedgeTexCoords[0].resize(2);
  minimum = MeshvaneVector2<float>(9, 9);
  EXPECT_FALSE(mesh.GetTexCoordBoundsForMaterial(1, minimum, maximum));
  EXPECT_EQ(minimum, MeshvaneVector2<float>(9, 9));
  // A single line is expected, so the earlier false for the unused material 4 was silent.
  EXPECT_EQ(TakeLog(), "ERROR: Mesh with invalid WedgeTexCoords at index 0 size\n");
}

TEST_F(MeshMaterialQueriesTest, FacesByTexCoordAreaUseInclusiveLimits) {
  // Face 0: area 0.5; face 1: area 0; face 2: area 0.125; face 3: NaN area.
  auto setFace = [&](uint32_t f, MeshvaneVector2<float> a, MeshvaneVector2<float> b, MeshvaneVector2<float> c) {
    mesh.WedgeTexCoords[0][3 * f] = a;
    mesh.WedgeTexCoords[0][3 * f + 1] = b;
    mesh.WedgeTexCoords[0][3 * f + 2] = c;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  setFace(0, {0, 0}, {1, 0}, {0, 1});
  setFace(1, {0, 0}, {1, 1}, {2, 2});
  setFace(2, {0, 0}, {0.5f, 0}, {0, 0.5f});
  setFace(3, {0, 0}, {nan, 0}, {0, 1});
  auto facesWithin = [&](float low, float high) {
    IndexFlagMap faces;
    // A stale entry; it appears in no expected set, so the call must clear the map first.
    faces[77] = true;
    EXPECT_TRUE(mesh.GetFacesByTexCoordArea(0, faces, low, high));
    std::set<uint32_t> out;
    for (const auto& entry : faces) out.insert(entry.first);
    return out;
  };
  // Face 3 is in every expected set: comparisons with NaN are false, so neither limit shuts it
  // out.
  EXPECT_EQ(facesWithin(0, 0), (std::set<uint32_t>{1, 3}));
  // 0.125 and 0.5 are exact in binary, so the areas equal the limits and test that both ends are
  // included.
  EXPECT_EQ(facesWithin(0.125f, 0.5f), (std::set<uint32_t>{0, 2, 3}));
  EXPECT_EQ(facesWithin(0.2f, 1), (std::set<uint32_t>{0, 3}));
  EXPECT_EQ(facesWithin(0, 1), (std::set<uint32_t>{0, 1, 2, 3}));
  IndexFlagMap faces;
  faces[1] = true;
  // The refused channel still leaves the map emptied.
  EXPECT_FALSE(mesh.GetFacesByTexCoordArea(8, faces, 0, 1));
  EXPECT_TRUE(faces.empty());
  // An empty optional channel has no faces to report.
  EXPECT_TRUE(mesh.GetFacesByTexCoordArea(3, faces, 0, 1));
  EXPECT_TRUE(faces.empty());
}

TEST_F(MeshMaterialQueriesTest, SubMeshIndexSet) {
  std::set<uint32_t> set = {9};
  // The fixture leaves the sub-mesh array empty, which returns false but also empties the set.
  EXPECT_FALSE(mesh.GetSubMeshIndexSet(set));
  EXPECT_TRUE(set.empty());
  mesh.FaceSubMeshIndices = {4, 0, 4};  // not validated: three entries for four faces is fine here
  EXPECT_TRUE(mesh.GetSubMeshIndexSet(set));
  EXPECT_EQ(set, (std::set<uint32_t>{0, 4}));
}

TEST_F(MeshMaterialQueriesTest, PaintedColorsBecomeOptimizerWeights) {
  // Wedges 0-5 and 6-11 each visit vertices 0-5; the first qualifying wedge of a vertex decides.
  mesh.WedgeIndices = {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5};
  // Each expected weight is blue minus red from a wedge with no green and with red and blue
  // different. Alpha plays no part: wedge 5 has alpha 0 and still gives 0.25.
  mesh.WedgeColors[2] = {
      {1, 0, 0, 1},      // v0: -1
      {0, 0, 0.5f, 1},   // v1: 0.5
      {1, 0.1f, 0, 1},   // v2: green set, no weight yet
      {0.5f, 0, 0.5f, 1},  // v3: red = blue, no weight
      {0, 0, 0, 1},      // v4: nothing
      {0, 0, 0.25f, 0},  // v5: 0.25
      {0, 0, 1, 1},      // v0 already -1
      {1, 0, 0, 1},      // v1 already 0.5
      {0, 0, 0.75f, 1},  // v2 now 0.75
      {0.25f, 0, 0, 1},  // v3 now -0.25
      {0, 0, 0, 1},      // v4 stays 0
      {1, 0, 0, 1},      // v5 already 0.25
  };
  // Wrong in length and value, so the result must be resized to six and v4 must end at 0, not 5.
  mesh.VertexOptimizerWeights = {5, 5};
  ASSERT_TRUE(mesh.ConvertWedgeColorsToVertexOptimizerWeights(2));
  EXPECT_EQ(mesh.VertexOptimizerWeights, (std::vector<float>{-1, 0.5f, 0.75f, -0.25f, 0, 0.25f}));
}

TEST_F(MeshMaterialQueriesTest, PaintedColorsRefuseBadMeshesAndEmptyChannels) {
  mesh.VertexOptimizerWeights = {5, 5, 5, 5, 5, 5};
  // The empty channel is refused without a log line; the two lines expected below come from the
  // next two calls.
  EXPECT_FALSE(mesh.ConvertWedgeColorsToVertexOptimizerWeights(1));
  mesh.WedgeColors[1].assign(11, MeshvaneColorRGBA<float>(1, 0, 0, 1));
  EXPECT_FALSE(mesh.ConvertWedgeColorsToVertexOptimizerWeights(1));
  // Restores a full channel, so the next refusal can only come from the wedge index.
  mesh.WedgeColors[1].resize(12);
  // A wedge index past the vertices would be written through: refused.
  mesh.WedgeIndices[7] = 600;
  EXPECT_FALSE(mesh.ConvertWedgeColorsToVertexOptimizerWeights(1));
  EXPECT_EQ(mesh.VertexOptimizerWeights, std::vector<float>(6, 5.0f));
  EXPECT_EQ(TakeLog(),
            "ERROR: Mesh with invalid WedgeColors at index 1 size\n"
            "ERROR: Mesh with invalid wedge index 7 (vertex 600 out of range [0...5])\n");
  MeshvaneMesh noWedges;
  noWedges.ResizeVertexPositions(2);
  noWedges.ResizeWedgeColors(0, 0);
  EXPECT_FALSE(noWedges.ConvertWedgeColorsToVertexOptimizerWeights(0));
}

TEST_F(MeshMaterialQueriesTest, ArePositionsEqualPerAxis) {
  const MeshvaneVector3<float> origin(0, 0, 0);
  EXPECT_TRUE(ArePositionsEqual(origin, origin, 0));
  EXPECT_FALSE(ArePositionsEqual(origin, MeshvaneVector3<float>(0, 1e-7f, 0), 0));
  // A difference equal to the tolerance still counts as equal, whatever its sign.
  EXPECT_TRUE(ArePositionsEqual(origin, MeshvaneVector3<float>(0.5f, -0.5f, 0.25f), 0.5f));
  EXPECT_FALSE(ArePositionsEqual(origin, MeshvaneVector3<float>(0.5f, -0.51f, 0.25f), 0.5f));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A NaN difference is never greater than the tolerance, so it passes as equal.
  EXPECT_TRUE(ArePositionsEqual(origin, MeshvaneVector3<float>(nan, 0, 0), 0));
}

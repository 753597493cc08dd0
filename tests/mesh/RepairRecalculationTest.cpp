/*
 * Checks that RepairAttributes turns a mesh with missing or wrongly sized attribute arrays into a
 * valid one. Each test starts from MakeBareMesh, adds what its case needs, repairs, and then
 * compares both the log and the resulting arrays. The cases reach their tangents by different
 * routes: defaults when there are no texture coordinates, generated ones when channel 0 is full,
 * and defaults again when generation is refused. TakeLog also empties the log, so each call covers
 * what was written since the one before.
 */
#include <gtest/gtest.h>

#include <string>

#include "MessageLogCapture.h"
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

using namespace Meshvane;
using Vec2 = MeshvaneVector2<float>;
using Vec3 = MeshvaneVector3<float>;

namespace {

class RepairRecalculationTest : public meshtest::LogTest {};

// 10 vertices and 12 wedges (4 faces in the planes z = 0 and x = 0) and nothing else.
MeshvaneMesh MakeBareMesh() {
  MeshvaneMesh mesh;
  for (int i = 0; i < 5; ++i) mesh.VertexPositions.emplace_back(float(i), float(i % 2), 0.0f);
  for (int i = 0; i < 5; ++i) mesh.VertexPositions.emplace_back(0.0f, float(i % 2), float(i + 1));
  // Faces 0 and 1 share vertex 2 and lie in z = 0; faces 2 and 3 share vertex 7 and lie in x = 0.
  mesh.WedgeIndices = {0, 1, 2, 2, 3, 4, 5, 7, 6, 7, 9, 8};
  return mesh;
}

}  // namespace

TEST_F(RepairRecalculationTest, RebuildsFlatNormalsAndDefaultFrameWithoutTexCoords) {
  MeshvaneMesh mesh = MakeBareMesh();
  EXPECT_TRUE(mesh.RepairAttributes());
  // The whole text is compared, so this also pins the order in which the arrays are repaired.
  EXPECT_EQ(TakeLog(),
            "WARNING: Recalculating normals due to invalid array size.\n"
            "WARNING: Resizing WedgeTexCoords array size to match wedge count. New texcoords will be set to (0,0).\n"
            "WARNING: Resizing FaceSmoothingGroups array size to match face count. New smoothing groups will be set "
            "to 0.\n"
            "WARNING: Resizing FaceMaterialIndices array size to match face count. New material indices will be set "
            "to 0.\n"
            "WARNING: Resizing WedgeTangents array size to match wedge count. New tangents will be set to (1,0,0).\n"
            "WARNING: Resizing WedgeBinormals array size to match wedge count. New binormals will be set to "
            "(0,1,0).\n");
  EXPECT_TRUE(mesh.IsValid());
  EXPECT_EQ(TakeLog(), "");
  std::vector<Vec3> faceNormals;
  std::vector<float> faceAreas;
  ASSERT_TRUE(mesh.CalculateFaceNormals(faceNormals, faceAreas, Vec3(0, 1, 0)));
  for (uint32_t w = 0; w < 12; ++w) EXPECT_EQ(mesh.WedgeNormals[w], faceNormals[w / 3]) << w;
  // Face 0 has the edges (1,1,0) and (2,0,0) from its first corner; their cross product is
  // (0,0,-2), hence -z.
  EXPECT_EQ(mesh.WedgeNormals[0], Vec3(0, 0, -1));
  EXPECT_EQ(mesh.WedgeTexCoords[0], std::vector<Vec2>(12, Vec2(0, 0)));
  EXPECT_EQ(mesh.WedgeTangents, std::vector<Vec3>(12, Vec3(1, 0, 0)));
  EXPECT_EQ(mesh.WedgeBinormals, std::vector<Vec3>(12, Vec3(0, 1, 0)));
  EXPECT_EQ(mesh.FaceSmoothingGroups, std::vector<uint32_t>(4, 0));
  EXPECT_EQ(mesh.FaceMaterialIndices, std::vector<int32_t>(4, 0));
}

TEST_F(RepairRecalculationTest, FullChannelZeroGetsMikkTSpaceTangents) {
  MeshvaneMesh mesh = MakeBareMesh();
  for (uint32_t w = 0; w < 12; ++w) {
    const Vec3& p = mesh.VertexPositions[mesh.WedgeIndices[w]];
    // One of x and z is 0 on each strip, so u = x + z runs along x on faces 0 and 1 and along z on
    // faces 2 and 3.
    mesh.WedgeTexCoords[0].emplace_back(p.x + p.z, p.y);
  }
  EXPECT_TRUE(mesh.RepairAttributes());
  EXPECT_EQ(TakeLog(),
            "WARNING: Recalculating normals due to invalid array size.\n"
            "WARNING: Resizing FaceSmoothingGroups array size to match face count. New smoothing groups will be set "
            "to 0.\n"
            "WARNING: Resizing FaceMaterialIndices array size to match face count. New material indices will be set "
            "to 0.\n"
            "WARNING: Recalculating tangents with MikkTSpace due to invalid WedgeTangents or WedgeBinormals array "
            "size.\n");
  EXPECT_TRUE(mesh.IsValid());
  MeshvaneMesh expected = mesh;
  // The copy already has the rebuilt normals, so the generator gets the same input as it did
  // during the repair.
  ASSERT_TRUE(expected.CalculateTangentsMikkTSpace(0, 0.0f));
  EXPECT_EQ(mesh.WedgeTangents, expected.WedgeTangents);
  EXPECT_EQ(mesh.WedgeBinormals, expected.WedgeBinormals);
  EXPECT_EQ(mesh.WedgeTangents[6], Vec3(0, 0, 1));  // u runs along z there: derived, not the default
}

TEST_F(RepairRecalculationTest, RefusedTangentGenerationStillLeavesAValidMesh) {
  MeshvaneMesh mesh = MakeBareMesh();
  mesh.WedgeNormals.assign(12, Vec3(0, 0, 1));
  mesh.WedgeTexCoords[0].assign(12, Vec2(0.5f, 0.5f));
  mesh.FaceSmoothingGroups.assign(4, 0);
  mesh.FaceMaterialIndices.assign(4, 0);
  mesh.WedgeTexCoords[3].assign(5, Vec2(0, 0));  // repaired only after the tangent step
  EXPECT_TRUE(mesh.RepairAttributes());
  const std::string log = TakeLog();
  // This message belongs to the default fill, not to the MikkTSpace route, which logs
  // "Recalculating tangents" instead.
  EXPECT_NE(log.find("Resizing WedgeTangents array size to match wedge count."), std::string::npos) << log;
  EXPECT_NE(log.find("Resizing WedgeTexCoords[3] array size"), std::string::npos) << log;
  EXPECT_TRUE(mesh.IsValid());
  EXPECT_EQ(mesh.WedgeTangents, std::vector<Vec3>(12, Vec3(1, 0, 0)));
}

/*
 * Checks the mesh that AllocSampleMesh returns: its element counts, its winding and format codes,
 * unit-length normals and tangents, and that making it logs nothing.
 */
#include "HostLibrary.h"

using namespace Meshvane;
using hosttest::HostTest;

TEST_F(HostTest, AllocSampleMesh_ReturnsAValidShapeWithNormalsAndTangents) {
  IMeshvaneMesh* mesh = sdk->AllocSampleMesh();
  ASSERT_NE(mesh, nullptr);
  uint64_t vertices = 0, wedges = 0, normals = 0, tangents = 0, binormals = 0, texCoords = 0, faces = 0;
  mesh->GetVertexPositions(&vertices);
  const uint32_t* indices = mesh->GetWedgeIndices(&wedges);
  const MeshvaneVector3<float>* n = mesh->GetWedgeNormals(&normals);
  const MeshvaneVector3<float>* t = mesh->GetWedgeTangents(&tangents);
  mesh->GetWedgeBinormals(&binormals);
  mesh->GetWedgeTexCoords(0, &texCoords);
  mesh->GetFaceMaterialIndices(&faces);
  EXPECT_EQ(vertices, 288u);
  EXPECT_EQ(wedges, 1692u);
  // Three wedges a face: 564 * 3 = 1692, the length each per-wedge array must have.
  EXPECT_EQ(faces, 564u);
  EXPECT_EQ(normals, 1692u);
  EXPECT_EQ(tangents, 1692u);
  EXPECT_EQ(binormals, 1692u);
  EXPECT_EQ(texCoords, 1692u);
  EXPECT_EQ(indices[0], 44u);
  EXPECT_TRUE(mesh->IsValid());
  EXPECT_EQ(mesh->GetFrontFaceWindingOrder(), 1);
  EXPECT_EQ(mesh->GetMeshFormatType(), 1);
  // The loop runs to the wedge count and stops at the first vector that is off, naming its wedge.
  for (uint64_t w = 0; w < wedges; ++w) {
    ASSERT_NEAR(n[w].Length(), 1.0f, 1e-5f) << w;
    ASSERT_NEAR(t[w].Length(), 1.0f, 1e-5f) << w;
  }
  EXPECT_EQ(Log(), "");
  sdk->DeallocMesh(mesh);
}

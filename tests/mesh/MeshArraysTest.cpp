#include <gtest/gtest.h>

#include <cstring>

#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

using namespace Meshvane;

TEST(MeshArraysTest, ResizeAndReadEveryArray) {
  MeshvaneMesh mesh;
  mesh.ResizeVertexPositions(4);
  mesh.ResizeWedgeIndices(7);
  mesh.ResizeWedgeNormals(7);
  mesh.ResizeWedgeTexCoords(3, 7);
  mesh.ResizeWedgeColors(2, 7);
  mesh.ResizeFaceMaterialIndices(2);

  uint64_t count = 0;
  const MeshvaneVector3<float>* positions = mesh.GetVertexPositions(&count);
  ASSERT_EQ(count, 4u);
  for (uint64_t i = 0; i < count; ++i) EXPECT_EQ(positions[i], MeshvaneVector3<float>(0, 0, 0));
  EXPECT_EQ(mesh.GetWedgeCount(), 7u);
  EXPECT_EQ(mesh.GetFaceCount(), 2u);
  const MeshvaneVector2<float>* uv = mesh.GetWedgeTexCoords(3, &count);
  ASSERT_EQ(count, 7u);
  EXPECT_EQ(uv[6], MeshvaneVector2<float>(0, 0));
  const MeshvaneColorRGBA<float>* colors = mesh.GetWedgeColors(2, &count);
  ASSERT_EQ(count, 7u);
  EXPECT_EQ(colors[0], MeshvaneColorRGBA<float>(0, 0, 0, 0));
  mesh.GetFaceMaterialIndices(&count);
  EXPECT_EQ(count, 2u);
  mesh.GetWedgeTexCoords(0, &count);
  EXPECT_EQ(count, 0u);
}

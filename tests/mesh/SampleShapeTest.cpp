/*
 * Checks the mesh that FillWithSampleShape writes, first as data and then as geometry. The first
 * test pins counts, a few leading rows, the extents and which optional arrays stay empty, so a
 * changed or shifted table entry is likely to show. The second derives topology and orientation
 * from the indices and positions, and tests the lengths of the stored frames. Each test fills its
 * own mesh, so neither depends on the other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>

#include "mesh/MeshvaneMesh.h"
#include "mesh/SampleShape.h"

using namespace Meshvane;

TEST(SampleShapeTest, TablesHoldTheDocumentedCountsRowsAndExtents) {
  MeshvaneMesh mesh;
  // Set before the fill, to show that filling the mesh keeps the caller's pointer.
  mesh.SetUserPointer(&mesh);
  FillWithSampleShape(mesh);
  // These counts are asserted because the code below indexes the arrays directly; 564 faces of 3
  // wedges give 1692.
  ASSERT_EQ(mesh.GetVertexCount(), 288u);
  ASSERT_EQ(mesh.GetWedgeCount(), 1692u);
  ASSERT_EQ(mesh.GetFaceCount(), 564u);
  EXPECT_TRUE(mesh.IsValid());
  EXPECT_EQ(mesh.GetSubMeshCount(), 1u);
  EXPECT_EQ(mesh.GetUserPointer(), &mesh);

  EXPECT_EQ(mesh.VertexPositions[0], MeshvaneVector3<float>(-14.908363f, -7.886180f, 3.229486f));
  EXPECT_EQ(mesh.VertexPositions[1], MeshvaneVector3<float>(-14.645296f, -8.258213f, 3.492552f));
  EXPECT_EQ(std::vector<uint32_t>(mesh.WedgeIndices.begin(), mesh.WedgeIndices.begin() + 6),
            (std::vector<uint32_t>{44, 45, 40, 40, 45, 39}));
  EXPECT_EQ(mesh.WedgeTexCoords[0][0], MeshvaneVector2<float>(0.245743f, 0.216716f));
  EXPECT_EQ(mesh.WedgeTexCoords[0][1], MeshvaneVector2<float>(0.245743f, 0.248014f));
  EXPECT_EQ(mesh.WedgeTexCoords[0][2], MeshvaneVector2<float>(0.243563f, 0.218897f));

  // The bounds start inverted, so the first vertex replaces both of them.
  MeshvaneVector3<float> lo(1e9f, 1e9f, 1e9f), hi(-1e9f, -1e9f, -1e9f);
  for (const auto& p : mesh.VertexPositions) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], p[a]);
      hi[a] = std::max(hi[a], p[a]);
    }
  }
  EXPECT_EQ(lo, MeshvaneVector3<float>(-19.045130f, -8.258213f, -16.445473f));
  EXPECT_EQ(hi, MeshvaneVector3<float>(16.609901f, 8.258215f, 19.045128f));
  float uMin = 1, uMax = 0, vMin = 1, vMax = 0;
  for (const auto& t : mesh.WedgeTexCoords[0]) {
    uMin = std::min(uMin, t.x), uMax = std::max(uMax, t.x);
    vMin = std::min(vMin, t.y), vMax = std::max(vMax, t.y);
  }
  EXPECT_EQ(uMin, 0.0f);
  EXPECT_EQ(uMax, 1.0f);
  EXPECT_EQ(vMin, 0.0f);
  EXPECT_EQ(vMax, 0.969191f);

  for (int c = 1; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c) EXPECT_TRUE(mesh.WedgeTexCoords[c].empty());
  for (const auto& colors : mesh.WedgeColors) EXPECT_TRUE(colors.empty());
  EXPECT_TRUE(mesh.VertexOptimizerWeights.empty());
  EXPECT_TRUE(mesh.FaceSubMeshIndices.empty());
  EXPECT_EQ(mesh.FaceMaterialIndices, std::vector<int32_t>(564, 0));
  EXPECT_EQ(mesh.FaceSmoothingGroups, std::vector<uint32_t>(564, 0));
}

TEST(SampleShapeTest, ShapeIsClosedWoundOutwardsWithUnitFrames) {
  MeshvaneMesh mesh;
  FillWithSampleShape(mesh);
  // Every directed edge once and its reverse once: closed, manifold, consistently wound.
  std::map<std::pair<uint32_t, uint32_t>, int> edges;
  std::vector<bool> used(288, false);
  double volume = 0;
  for (uint32_t f = 0; f < 564; ++f) {
    const uint32_t* c = &mesh.WedgeIndices[3 * f];
    for (int i = 0; i < 3; ++i) {
      // A new key starts at 0. Face 0 (44, 45, 40) adds 44-45, 45-40 and 40-44; face 1 (40, 45,
      // 39) then adds 40-45, the reverse of the second.
      ++edges[{c[i], c[(i + 1) % 3]}];
      used[c[i]] = true;
    }
    const auto& p0 = mesh.VertexPositions[c[0]];
    // Each term is six times the signed volume of the tetrahedron between the face and the origin.
    // On a closed surface the sum does not depend on where the origin lies, and as just its sign
    // is tested, the division by 6 is left out.
    volume += p0.Dot(mesh.VertexPositions[c[1]].Cross(mesh.VertexPositions[c[2]]));
  }
  for (const auto& [edge, count] : edges) {
    EXPECT_EQ(count, 1);
    EXPECT_EQ(edges.count({edge.second, edge.first}), 1u);
  }
  // No vertex is left without a face.
  EXPECT_EQ(std::count(used.begin(), used.end(), false), 0);
  EXPECT_GT(volume, 0.0);  // counter-clockwise from outside
  EXPECT_FALSE(mesh.HasBoundaryEdges());

  for (uint32_t w = 0; w < 1692; ++w) {
    EXPECT_NEAR(mesh.WedgeNormals[w].Length(), 1.0f, 1e-5f);
    EXPECT_NEAR(mesh.WedgeTangents[w].Length(), 1.0f, 1e-5f);
    EXPECT_NEAR(mesh.WedgeTangents[w].Dot(mesh.WedgeNormals[w]), 0.0f, 1e-4f);
    EXPECT_NEAR(mesh.WedgeBinormals[w].Length(), 1.0f, 1e-5f);
  }
}

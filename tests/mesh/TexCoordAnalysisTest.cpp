/*
 * Checks texture coordinate queries and passes of a mesh on shapes small enough to work out by
 * hand: signed face areas, seam and flipped wedges, open edges, and moving faces back into the
 * unit tile. The tests build a mesh, overwrite chosen texture coordinates or indices, then compare
 * the results with worked values. Result containers are often reused or prefilled, so entries left
 * from before a call would make a test fail.
 */
#include <gtest/gtest.h>

#include "MessageLogCapture.h"
#include "TestMeshes.h"
#include "core/MessageLog.h"

using namespace Meshvane;
using meshtest::MakeMesh;
using meshtest::MakeQuad;
using meshtest::Vec2;
using meshtest::Vec3;

namespace {

class TexCoordAnalysisTest : public meshtest::LogTest {};

// Each of the six edges is run once in each direction by two faces, which makes the surface
// closed.
MeshvaneMesh MakeTetrahedron() {
  return MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3});
}

// Two triangles (0, 1, 2) and (0, 3, 4) whose wedges 0 and 3 share vertex 0.
MeshvaneMesh MakeFan(const Vec2& uv0, const Vec2& uv3) {
  MeshvaneMesh mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}}, {0, 1, 2, 0, 3, 4});
  // Wedges other than 0 and 3 get their vertex's x and y, so only the two wedges at vertex 0 can
  // disagree.
  const Vec2 uvs[6] = {uv0, Vec2(1, 0), Vec2(0, 1), uv3, Vec2(-1, 0), Vec2(0, -1)};
  for (int w = 0; w < 6; ++w) mesh.WedgeTexCoords[0][w] = uvs[w];
  return mesh;
}

}  // namespace

TEST_F(TexCoordAnalysisTest, AreasAndOrientationsFollowTheTextureWinding) {
  MeshvaneMesh mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 1, 0, 1, 2});
  // Face 0 gives (2 * 1 - 0 * 0) / 2 = 1, face 1 lists the same points in reverse for -1, and face
  // 2 lies on a line for 0. Faces 0 and 2 have identical positions, so the difference comes from
  // the coordinates alone.
  const Vec2 uvs[9] = {{0, 0}, {2, 0}, {0, 1}, {0, 0}, {0, 1}, {2, 0}, {0, 0}, {1, 1}, {2, 2}};
  for (int w = 0; w < 9; ++w) mesh.WedgeTexCoords[0][w] = uvs[w];
  std::vector<float> areas, orientations;
  ASSERT_TRUE(mesh.CalculateFaceTexCoordAreas(areas, 0));
  EXPECT_EQ(areas, (std::vector<float>{1.0f, -1.0f, 0.0f}));
  ASSERT_TRUE(mesh.CalculateFaceTexCoordOrientations(orientations, 0));
  EXPECT_EQ(orientations, (std::vector<float>{1.0f, -1.0f, 0.0f}));

  EXPECT_FALSE(mesh.CalculateFaceTexCoordAreas(areas, 4));  // an empty channel has no areas
  EXPECT_TRUE(areas.empty());
  // Eight coordinates now serve nine wedges, and a channel of the wrong length is refused like an
  // empty one.
  mesh.WedgeTexCoords[0].pop_back();
  EXPECT_FALSE(mesh.CalculateFaceTexCoordOrientations(orientations, 0));
  EXPECT_EQ(meshtest::FatalErrorText([&] { mesh.CalculateFaceTexCoordAreas(areas, 8); }),
            "texcoordIndex < MESHVANE_MAX_MESH_TEXCOORDS");
}

TEST_F(TexCoordAnalysisTest, SeamWedgesDifferByMoreThanTheToleranceInAnyChannel) {
  struct Case {
    Vec2 channel0;
    bool useChannel3;
    bool seam;
  } cases[] = {
      {Vec2(0.0009765625f, 0), false, false},  // exactly 2^-10: not a seam
      {Vec2(0.00098f, 0), false, true},
      {Vec2(0, 0), true, true},   // only channel 3 differs
      {Vec2(0, 0), false, false},
  };
  for (const Case& c : cases) {
    MeshvaneMesh mesh = MakeFan(Vec2(0, 0), c.channel0);
    if (c.useChannel3) {
      mesh.WedgeTexCoords[3].assign(6, Vec2(0.5f, 0.5f));
      mesh.WedgeTexCoords[3][3] = Vec2(0.7f, 0.5f);
    }
    IndexMultimap pairs;
    pairs.Add(0, 3);
    pairs.Add(3, 0);
    // The stale entry for wedge 5 must vanish, since the expected sizes count only wedges 0 and 3.
    IndexFlagMap seams{{5, true}};
    mesh.GetTexCoordSeamWedges(pairs, seams);
    EXPECT_EQ(seams.size(), c.seam ? 2u : 0u);
    if (c.seam) {
      EXPECT_TRUE(seams.count(0) && seams.count(3));
    }
  }
}

TEST_F(TexCoordAnalysisTest, FlippedWedgesShareCoordinatesAcrossMirroredFaces) {
  MeshvaneMesh quad = MakeQuad();
  // Face 1 (0, 2, 3) mirrored across the diagonal: same coordinates at 0 and 2, opposite winding.
  quad.WedgeTexCoords[0][5] = Vec2(1, 0);
  IndexFlagMap flipped;
  quad.GetFlippedTexCoordWedges(flipped);
  // Wedges 1 and 5 are left out because their vertices, 1 and 3, each belong to a single face.
  EXPECT_EQ(flipped.size(), 4u);
  for (uint32_t w : {0u, 2u, 3u, 4u}) EXPECT_TRUE(flipped.count(w)) << w;

  MeshvaneMesh straight = MakeQuad();
  straight.GetFlippedTexCoordWedges(flipped);
  EXPECT_TRUE(flipped.empty());
  // The quad has only vertices 0 to 3, so this index is out of range and the query must return an
  // empty map.
  straight.WedgeIndices[0] = 7;
  straight.GetFlippedTexCoordWedges(flipped);
  EXPECT_TRUE(flipped.empty());
}

TEST_F(TexCoordAnalysisTest, BoundaryEdgesCountCoincidentVerticesAsOne) {
  EXPECT_TRUE(MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}).HasBoundaryEdges());
  MeshvaneMesh closed = MakeTetrahedron();
  EXPECT_FALSE(closed.HasBoundaryEdges());

  // The edge 0-3 cut along its whole length: face 1 uses copies of both ends.
  MeshvaneMesh seam = MakeTetrahedron();
  // The copies become vertices 4 and 5, turning face 1 from (0, 1, 3) into (5, 1, 4) without
  // moving a corner.
  seam.VertexPositions.push_back(seam.VertexPositions[3]);
  seam.VertexPositions.push_back(seam.VertexPositions[0]);
  seam.WedgeIndices[5] = 4;
  seam.WedgeIndices[3] = 5;
  EXPECT_TRUE(seam.HasBoundaryEdges());

  EXPECT_FALSE(MeshvaneMesh().HasBoundaryEdges());
}

TEST_F(TexCoordAnalysisTest, TileBorderPassMovesWholeFacesBackIntoTheUnitTile) {
  struct Case {
    float u0, u1, u2;
    float shift;  // expected move of all three (NaN: not moved as a whole)
  } cases[] = {
      {-2.5f, -2.25f, -2.4f, 3.0f},  {-0.5f, -0.25f, -0.3f, 1.0f}, {1.25f, 1.5f, 1.3f, -1.0f},
      {0.0f, 1.0f, 0.5f, 0.0f},      {-3.9f, -3.1f, -3.5f, 4.0f},  {5.2f, 5.8f, 5.5f, -5.0f},
  };
  // The shift is minus the floor of the smallest u: -2.5 has floor -3, so the face moves by 3 to
  // 0.5, 0.75 and 0.6. A face reaching exactly 1 stays put.
  for (const Case& c : cases) {
    MeshvaneMesh mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    mesh.WedgeTexCoords[0] = {Vec2(c.u0, 0.5f), Vec2(c.u1, 0.2f), Vec2(c.u2, 0.7f)};
    mesh.SplitFacesAtTexCoordTileBorders();
    EXPECT_FLOAT_EQ(mesh.WedgeTexCoords[0][0].x, c.u0 + c.shift);
    EXPECT_FLOAT_EQ(mesh.WedgeTexCoords[0][1].x, c.u1 + c.shift);
    EXPECT_FLOAT_EQ(mesh.WedgeTexCoords[0][2].x, c.u2 + c.shift);
    EXPECT_FLOAT_EQ(mesh.WedgeTexCoords[0][1].y, 0.2f);
  }
  // A face spanning more than a tile moves once and then straddles u = 1, where it stays.
  MeshvaneMesh wide = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  wide.WedgeTexCoords[0] = {Vec2(1.0001f, 0), Vec2(3.5f, 0), Vec2(2, 0)};
  wide.WedgeTexCoords[2] = {Vec2(0.5f, -1.5f), Vec2(0.5f, -1.2f), Vec2(0.6f, -1.7f)};  // v in channel 2
  wide.SplitFacesAtTexCoordTileBorders();
  // Subtracting 1 from 1.0001f leaves a rounding error far larger than the few float steps
  // EXPECT_FLOAT_EQ allows near 0.0001.
  EXPECT_NEAR(wide.WedgeTexCoords[0][0].x, 0.0001f, 1e-6f);
  EXPECT_FLOAT_EQ(wide.WedgeTexCoords[0][1].x, 2.5f);
  // The smallest v is -1.7 with floor -2, so -1.2 moves up by 2, independently of the shift in
  // channel 0.
  EXPECT_FLOAT_EQ(wide.WedgeTexCoords[2][1].y, 0.8f);

  wide.FaceSubMeshIndices = {0};
  EXPECT_EQ(meshtest::FatalErrorText([&] { wide.SplitFacesAtTexCoordTileBorders(); }), "HasFaceSubMeshIndices() == false");
}

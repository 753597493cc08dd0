#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "RefinementFixtures.h"
#include "uv/TexCoordShells.h"

using namespace Meshvane;
using refinetest::FaceShells;
using refinetest::Vec2;

namespace {

std::vector<uint32_t> Shells(const MeshvaneMesh& mesh, float tolerance, uint32_t* count = nullptr) {
  std::vector<uint32_t> ids = {99};
  uint32_t shellCount = 77;
  EXPECT_TRUE(FindTexCoordShells(mesh, ids, shellCount, 0, tolerance));
  if (count) *count = shellCount;
  return ids;
}

}  // namespace

TEST(TexCoordTolerance, MatchIsInclusiveAndANaNDifferencePasses) {
  const float tolerance = 0.25f;
  EXPECT_TRUE(TexCoordsMatch(Vec2(0.0f, 0.0f), Vec2(0.25f, -0.25f), tolerance));
  EXPECT_FALSE(TexCoordsMatch(Vec2(0.0f, 0.0f), Vec2(0.2500001f, 0.0f), tolerance));
  EXPECT_FALSE(TexCoordsMatch(Vec2(0.0f, 0.0f), Vec2(0.0f, 0.3f), tolerance));
  EXPECT_TRUE(TexCoordsMatch(Vec2(std::nanf(""), 0.0f), Vec2(5.0f, 0.0f), tolerance));
  const Vec2 set[3] = {Vec2(1, 1), Vec2(1.1f, 1), Vec2(3, 3)};
  EXPECT_TRUE(CornerTexCoordsMatch(0, 1, set, 0.2f));
  EXPECT_FALSE(CornerTexCoordsMatch(0, 2, set, 0.2f));
}

TEST(FindTexCoordShells, JoinsConsistentNeighboursWhoseEdgeCoordinatesMatch) {
  uint32_t count = 0;
  // No faces.
  MeshvaneMesh empty;
  EXPECT_TRUE(Shells(empty, 1e-5f, &count).empty());
  EXPECT_EQ(count, 0u);

  // A grid with coordinates from the positions: one shell.
  MeshvaneMesh grid = meshtest::MakeGrid(2);
  EXPECT_EQ(Shells(grid, 1e-5f, &count), std::vector<uint32_t>(grid.GetWedgeCount(), 0));
  EXPECT_EQ(count, 1u);

  // The right column cut off by moving its coordinates: within the tolerance (exactly 0.25) it
  // stays, beyond it the column is a shell of its own.
  for (const float shift : {0.25f, 0.3f}) {
    MeshvaneMesh cut = meshtest::MakeGrid(2);
    for (uint32_t k = 0; k < cut.GetWedgeCount(); ++k) {
      const uint32_t face = k / 3;
      if (face == 2 || face == 3 || face == 6 || face == 7) cut.WedgeTexCoords[0][k].x += shift;
    }
    EXPECT_EQ(FaceShells(Shells(cut, 0.25f, &count)),
              shift == 0.25f ? std::vector<uint32_t>(8, 0) : (std::vector<uint32_t>{0, 0, 1, 1, 0, 0, 1, 1}));
  }

  // Faces that share an edge run the same way, or only a vertex, are never joined.
  const MeshvaneMesh sameWay = meshtest::MakeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 3, 2});
  EXPECT_EQ(FaceShells(Shells(sameWay, 1.0f, &count)), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(FaceShells(Shells(meshtest::MakeBowTie(), 1.0f, &count)), (std::vector<uint32_t>{0, 1}));

  // An edge of three faces: every pair running it in opposite directions is joined (faces 0 and 2
  // run it the same way, each joins face 1), so all three end in one shell.
  EXPECT_EQ(FaceShells(Shells(meshtest::MakeFin(), 100.0f, &count)), (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(count, 1u);

  // A NaN difference passes.
  MeshvaneMesh nan = meshtest::MakeQuad();
  nan.WedgeTexCoords[0][0] = Vec2(std::nanf(""), 0.0f);
  EXPECT_EQ(FaceShells(Shells(nan, 1e-5f, &count)), (std::vector<uint32_t>{0, 0}));
}

TEST(FindTexCoordShells, NumbersShellsByAscendingRepresentativeFace) {
  // Every face on vertices of its own: eight shells numbered in face order. Then one face cut off
  // a grid: two shells, numbered the same way on every call.
  MeshvaneMesh grid = meshtest::MakeGrid(2);
  refinetest::SplitEveryFace(grid);
  uint32_t count = 0;
  const std::vector<uint32_t> faces = FaceShells(Shells(grid, 1e-5f, &count));
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(faces, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));

  MeshvaneMesh strip = meshtest::MakeGrid(2);
  // Cut face 5 (the upper triangle of the upper left quad) away from everything.
  for (uint32_t k = 15; k < 18; ++k) strip.WedgeTexCoords[0][k].y += 5.0f;
  const std::vector<uint32_t> ids = Shells(strip, 1e-5f, &count);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(ids, Shells(strip, 1e-5f));
  const std::vector<uint32_t> stripFaces = FaceShells(ids);
  EXPECT_EQ(stripFaces[5], stripFaces[0] == 0 ? 1u : 0u);
  for (uint32_t f = 0; f < 8; ++f) {
    if (f != 5) {
      EXPECT_EQ(stripFaces[f], stripFaces[0]);
    }
  }
}

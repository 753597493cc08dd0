// The ShellGrowing strategy: seeds by area, the normal cone of the shading importance, the edges
// and normals that stop growth, meshes without area, and a seed its own projection refuses.
#include "uv/ShellGrowingStrategy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "MessageLogCapture.h"
#include "UnwrapTestSupport.h"
#include "uv/UVHelpers.h"
#include "uv/UnwrapOperation.h"

using namespace Meshvane;
using namespace unwraptest;

namespace {

class ShellGrowingStrategyTest : public meshtest::LogTest {};

const float kMinimumCosine[6] = {0.02f, 0.05f, 0.1f, 0.2f, 0.4f, 0.8f};

GrownShells Grow(const MeshvaneMesh& mesh, uint32_t level, bool useNormals = true) {
  ShellGrowthInput input;
  PrepareShellGrowth(mesh, input);
  GrownShells shells;
  GrowShellsFromSeeds(mesh, input, kMinimumCosine[level], useNormals, {}, shells);
  return shells;
}

// Faces of the mesh with their shells' seeds: the cosine between each placed face's normal and its
// seed's normal, the smallest over the mesh.
double SmallestCosineToSeed(const MeshvaneMesh& mesh, const GrownShells& shells) {
  std::vector<Vec3> normals;
  std::vector<float> areas;
  mesh.CalculateFaceNormals(normals, areas, Vec3(0, 0, 0));
  double smallest = 1.0;
  for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
    if (shells.faceShell[f] == kNoShell) continue;
    const Vec3& seed = normals[shells.shellSeeds[shells.faceShell[f]]];
    smallest = std::min(smallest, double(normals[f].x) * seed.x + double(normals[f].y) * seed.y +
                                      double(normals[f].z) * seed.z);
  }
  return smallest;
}

}  // namespace

// A flat grid whose columns widen to the right: one shell, seeded at the first of the largest
// faces, holding every face.
TEST_F(ShellGrowingStrategyTest, FlatGridIsOneShellFromTheLargestFace) {
  MeshvaneMesh grid = meshtest::MakeGrid(4);
  for (Vec3& p : grid.VertexPositions) p.x += 0.1f * p.x * p.x;
  std::vector<Vec3> normals;
  std::vector<float> areas;
  grid.CalculateFaceNormals(normals, areas, Vec3(0, 0, 0));
  const uint32_t largest = uint32_t(std::max_element(areas.begin(), areas.end()) - areas.begin());
  ASSERT_NE(largest, 0u);
  const GrownShells shells = Grow(grid, 3);
  ASSERT_EQ(shells.shellSeeds.size(), 1u);
  EXPECT_EQ(shells.shellSeeds[0], largest);
  EXPECT_EQ(shells.shellFaceCounts[0], grid.GetFaceCount());
  for (const uint32_t shell : shells.faceShell) EXPECT_EQ(shell, 0u);
  for (uint32_t f = 0; f < grid.GetFaceCount(); ++f) {
    const UVPoint* c = &shells.texCoords[3 * f];
    EXPECT_NEAR(SignedUVArea(c[0], c[1], c[2]), areas[f], 1e-6);
  }
}

// On a sphere every placed face's normal keeps the level's cosine to its seed's normal: at level 5
// (0.8) shells stay within about 37 degrees; at level 0 (0.02) they reach almost 90 degrees.
TEST_F(ShellGrowingStrategyTest, ShellsStayInTheNormalCone) {
  const MeshvaneMesh sphere = Sphere();
  const GrownShells narrow = Grow(sphere, 5);
  const GrownShells wide = Grow(sphere, 0);
  for (const GrownShells* shells : {&narrow, &wide}) {
    for (const uint32_t shell : shells->faceShell) EXPECT_NE(shell, kNoShell);
  }
  EXPECT_GE(SmallestCosineToSeed(sphere, narrow), 0.8);
  const double widest = SmallestCosineToSeed(sphere, wide);
  EXPECT_GE(widest, 0.02);
  EXPECT_LT(widest, 0.15);
  EXPECT_GT(narrow.shellSeeds.size(), 3 * wide.shellSeeds.size());
}

// A face stored with reversed corners faces away and runs its edges the same way as its
// neighbours: it never joins them. A hard edge (different normals at shared corners, one normal
// per wedge) stops growth when normals take part.
TEST_F(ShellGrowingStrategyTest, ReversedFacesAndHardEdgesStopGrowth) {
  EXPECT_TRUE(OnlyFaceApart(Grow(GridWithReversedFace(), 0).faceShell, 8));

  const MeshvaneMesh seam = GridWithHardEdge();
  const GrownShells split = Grow(seam, 3, true);
  const GrownShells whole = Grow(seam, 3, false);
  EXPECT_EQ(split.shellSeeds.size(), 2u);
  EXPECT_NE(split.faceShell[0], split.faceShell[8]);
  EXPECT_EQ(whole.shellSeeds.size(), 1u);
}

// Faces without area never join: the set stays (0, 0) everywhere and no shell is made. The packs
// then decide: a layout of points has no area to scale, so every attempt fails.
TEST_F(ShellGrowingStrategyTest, MeshesWithoutAreaMakeNoShells) {
  // Every vertex on the x axis.
  const MeshvaneMesh line = meshtest::MakeIndexMesh(6, {0, 1, 2, 1, 2, 3, 3, 4, 5, 0, 5, 2});
  const GrownShells shells = Grow(line, 3);
  EXPECT_TRUE(shells.shellSeeds.empty());
  for (const uint32_t shell : shells.faceShell) EXPECT_EQ(shell, kNoShell);
  for (const UVPoint& t : shells.texCoords) EXPECT_EQ(t, UVPoint(0, 0));

  UnwrapSettings settings;
  settings.UnwrapStrategy = static_cast<uint32_t>(UnwrapStrategyType::ShellGrowing);
  settings.TextureWidth = settings.TextureHeight = 64;
  UnwrapOperation operation(nullptr);
  MeshvaneMesh output;
  // The faces keep one point each, which the packs place like the smallest shell.
  EXPECT_TRUE(UnwrapByShellGrowing(operation, &line, &output, settings).Success);
  EXPECT_EQ(TakeLogLines(), std::vector<std::string>{});
  EXPECT_EQ(operation.GetLastStatistics().shellCount, 0u);
  for (const MeshvaneVector2<float>& t : output.WedgeTexCoords[0]) {
    EXPECT_TRUE(t.x >= 0.0f && t.x <= 1.0f && t.y >= 0.0f && t.y <= 1.0f);
  }
}

// A nearly collinear face whose float normal points so far off that its own projection folds:
// its shell refuses it, it leaves the seed list and keeps the refused projection, and growth ends.
// A regular face elsewhere still gets its shell.
TEST_F(ShellGrowingStrategyTest, SeedRefusedByItsOwnShellLeavesTheSeedList) {
  const MeshvaneMesh mesh = meshtest::MakeMesh(
      {{0x1.eb56bp-3f, -0x1.2ebcbep-1f, -0x1.984fp-7f},
       {0x1.927428p-1f, 0x1.50e06p-1f, 0x1.ed519cp-1f},
       {-0x1.14671cp-3f, -0x1.72e3bcp+0f, -0x1.5d61aep-1f},
       {5, 5, 5},
       {6, 5, 5},
       {5, 6, 5}},
      {0, 1, 2, 3, 4, 5});
  std::vector<Vec3> normals;
  std::vector<float> areas;
  mesh.CalculateFaceNormals(normals, areas, Vec3(0, 0, 0));
  ASSERT_GT(areas[0], 0.0f);
  const GrownShells shells = Grow(mesh, 3);
  ASSERT_EQ(shells.shellSeeds, (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(shells.shellFaceCounts, (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(shells.faceShell, (std::vector<uint32_t>{kNoShell, 0}));
  const UVPoint* c = &shells.texCoords[0];
  EXPECT_LE(SignedUVArea(c[0], c[1], c[2]), 0.0);
  EXPECT_NE(c[0], UVPoint(0, 0));
}

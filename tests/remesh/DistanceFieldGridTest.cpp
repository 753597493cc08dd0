// Grid set-up of the sparse distance field: resolutions, grid boxes, the margin loop and the
// inputs that used to make the set-up retry for ever.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "MessageLogCapture.h"
#include "TestMeshes.h"
#include "remesh/SparseDistanceField.h"

using namespace Meshvane;
using meshtest::Vec3;

namespace {

MeshvaneBoundingBox<float> Box(Vec3 minimum, Vec3 maximum) {
  MeshvaneBoundingBox<float> box;
  box.min = minimum;
  box.max = maximum;
  return box;
}

// A mesh whose bounding box is exactly [minimum, maximum].
MeshvaneMesh BoxCornersMesh(Vec3 minimum, Vec3 maximum) {
  return meshtest::MakeMesh({minimum, Vec3(maximum.x, minimum.y, minimum.z), maximum}, {0, 1, 2});
}

DistanceFieldSettings Settings(uint32_t rx, uint32_t ry, uint32_t rz, bool cubic) {
  DistanceFieldSettings settings;
  settings.ResolutionX = rx;
  settings.ResolutionY = ry;
  settings.ResolutionZ = rz;
  settings.CubicVoxels = cubic;
  settings.FitVoxelsToResolution = !cubic;
  return settings;
}

// Every axis has five free grid points beyond mesh + margin, as the margin loop demands.
void ExpectFreePoints(const SparseDistanceField& field) {
  const float margin = field.GetSurfaceOffset();
  for (int a = 0; a < 3; ++a) {
    const float points = (margin + field._meshMaximum[a] - field._gridMinimum[a]) / field._voxelSize[a];
    EXPECT_LE(static_cast<uint32_t>(points), field._resolution[a] - 5) << "axis " << a;
  }
}

TEST(DistanceFieldGridTest, LayoutGivesTheResolutionsAndBoxesOfEachMode) {
  struct Case {
    const char* name;
    Vec3 meshMinimum, meshMaximum;
    DistanceFieldSettings settings;
    uint32_t resolution[3];
    Vec3 gridMinimum, gridMaximum;
  };
  const Case cases[] = {
      // Requests below 16 and above 4096 are clamped; a unit cube then fits exactly.
      {"fit 8 -> 16", Vec3(0, 0, 0), Vec3(1, 1, 1), Settings(8, 8, 8, false), {16, 16, 16}, Vec3(0, 0, 0), Vec3(1, 1, 1)},
      {"fit 5000 -> 4096", Vec3(0, 0, 0), Vec3(1, 1, 1), Settings(5000, 5000, 5000, false), {4096, 4096, 4096},
       Vec3(0, 0, 0), Vec3(1, 1, 1)},
      // X gets 64 points of edge 10/64; Y and Z need 7, so the Y shortfall of 9 widens all axes.
      {"cubic 10x1x1", Vec3(0, 0, 0), Vec3(10, 1, 1), Settings(64, 64, 64, true), {73, 16, 16},
       Vec3(5 - 5.703125f, 0.5f - 1.25f, 0.5f - 1.25f), Vec3(5 + 5.703125f, 0.5f + 1.25f, 0.5f + 1.25f)},
      // Equal extents: X is the longest axis, so its request (32) sets the edge for all three.
      {"cubic tie selects X", Vec3(-1, -1, -1), Vec3(1, 1, 1), Settings(32, 48, 64, true), {32, 32, 32},
       Vec3(-1, -1, -1), Vec3(1, 1, 1)},
      // The 10 x 5 x 1 box becomes a 10 x 10 x 10 box around its centre: voxels of edge 10/64.
      {"fit 10x5x1", Vec3(0, 0, 0), Vec3(10, 5, 1), Settings(64, 64, 64, false), {64, 64, 64},
       Vec3(0, -2.5f, -4.5f), Vec3(10, 7.5f, 5.5f)},
      // A mesh on a line along Z still gets cubic voxels in fit mode.
      {"fit line along z", Vec3(0, 0, 0), Vec3(0, 0, 4), Settings(16, 16, 32, false), {16, 16, 32},
       Vec3(-1, -1, 0), Vec3(1, 1, 4)},
  };
  for (const Case& c : cases) {
    VoxelGridLayout layout;
    ASSERT_TRUE(SparseDistanceField::LayoutGrid(Box(c.meshMinimum, c.meshMaximum), c.settings, layout)) << c.name;
    EXPECT_EQ(layout.Resolution[0], c.resolution[0]) << c.name;
    EXPECT_EQ(layout.Resolution[1], c.resolution[1]) << c.name;
    EXPECT_EQ(layout.Resolution[2], c.resolution[2]) << c.name;
    EXPECT_EQ(layout.Minimum, c.gridMinimum) << c.name;
    EXPECT_EQ(layout.Maximum, c.gridMaximum) << c.name;
  }
}

TEST(DistanceFieldGridTest, MarginLoopGrowsTheBoxAtUnchangedResolutions) {
  for (const bool cubic : {false, true}) {
    // A 16-point grid over a unit cube has no free point beyond the mesh: it must grow.
    const MeshvaneMesh mesh = BoxCornersMesh(Vec3(0, 0, 0), Vec3(1, 1, 1));
    const DistanceFieldSettings settings = Settings(16, 16, 16, cubic);
    VoxelGridLayout before;
    ASSERT_TRUE(SparseDistanceField::LayoutGrid(Box(Vec3(0, 0, 0), Vec3(1, 1, 1)), settings, before));
    SparseDistanceField field(nullptr);
    ASSERT_TRUE(field.SetupGrid(&mesh, settings));
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(field._resolution[a], before.Resolution[a]);
      EXPECT_LT(field._gridMinimum[a], before.Minimum[a]);
      EXPECT_GT(field._gridMaximum[a], before.Maximum[a]);
      EXPECT_FLOAT_EQ(field._voxelSize[a], field._gridExtent[a] / field._resolution[a]);
      // Both sides move alike: by a share of the extent (cubic) or by the margin (fit).
      EXPECT_NEAR(before.Minimum[a] - field._gridMinimum[a], field._gridMaximum[a] - before.Maximum[a], 1e-5f);
    }
    ExpectFreePoints(field);
    EXPECT_EQ(field._meshMinimum, Vec3(0, 0, 0));
    EXPECT_EQ(field._meshMaximum, Vec3(1, 1, 1));
  }
}

TEST(DistanceFieldGridTest, GridWithRoomToSpareIsNotGrown) {
  // Sixteen free points beyond mesh + margin on every axis: the box stays as laid out.
  const MeshvaneBoundingBox<float> meshBox = Box(Vec3(0, 0, 0), Vec3(1, 1, 1));
  VoxelGridLayout layout;
  layout.Resolution[0] = layout.Resolution[1] = layout.Resolution[2] = 32;
  layout.Minimum = Vec3(-1, -1, -1);
  layout.Maximum = Vec3(3, 3, 3);
  const VoxelGridLayout before = layout;
  ASSERT_TRUE(SparseDistanceField::GrowGridToMargin(meshBox, false, layout));
  EXPECT_EQ(layout.Minimum, before.Minimum);
  EXPECT_EQ(layout.Maximum, before.Maximum);
}

class DistanceFieldGridFailureTest : public meshtest::LogTest {};

TEST_F(DistanceFieldGridFailureTest, UnusableBoxesFailOnceWithOneLineInBoundedTime) {
  struct Case {
    const char* name;
    MeshvaneMesh mesh;
    DistanceFieldSettings settings;
    const char* line;
  };
  const Case cases[] = {
      // The extent of +-3e38 overflows to infinity.
      {"overflowing box", BoxCornersMesh(Vec3(-3e38f, -3e38f, -3e38f), Vec3(3e38f, 3e38f, 3e38f)),
       Settings(64, 64, 64, false), "ERROR: Failed to setup valid grid for resolution 64x64x64 with specified settings."},
      {"overflowing box, cubic", BoxCornersMesh(Vec3(-3e38f, -3e38f, -3e38f), Vec3(3e38f, 3e38f, 3e38f)),
       Settings(32, 32, 32, true), "ERROR: Failed to setup valid grid for resolution 32x32x32 with specified settings."},
      // Every vertex at one point: voxels of size 0.
      {"coincident vertices", meshtest::MakeMesh({Vec3(2, 3, 4), Vec3(2, 3, 4), Vec3(2, 3, 4)}, {0, 1, 2}),
       Settings(64, 64, 64, false), "ERROR: Failed to setup valid grid for resolution 64x64x64 with specified settings."},
      {"coincident vertices, cubic", meshtest::MakeMesh({Vec3(2, 3, 4), Vec3(2, 3, 4), Vec3(2, 3, 4)}, {0, 1, 2}),
       Settings(20, 20, 20, true), "ERROR: Failed to setup valid grid for resolution 20x20x20 with specified settings."},
      // Neither mode flag: no grid box at all.
      {"no mode", BoxCornersMesh(Vec3(0, 0, 0), Vec3(1, 1, 1)), DistanceFieldSettings(),
       "ERROR: Failed to setup valid grid for resolution 16x16x16 with specified settings."},
  };
  for (const Case& c : cases) {
    SparseDistanceField field(nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(field.SetupGrid(&c.mesh, c.settings)) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.name;
    EXPECT_EQ(TakeLogLines(), std::vector<std::string>{c.line}) << c.name;
    // Nothing of the failed attempts is kept.
    EXPECT_EQ(field._resolution[0], 0u) << c.name;
    EXPECT_EQ(field._voxelSize, Vec3(0, 0, 0)) << c.name;
  }
}

TEST_F(DistanceFieldGridFailureTest, GrowthBelowTheCoordinatePrecisionEnds) {
  // Near 1e7 a float moves in steps of 1, far more than the margin of a unit mesh: a growth step
  // would leave the box unchanged for ever. Both attempts stop and the set-up fails once.
  const MeshvaneMesh mesh = BoxCornersMesh(Vec3(1e7f, 1e7f, 1e7f), Vec3(1e7f + 1, 1e7f + 1, 1e7f + 1));
  SparseDistanceField field(nullptr);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(field.SetupGrid(&mesh, Settings(16, 16, 16, false)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(TakeLogLines(), std::vector<std::string>{
                                "ERROR: Failed to setup valid grid for resolution 16x16x16 with specified settings."});
}

}  // namespace

// The triangle/box overlap test and the seeding of the band from the triangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <random>
#include <vector>

#include "MeshChecks.h"
#include "TestMeshes.h"
#include "meshops/MeshSpatialQuery.h"
#include "remesh/SparseDistanceField.h"

using namespace Meshvane;
using meshtest::Vec3;
using Vec3d = MeshvaneVector3<double>;

namespace {

Vec3d Widen(const Vec3& v) { return Vec3d(v.x, v.y, v.z); }

// The thirteen candidate axes in the order the test tries them (each edge against X, Y and Z, the
// box axes, the triangle normal) and how far apart triangle and box lie along each, per unit of
// the axis's 1-norm: positive means that axis separates them.
std::array<double, 13> AxisGaps(const Vec3d& half, const Vec3d& v0, const Vec3d& v1, const Vec3d& v2) {
  const Vec3d edges[3] = {v1 - v0, v2 - v1, v0 - v2};
  const Vec3d unit[3] = {Vec3d(1, 0, 0), Vec3d(0, 1, 0), Vec3d(0, 0, 1)};
  std::vector<Vec3d> axes;
  for (const Vec3d& e : edges)
    for (const Vec3d& u : unit) axes.push_back(e.Cross(u));
  for (const Vec3d& u : unit) axes.push_back(u);
  axes.push_back(edges[0].Cross(edges[1]));
  std::array<double, 13> gaps;
  for (size_t i = 0; i < 13; ++i) {
    const Vec3d& l = axes[i];
    const double p[3] = {l.Dot(v0), l.Dot(v1), l.Dot(v2)};
    const double radius = std::fabs(l.x) * half.x + std::fabs(l.y) * half.y + std::fabs(l.z) * half.z;
    const double lo = std::min({p[0], p[1], p[2]}), hi = std::max({p[0], p[1], p[2]});
    const double norm = std::fabs(l.x) + std::fabs(l.y) + std::fabs(l.z);
    gaps[i] = norm == 0.0 ? -1.0 : std::max(lo - radius, -radius - hi) / norm;
  }
  return gaps;
}

TEST(TriangleBoxOverlapTest, EachAxisSeparatesItsCaseAndTouchingOverlaps) {
  const Vec3 half(0.5f, 0.75f, 1.0f);
  const Vec3 centre(0, 0, 0);
  // Triangles that exactly one axis separates, by a clear gap, while every other axis sees the
  // projections overlap: a test that skipped or botched that axis would report an overlap.
  const Vec3 separated[13][3] = {
      {{-1.75f, 2.75f, 0.25f}, {2.0f, -1.25f, 2.25f}, {-3.0f, 2.5f, 2.25f}},       // e0 x X
      {{1.25f, 0.5f, -3.0f}, {-1.25f, 0.75f, -0.75f}, {-2.25f, 1.0f, -2.5f}},     // e0 x Y
      {{-1.25f, 2.25f, -2.5f}, {1.75f, 0.0f, 2.5f}, {-0.25f, 2.25f, -0.75f}},     // e0 x Z
      {{0.25f, -1.0f, -2.25f}, {0.0f, 1.25f, -2.0f}, {-0.5f, -2.5f, -0.75f}},     // e1 x X
      {{-3.0f, 2.5f, 1.25f}, {0.5f, -0.5f, 2.75f}, {-2.5f, 0.75f, -2.0f}},        // e1 x Y
      {{-2.25f, 0.25f, -1.5f}, {-0.25f, -1.25f, 0.0f}, {-2.25f, 1.5f, -2.75f}},   // e1 x Z
      {{0.0f, 2.75f, 0.5f}, {-0.5f, 2.5f, -1.0f}, {-0.5f, -0.5f, -2.75f}},        // e2 x X
      {{1.75f, -0.25f, -2.0f}, {2.25f, -3.0f, 0.75f}, {0.0f, -0.5f, 2.75f}},      // e2 x Y
      {{-1.75f, 3.0f, 0.5f}, {-2.5f, -2.5f, 2.25f}, {0.0f, -2.75f, 0.25f}},       // e2 x Z
      {{0.75f, -0.25f, -0.5f}, {1.5f, -1.5f, -0.5f}, {1.75f, -2.0f, -1.0f}},      // X
      {{-0.25f, -1.0f, 0.25f}, {-1.5f, -2.75f, -0.5f}, {-1.25f, -1.75f, -1.75f}}, // Y
      {{-0.5f, 1.25f, -1.75f}, {-0.25f, 0.0f, -1.25f}, {-1.5f, 0.25f, -2.25f}},   // Z
      {{2.0f, 2.5f, 2.0f}, {-2.5f, -2.25f, 2.5f}, {3.0f, -2.25f, -0.5f}},         // normal
  };
  for (size_t axis = 0; axis < 13; ++axis) {
    const Vec3* t = separated[axis];
    const std::array<double, 13> gaps = AxisGaps(Widen(half), Widen(t[0]), Widen(t[1]), Widen(t[2]));
    for (size_t other = 0; other < 13; ++other) {
      if (other == axis) {
        ASSERT_GT(gaps[other], 0.05) << "case " << axis;
      } else {
        ASSERT_LT(gaps[other], 0.0) << "case " << axis << " is also separated by axis " << other;
      }
    }
    EXPECT_FALSE(TriangleBoxOverlap(centre, half, t[0], t[1], t[2])) << "axis " << axis;
    EXPECT_FALSE(TriangleBoxOverlap(Widen(centre), Widen(half), Widen(t[0]), Widen(t[1]), Widen(t[2])))
        << "axis " << axis;
  }

  // Touching counts as overlap: every rejection is strict.
  const Vec3 touching[][3] = {
      {{0.5f, -2, -2}, {0.5f, 2, -2}, {0.5f, 0, 2}},      // lies in the face x = 0.5
      {{0.5f, 0, 0}, {2, 1, 0}, {2, -1, 0}},              // a corner on that face
      {{-2, 0.75f, 1}, {2, 0.75f, 1}, {0, 3, 3}},         // an edge along the box edge y = 0.75, z = 1
      {{0.5f, 0.75f, 1}, {3, 0.75f, 1}, {0.5f, 3, 1}},    // a corner on the box's corner
      {{2.25f, 0, 0}, {0, 2.25f, 0}, {0, 0, 2.25f}},      // its plane meets the box in the corner (0.5, 0.75, 1)
  };
  for (size_t i = 0; i < 5; ++i) {
    const Vec3* t = touching[i];
    EXPECT_TRUE(TriangleBoxOverlap(centre, half, t[0], t[1], t[2])) << "touching case " << i;
    EXPECT_TRUE(TriangleBoxOverlap(Widen(centre), Widen(half), Widen(t[0]), Widen(t[1]), Widen(t[2])))
        << "touching case " << i;
  }
  // Moved off by a quarter, the last one is separated by its plane.
  EXPECT_FALSE(TriangleBoxOverlap(centre, half, Vec3(2.5f, 0, 0), Vec3(0, 2.5f, 0), Vec3(0, 0, 2.5f)));
}

TEST(TriangleBoxOverlapTest, FloatAndDoubleAgreeExceptWhereTheTriangleTouchesTheBox) {
  // The two instances round differently, so they may disagree only where triangle and box touch:
  // a corner on a face, an edge grazing a face or an edge of the box, the plane through a box
  // corner. Away from touching (a gap or an overlap of more than rounding) they must agree.
  std::mt19937 random(11);
  std::uniform_real_distribution<float> coordinate(-2.0f, 2.0f);
  const Vec3 half(0.5f, 0.75f, 1.0f);
  const Vec3 centre(0.1f, -0.2f, 0.05f);
  uint32_t disagreements = 0, overlaps = 0;
  for (int i = 0; i < 200000; ++i) {
    Vec3 t[3];
    for (Vec3& c : t) c = Vec3(coordinate(random), coordinate(random), coordinate(random));
    const bool single = TriangleBoxOverlap(centre, half, t[0], t[1], t[2]);
    const bool dual = TriangleBoxOverlap(Widen(centre), Widen(half), Widen(t[0]), Widen(t[1]), Widen(t[2]));
    overlaps += dual;
    if (single == dual) continue;
    ++disagreements;
    const std::array<double, 13> gaps =
        AxisGaps(Widen(half), Widen(t[0]) - Widen(centre), Widen(t[1]) - Widen(centre), Widen(t[2]) - Widen(centre));
    EXPECT_LT(std::fabs(*std::max_element(gaps.begin(), gaps.end())), 1e-5) << "triangle " << i;
  }
  EXPECT_GT(overlaps, 10000u);  // both outcomes are exercised
  EXPECT_LT(disagreements, 20u);
}

// ------------------------------------------------------------------------------------------------
// Seeding
// ------------------------------------------------------------------------------------------------

// A field on the grid [0, n)^3 of unit voxels, set by hand.
void SetUnitGrid(SparseDistanceField& field, uint32_t n) {
  field._resolution[0] = field._resolution[1] = field._resolution[2] = n;
  field._gridMinimum = Vec3(0, 0, 0);
  field._voxelSize = Vec3(1, 1, 1);
  field._gridMaximum = Vec3(float(n), float(n), float(n));
  field._gridExtent = field._gridMaximum;
}

// Every cell of the grid against every triangle: the cells the seeding must find.
std::vector<VoxelKey> BruteForceSeeds(const SparseDistanceField& field, const MeshvaneMesh& mesh) {
  std::vector<VoxelKey> keys;
  const Vec3 half = GetSeedingHalfExtents(field);
  for (uint32_t x = 0; x < field._resolution[0]; ++x) {
    for (uint32_t y = 0; y < field._resolution[1]; ++y) {
      for (uint32_t z = 0; z < field._resolution[2]; ++z) {
        const Vec3 centre = field.GetGridPointPosition(x, y, z) + field._voxelSize * 0.5f;
        for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
          const Vec3& c0 = mesh.VertexPositions[mesh.WedgeIndices[3 * f]];
          const Vec3& c1 = mesh.VertexPositions[mesh.WedgeIndices[3 * f + 1]];
          const Vec3& c2 = mesh.VertexPositions[mesh.WedgeIndices[3 * f + 2]];
          if (TriangleBoxOverlap(centre, half, c0, c1, c2)) {
            keys.push_back(MakeVoxelKey(x, y, z));
            break;
          }
        }
      }
    }
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(VoxelSeedingTest, TriangleOnACellFaceSeedsTheCellsOnBothSides) {
  SparseDistanceField field(nullptr);
  SetUnitGrid(field, 8);
  // In the plane z = 3, covering parts of the cells x, y in {1, 2} (not cell (2, 2): x + y < 4).
  const MeshvaneMesh mesh = meshtest::MakeMesh({{1.2f, 1.2f, 3}, {2.6f, 1.2f, 3}, {1.2f, 2.6f, 3}}, {0, 1, 2});
  VoxelKeySet seeds;
  ASSERT_TRUE(SeedVoxelsFromTriangles(&field, &mesh, seeds, {}));
  std::vector<VoxelKey> expected;
  for (const uint32_t z : {2u, 3u}) {
    for (const auto& [x, y] : {std::pair{1u, 1u}, {2u, 1u}, {1u, 2u}}) expected.push_back(MakeVoxelKey(x, y, z));
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(meshtest::SortedElements(seeds), expected);
}

// A flat axis-aligned sheet set up as the remesh sets it up (its working frame: radius 100, then
// x1000), moved onto the grid plane nearest its middle as single precision computes that plane:
// every cell under it is seeded on both sides, at every resolution the remesh is run at.
TEST(VoxelSeedingTest, SheetOnAGridPlaneSeedsBothSidesAtEveryResolution) {
  const float extent = 100000.0f / std::sqrt(2.0f);
  MeshvaneMesh sheet = meshtest::MakeMesh(
      {{-extent, -extent, 0}, {extent, -extent, 0}, {extent, extent, 0}, {-extent, extent, 0}}, {0, 1, 2, 0, 2, 3});
  for (uint32_t resolution = 64; resolution <= 512; resolution += 8) {
    DistanceFieldSettings settings;
    settings.ResolutionX = settings.ResolutionY = settings.ResolutionZ = resolution;
    settings.FitVoxelsToResolution = true;
    SparseDistanceField field(nullptr);
    for (Vec3& p : sheet.VertexPositions) p.z = 0.0f;
    ASSERT_TRUE(field.SetupGrid(&sheet, settings)) << resolution;
    // The plane nearest z = 0, in the grid's own float arithmetic.
    const float s = field._voxelSize.z;
    const uint32_t k = uint32_t(std::lround(-field._gridMinimum.z / s));
    ASSERT_GT(k, 0u);
    ASSERT_LT(k, field._resolution[2]);
    const float plane = field.GetGridPointPosition(0, 0, k).z;
    for (Vec3& p : sheet.VertexPositions) p.z = plane;
    VoxelKeySet seeds;
    ASSERT_TRUE(SeedVoxelsFromTriangles(&field, &sheet, seeds, {}));
    const uint32_t x = field._resolution[0] / 2, y = field._resolution[1] / 3;
    EXPECT_TRUE(seeds.Contains(MakeVoxelKey(x, y, k - 1))) << resolution;
    EXPECT_TRUE(seeds.Contains(MakeVoxelKey(x, y, k))) << resolution;
  }
}

TEST(VoxelSeedingParallelTest, SeedsEqualEveryOverlappedCellOfTheGrid) {
  // A jittered sphere with triangles of all sizes against its cells, set up as Compute sets it up.
  MeshvaneMesh mesh = meshtest::MakeSphere(2);
  std::mt19937 random(3);
  std::uniform_real_distribution<float> jitter(-0.05f, 0.05f);
  for (Vec3& p : mesh.VertexPositions) p = p * 3.0f + Vec3(jitter(random), jitter(random), jitter(random));
  DistanceFieldSettings settings;
  settings.ResolutionX = settings.ResolutionY = settings.ResolutionZ = 20;
  settings.FitVoxelsToResolution = true;
  for (const uint32_t workers : {1u, 3u}) {
    SparseDistanceField field(nullptr);
    field.SetWorkerCount(workers);
    ASSERT_TRUE(field.SetupGrid(&mesh, settings));
    VoxelKeySet seeds;
    ASSERT_TRUE(SeedVoxelsFromTriangles(&field, &mesh, seeds, {}));
    EXPECT_EQ(meshtest::SortedElements(seeds), BruteForceSeeds(field, mesh)) << workers << " workers";
  }
}

TEST(VoxelSeedingParallelTest, FewerFacesThanTasksAndProgressPerTask) {
  SparseDistanceField field(nullptr);
  SetUnitGrid(field, 8);
  field.SetWorkerCount(4);  // eight tasks, three faces: the last task takes them all
  const MeshvaneMesh mesh = meshtest::MakeMesh(
      {{1.5f, 1.5f, 1.5f}, {2.5f, 1.5f, 1.5f}, {1.5f, 2.5f, 1.5f}, {5.5f, 5.5f, 5.5f}, {6.5f, 5.5f, 5.2f}, {5.5f, 6.4f, 6.5f}},
      {0, 1, 2, 3, 4, 5, 0, 2, 4});
  std::mutex mutex;
  std::vector<float> reports;
  VoxelKeySet seeds;
  ASSERT_TRUE(SeedVoxelsFromTriangles(&field, &mesh, seeds, [&](SparseDistanceField* reporter, float value) {
    EXPECT_EQ(reporter, &field);
    std::lock_guard<std::mutex> lock(mutex);
    reports.push_back(value);
  }));
  EXPECT_EQ(meshtest::SortedElements(seeds), BruteForceSeeds(field, mesh));
  // finished / 8 under the seeding lock, so in order, then 1.0.
  EXPECT_EQ(reports, (std::vector<float>{0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 1.0f, 1.0f}));
}

TEST(VoxelSeedingTest, NonFiniteTrianglesSeedNothingAndBadIndicesFail) {
  SparseDistanceField field(nullptr);
  SetUnitGrid(field, 8);
  const float nan = std::nanf("");
  MeshvaneMesh mesh = meshtest::MakeMesh({{1.5f, 1.5f, 1.5f}, {2.5f, 1.5f, 1.5f}, {nan, 2.5f, 1.5f},
                                          {4.5f, 4.5f, 4.5f}, {5.5f, 4.5f, 4.5f}, {4.5f, INFINITY, 4.5f}},
                                         {0, 1, 2, 3, 4, 5});
  VoxelKeySet seeds;
  seeds.Insert(MakeVoxelKey(7, 7, 7));
  EXPECT_TRUE(SeedVoxelsFromTriangles(&field, &mesh, seeds, {}));
  EXPECT_TRUE(seeds.Empty());

  mesh.WedgeIndices[4] = 99;
  seeds.Insert(MakeVoxelKey(7, 7, 7));
  bool reported = false;
  EXPECT_FALSE(SeedVoxelsFromTriangles(&field, &mesh, seeds, [&](SparseDistanceField*, float) { reported = true; }));
  EXPECT_TRUE(seeds.Empty());
  EXPECT_FALSE(reported);
}

}  // namespace

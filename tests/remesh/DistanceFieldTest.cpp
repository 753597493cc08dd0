// The computed field against a brute-force nearest-triangle search, the clip planes, the worker
// split, the failures and the progress reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "MessageLogCapture.h"
#include "TestMeshes.h"
#include "meshops/MeshSpatialQuery.h"
#include "remesh/SparseDistanceField.h"

using namespace Meshvane;
using meshtest::Vec3;
using Vec3d = MeshvaneVector3<double>;

namespace {

Vec3d Widen(const Vec3& v) { return Vec3d(v.x, v.y, v.z); }

// Every triangle of some meshes, searched one by one.
struct BruteForce {
  std::vector<std::array<Vec3d, 3>> triangles;

  void Add(const MeshvaneMesh& mesh) {
    for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
      std::array<Vec3d, 3> t;
      for (int k = 0; k < 3; ++k) t[k] = Widen(mesh.VertexPositions[mesh.WedgeIndices[3 * f + k]]);
      triangles.push_back(t);
    }
  }
  // The nearest distance as the field stores it: found in double, kept as float.
  float Distance(const Vec3& point) const {
    const Vec3d p = Widen(point);
    double nearest = INFINITY;
    for (const auto& t : triangles) {
      double w0, w1, w2;
      nearest = std::min(nearest, ClosestPointOnTriangle(p, t[0], t[1], t[2], w0, w1, w2));
    }
    return static_cast<float>(std::sqrt(nearest));
  }
};

DistanceFieldSettings FitSettings(uint32_t resolution, IMeshvaneMesh* occluder = nullptr) {
  DistanceFieldSettings settings;
  settings.ResolutionX = settings.ResolutionY = settings.ResolutionZ = resolution;
  settings.FitVoxelsToResolution = true;
  settings.OcclusionMesh = occluder;
  return settings;
}

MeshvaneMesh Scaled(MeshvaneMesh mesh, float scale, Vec3 offset = Vec3(0, 0, 0)) {
  for (Vec3& p : mesh.VertexPositions) p = p * scale + offset;
  return mesh;
}

MeshvaneMesh Joined(MeshvaneMesh a, const MeshvaneMesh& b) {
  EXPECT_TRUE(a.AppendMesh(&b));
  return a;
}

// A square of two triangles in the plane x = at, spanning [-size, size] in y and z.
MeshvaneMesh SquareAtX(float at, float size) {
  return meshtest::MakeMesh({{at, -size, -size}, {at, size, -size}, {at, size, size}, {at, -size, size}},
                            {0, 1, 2, 0, 2, 3});
}

bool InsideGrid(const SparseDistanceField& field, int64_t x, int64_t y, int64_t z) {
  return x >= 0 && y >= 0 && z >= 0 && x < field._resolution[0] && y < field._resolution[1] &&
         z < field._resolution[2];
}

// The properties every computed field has, against the brute force over `geometry`.
void ExpectMatchesBruteForce(const SparseDistanceField& field, const BruteForce& geometry, const std::string& name) {
  const float b = field.GetBandLimit();
  const float h = field.GetHalfVoxelDiagonal();
  uint32_t belowBand = 0;
  for (const auto& entry : field._voxelDistances) {
    const int64_t x = VoxelKeyX(entry.key), y = VoxelKeyY(entry.key), z = VoxelKeyZ(entry.key);
    ASSERT_TRUE(IsGridPointKey(entry.key) && InsideGrid(field, x, y, z)) << name;
    const Vec3 p = field.GetGridPointPosition(uint32_t(x), uint32_t(y), uint32_t(z));
    const float exact = geometry.Distance(p);
    ASSERT_GE(entry.value, 0.0f) << name;
    if (entry.value < b) {
      ++belowBand;
      ASSERT_EQ(entry.value, exact) << name << " at " << x << ", " << y << ", " << z;
      const int64_t steps[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
      for (const auto& s : steps) {
        if (!InsideGrid(field, x + s[0], y + s[1], z + s[2])) continue;
        ASSERT_TRUE(field._voxelDistances.Contains(MakeVoxelKey(uint32_t(x + s[0]), uint32_t(y + s[1]), uint32_t(z + s[2]))))
            << name << ": a neighbour of " << x << ", " << y << ", " << z << " is missing";
      }
    }
    // The last search radius stays below b + h.
    if (exact > (b + h) * 1.0001f) {
      ASSERT_EQ(entry.value, FLT_MAX) << name << " at " << x << ", " << y << ", " << z;
    }
  }
  EXPECT_GT(belowBand, 10u) << name;
}

TEST(DistanceFieldTest, StoredDistancesMatchTheBruteForceSearch) {
  MeshvaneMesh sheet = meshtest::MakeGrid(6);
  for (Vec3& p : sheet.VertexPositions) p = Vec3(p.x * 0.5f, p.y * 0.5f, 0.3f * std::sin(p.x) * std::cos(p.y * 0.7f));
  const MeshvaneMesh sphere = meshtest::MakeSphere(2);
  struct Case {
    std::string name;
    MeshvaneMesh mesh;
    uint32_t resolution;
  };
  const Case cases[] = {
      {"single triangle", meshtest::MakeMesh({{0, 0, 0}, {1, 0, 0.2f}, {0.3f, 1, -0.1f}}, {0, 1, 2}), 24},
      {"closed box", Scaled(meshtest::MakeSeamedCube(), 2.0f), 20},
      {"open sheet", sheet, 24},
      {"two nested spheres", Joined(sphere, Scaled(sphere, 0.6f)), 24},
  };
  for (const Case& c : cases) {
    SparseDistanceField field(nullptr);
    field.SetWorkerCount(3);
    ASSERT_TRUE(field.Compute(&c.mesh, FitSettings(c.resolution), {})) << c.name;
    BruteForce geometry;
    geometry.Add(c.mesh);
    ExpectMatchesBruteForce(field, geometry, c.name);
    // Without clip planes the map is exactly what the workers stored.
    const DistanceFieldStatistics& statistics = field.GetStatistics();
    EXPECT_EQ(field._voxelDistances.Size(), statistics.WorkerEntryCount) << c.name;
    EXPECT_EQ(statistics.ClipCandidateCount, 0u) << c.name;
    EXPECT_EQ(statistics.ClipPassStoreCount, 0u) << c.name;
  }
}

TEST(DistanceFieldTest, GridPointOnATriangleStoresZero) {
  // A degenerate triangle spans the box [-1, 1]^3, so with 16 points per axis grid point 8 lies
  // exactly at the origin, a corner of the other triangle.
  const MeshvaneMesh mesh = meshtest::MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, -1, -1}, {1, 1, 1}},
                                               {0, 1, 2, 3, 4, 4});
  SparseDistanceField field(nullptr);
  ASSERT_TRUE(field.Compute(&mesh, FitSettings(16), {}));
  ASSERT_EQ(field._resolution[0], 16u);
  ASSERT_EQ(field.GetGridPointPosition(8, 8, 8), Vec3(0, 0, 0));
  EXPECT_EQ(field.GetDistance(MakeVoxelKey(8, 8, 8)), 0.0f);
}

TEST(DistanceFieldTest, OcclusionMeshTakesPartInBoxAndDistancesButSeedsNothing) {
  const MeshvaneMesh sphere = meshtest::MakeSphere(2);
  // A square just outside the sphere (inside its band) and one far away.
  MeshvaneMesh occluder = Joined(SquareAtX(1.15f, 0.5f), SquareAtX(4.0f, 1.0f));

  SparseDistanceField plain(nullptr);
  ASSERT_TRUE(plain.Compute(&sphere, FitSettings(24), {}));
  SparseDistanceField field(nullptr);
  ASSERT_TRUE(field.Compute(&sphere, FitSettings(24, &occluder), {}));

  EXPECT_GE(field._gridMaximum.x, 4.0f);
  EXPECT_LT(plain._gridMaximum.x, 2.0f);
  BruteForce all, sphereOnly;
  all.Add(sphere);
  all.Add(occluder);
  sphereOnly.Add(sphere);
  ExpectMatchesBruteForce(field, all, "sphere with occluder");

  uint32_t nearer = 0;
  for (const auto& entry : field._voxelDistances) {
    const Vec3 p = field.GetGridPointPosition(VoxelKeyX(entry.key), VoxelKeyY(entry.key), VoxelKeyZ(entry.key));
    // No band grows around the far square: it seeds nothing and no band reaches it.
    ASSERT_LT(p.x, 3.0f);
    if (entry.value < sphereOnly.Distance(p)) ++nearer;
  }
  EXPECT_GT(nearer, 0u);
}

// ------------------------------------------------------------------------------------------------
// Clip planes
// ------------------------------------------------------------------------------------------------

TEST(DistanceFieldTest, PointsFarBehindAClipPlaneLoseTheirMeshDistance) {
  const MeshvaneMesh sphere = meshtest::MakeSphere(2);
  SparseDistanceField field(nullptr);
  ClipPlane plane;
  plane.Normal = Vec3(1, 0, 0);
  plane.Offset = 0.1f;
  field.AddClipPlane(plane);
  ASSERT_TRUE(field.Compute(&sphere, FitSettings(24), {}));
  BruteForce geometry;
  geometry.Add(sphere);
  const float o = field.GetSurfaceOffset();
  // Behind the plane the clip pass builds a slab: 0 from the plane shifted back by 2o to 4o
  // behind that, then the distance from there, and nothing more than 8o behind it.
  const auto slabDistance = [&](const Vec3& p) {
    const float s = p.x - (plane.Offset - 2.0f * o);
    return std::fabs(s + 4.0f * o);
  };
  uint32_t cutNextToTriangle = 0;
  for (const auto& entry : field._voxelDistances) {
    const Vec3 p = field.GetGridPointPosition(VoxelKeyX(entry.key), VoxelKeyY(entry.key), VoxelKeyZ(entry.key));
    if (p.x >= plane.Offset - 6.0f * o) continue;
    // More than six offsets behind the plane the mesh distance is cut away, next to a triangle too.
    if (p.x < plane.Offset - 10.0f * o) {
      ASSERT_EQ(entry.value, FLT_MAX);
    } else if (entry.value != FLT_MAX) {
      ASSERT_EQ(entry.value, slabDistance(p));
    }
    cutNextToTriangle += geometry.Distance(p) < field.GetBandLimit();
  }
  EXPECT_GT(cutNextToTriangle, 0u);
}

TEST(DistanceFieldTest, ClipPassLowersValuesToThePlaneDistanceAndSpreadsOnlyFromThem) {
  // The mesh only sets the grid and the mesh box; the map is filled by hand.
  const MeshvaneMesh mesh = Scaled(meshtest::MakeSeamedCube(), 4.0f);
  SparseDistanceField field(nullptr);
  ASSERT_TRUE(field.SetupGrid(&mesh, FitSettings(20)));
  ClipPlane plane;
  plane.Normal = Vec3(0, 0, 1);
  plane.Offset = 2.0f;
  field.AddClipPlane(plane);
  const float o = field.GetSurfaceOffset();
  const float b = field.GetBandLimit();
  // The pass's distance: from the plane shifted back by 2o, 0 within 4o behind it.
  const auto planeDistance = [&](uint32_t x, uint32_t y, uint32_t z) {
    float s = field.GetGridPointPosition(x, y, z).z - (plane.Offset - 2.0f * o);
    if (s < 0.0f) s = s > -4.0f * o ? 0.0f : s + 4.0f * o;
    return std::fabs(s);
  };
  // A grid point in the mesh box whose pass distance is small but not 0.
  uint32_t zNear = 0;
  for (uint32_t z = 0; z < field._resolution[2]; ++z) {
    const float d = planeDistance(10, 10, z);
    if (d > 0.0f && d < 0.5f * b) zNear = z;
  }
  ASSERT_GT(zNear, 0u);

  // A point whose pass distance is not lower than its value keeps it and adds no neighbour.
  field._voxelDistances[MakeVoxelKey(10, 10, zNear)] = 0.0f;
  field.ExtendAlongClipPlanes({MakeVoxelKey(10, 10, zNear)});
  EXPECT_EQ(field._voxelDistances.Size(), 1u);
  EXPECT_EQ(field.GetDistance(MakeVoxelKey(10, 10, zNear)), 0.0f);

  // A higher value is lowered to the pass distance, and the band spreads along the plane.
  field._voxelDistances[MakeVoxelKey(10, 10, zNear)] = 5.0f;
  field.ExtendAlongClipPlanes({MakeVoxelKey(10, 10, zNear)});
  EXPECT_EQ(field.GetDistance(MakeVoxelKey(10, 10, zNear)), planeDistance(10, 10, zNear));
  EXPECT_EQ(field.GetDistance(MakeVoxelKey(11, 10, zNear)), planeDistance(11, 10, zNear));
  ASSERT_GT(field.GetGridPointPosition(10, 6, zNear).y, 0.0f);  // still inside the mesh box
  EXPECT_EQ(field.GetDistance(MakeVoxelKey(10, 6, zNear)), planeDistance(10, 6, zNear));
  EXPECT_GT(field._voxelDistances.Size(), 50u);
  for (const auto& entry : field._voxelDistances) {
    EXPECT_EQ(entry.value, planeDistance(VoxelKeyX(entry.key), VoxelKeyY(entry.key), VoxelKeyZ(entry.key)));
  }
}

// ------------------------------------------------------------------------------------------------
// Workers
// ------------------------------------------------------------------------------------------------

std::vector<std::pair<VoxelKey, float>> EntriesBelow(const SparseDistanceField& field, float limit) {
  std::vector<std::pair<VoxelKey, float>> entries;
  for (const auto& entry : field._voxelDistances) {
    if (entry.value < limit) entries.emplace_back(entry.key, entry.value);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST(DistanceFieldParallelTest, AnyWorkerCountGivesTheSameBand) {
  MeshvaneMesh mesh = Joined(meshtest::MakeSphere(2), SquareAtX(0.3f, 0.7f));
  std::vector<std::pair<VoxelKey, float>> reference;
  std::vector<VoxelKey> referenceKeys;
  for (const uint32_t workers : {1u, 2u, 16u, 64u}) {
    SparseDistanceField field(nullptr);
    field.SetWorkerCount(workers);
    ASSERT_TRUE(field.Compute(&mesh, FitSettings(16), {}));
    // 64 workers on 16 points along X: one slab per grid point.
    EXPECT_EQ(field.GetStatistics().WorkerCount, std::min(workers, 16u));
    if (workers == 1) {
      EXPECT_EQ(field.GetStatistics().WaveSizes.size(), 1u);
    }
    std::vector<VoxelKey> keys;
    for (const auto& entry : field._voxelDistances) keys.push_back(entry.key);
    std::sort(keys.begin(), keys.end());
    const auto entries = EntriesBelow(field, field.GetBandLimit());
    if (workers == 1) {
      reference = entries;
      referenceKeys = keys;
    } else {
      EXPECT_EQ(entries, reference) << workers << " workers";
      EXPECT_EQ(keys, referenceKeys) << workers << " workers";
    }
  }
}

TEST(DistanceFieldParallelTest, PointsPushedIntoTheNextSlabAreComputedThereInTheNextWave) {
  // A triangle left of the middle of the grid; a far square (occluding, so it seeds nothing)
  // stretches the grid so that the slab border of two workers lies just right of the triangle.
  const MeshvaneMesh mesh = meshtest::MakeMesh({{-0.6f, -0.3f, -0.3f}, {0.3f, 0.0f, 0.2f}, {-0.5f, 0.4f, 0.1f}},
                                               {0, 1, 2});
  MeshvaneMesh occluder = SquareAtX(2.0f, 0.5f);
  SparseDistanceField field(nullptr);
  field.SetWorkerCount(2);
  ASSERT_TRUE(field.Compute(&mesh, FitSettings(16, &occluder), {}));
  const uint32_t border = field._resolution[0] / 2;

  VoxelKeySet seeds;
  ASSERT_TRUE(SeedVoxelsFromTriangles(&field, &mesh, seeds, {}));
  for (const VoxelKey key : seeds) ASSERT_LT(VoxelKeyX(key), border);  // every seed in slab 0

  const std::vector<uint64_t>& waves = field.GetStatistics().WaveSizes;
  ASSERT_GE(waves.size(), 2u);
  EXPECT_EQ(waves[0], seeds.Size());
  EXPECT_GT(waves[1], 0u);
  BruteForce geometry;
  geometry.Add(mesh);
  geometry.Add(occluder);
  ExpectMatchesBruteForce(field, geometry, "two slabs");
  uint32_t inSecondSlab = 0;
  for (const auto& entry : field._voxelDistances) inSecondSlab += VoxelKeyX(entry.key) >= border;
  EXPECT_GT(inSecondSlab, 0u);
}

// ------------------------------------------------------------------------------------------------
// Failures and progress
// ------------------------------------------------------------------------------------------------

class DistanceFieldFailureTest : public meshtest::LogTest {};

TEST_F(DistanceFieldFailureTest, InvalidInputFailsWithItsMessageAndLeavesTheFieldAlone) {
  const MeshvaneMesh sphere = meshtest::MakeSphere(1);
  MeshvaneMesh badIndices = sphere;
  badIndices.WedgeIndices[5] = 1000;
  MeshvaneMesh noVertices;
  const MeshvaneMesh coincident = meshtest::MakeMesh({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {0, 1, 2});
  struct Case {
    const char* name;
    const MeshvaneMesh* mesh;
    IMeshvaneMesh* occluder;
    const char* line;
  };
  const Case cases[] = {
      {"null mesh", nullptr, nullptr, "ERROR: Mesh is invalid"},
      {"index out of range", &badIndices, nullptr, "ERROR: Mesh is invalid"},
      {"empty mesh", &noVertices, nullptr, "ERROR: Mesh is invalid"},
      {"bad occluder", &sphere, &badIndices, "ERROR: Occlusion mesh is invalid"},
      {"no usable grid", &coincident, nullptr,
       "ERROR: Failed to setup valid grid for resolution 16x16x16 with specified settings."},
  };
  for (const Case& c : cases) {
    SparseDistanceField field(nullptr);
    ASSERT_TRUE(field.Compute(&sphere, FitSettings(16), {}));
    const uint64_t entries = field._voxelDistances.Size();
    const Vec3 gridMinimum = field._gridMinimum, voxelSize = field._voxelSize;
    TakeLog();
    bool reported = false;
    EXPECT_FALSE(field.Compute(c.mesh, FitSettings(16, c.occluder), [&](SparseDistanceField*, float) {
      reported = true;
    })) << c.name;
    const std::vector<std::string> lines = TakeLogLines();
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_EQ(lines.back(), c.line) << c.name;
    EXPECT_FALSE(reported) << c.name;
    EXPECT_EQ(field._voxelDistances.Size(), entries) << c.name;
    EXPECT_EQ(field._gridMinimum, gridMinimum) << c.name;
    EXPECT_EQ(field._voxelSize, voxelSize) << c.name;
  }
}

TEST(DistanceFieldTest, MeshWithoutAWholeTriangleGivesAnEmptyBand) {
  // Two wedges pass the index check but make no face: nothing to measure, nothing seeded.
  const MeshvaneMesh mesh = meshtest::MakeMesh({{0, 0, 0}, {1, 1, 1}}, {0, 1});
  SparseDistanceField field(nullptr);
  EXPECT_TRUE(field.Compute(&mesh, FitSettings(16), {}));
  EXPECT_TRUE(field._voxelDistances.Empty());
}

TEST(DistanceFieldParallelTest, ProgressGoesThroughSeedingTreeAndPropagation) {
  const MeshvaneMesh sphere = meshtest::MakeSphere(2);
  SparseDistanceField field(nullptr);
  field.SetWorkerCount(2);  // four seeding tasks
  std::mutex mutex;
  std::vector<float> reports;
  ASSERT_TRUE(field.Compute(&sphere, FitSettings(20), [&](SparseDistanceField* reporter, float value) {
    EXPECT_EQ(reporter, &field);
    std::lock_guard<std::mutex> lock(mutex);
    reports.push_back(value);
  }));
  ASSERT_GE(reports.size(), 8u);
  const float seeding[] = {0.05f, 0.1f, 0.15f, 0.2f, 0.2f, 0.3f};
  for (size_t i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(reports[i], seeding[i]) << "report " << i;
  for (size_t i = 6; i < reports.size(); ++i) {
    EXPECT_GE(reports[i], 0.3f);
    EXPECT_LE(reports[i], 1.0f);
  }
  EXPECT_GT(reports.size(), 8u);  // the propagation reports on its way
  EXPECT_EQ(reports.back(), 1.0f);
}

}  // namespace

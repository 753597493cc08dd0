// Whole extractions: the band expansion, the two passes, the output's topology and orientation,
// and the same output for any worker count, run and insertion order.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <cfloat>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "MeshChecks.h"
#include "TestMeshes.h"
#include "core/DisjointSet.h"
#include "remesh/MarchingCubes.h"
#include "remesh/SparseDistanceField.h"

using namespace Meshvane;
using meshtest::Vec3;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A field on an n^3 grid at `minimum` with cubic voxels of `voxel`, holding the given entries.
void SetGrid(SparseDistanceField& field, uint32_t n, Vec3 minimum = Vec3(0, 0, 0), float voxel = 1.0f) {
  field._resolution[0] = field._resolution[1] = field._resolution[2] = n;
  field._gridMinimum = minimum;
  field._voxelSize = Vec3(voxel, voxel, voxel);
  field._gridExtent = field._voxelSize * float(n);
  field._gridMaximum = minimum + field._gridExtent;
}

// The same positions, corners, face arrays and channel-0 wedge arrays.
void ExpectSameFacesAndArrays(const MeshvaneMesh& actual, const MeshvaneMesh& expected) {
  EXPECT_EQ(actual.VertexPositions, expected.VertexPositions);
  EXPECT_EQ(actual.WedgeIndices, expected.WedgeIndices);
  EXPECT_EQ(actual.FaceMaterialIndices, expected.FaceMaterialIndices);
  EXPECT_EQ(actual.FaceSmoothingGroups, expected.FaceSmoothingGroups);
  EXPECT_EQ(actual.WedgeTangents, expected.WedgeTangents);
  EXPECT_EQ(actual.WedgeBinormals, expected.WedgeBinormals);
  EXPECT_EQ(actual.WedgeNormals, expected.WedgeNormals);
  EXPECT_EQ(actual.WedgeTexCoords[0], expected.WedgeTexCoords[0]);
}

using Entries = std::vector<std::pair<VoxelKey, float>>;

void Fill(SparseDistanceField& field, const Entries& entries) {
  for (const auto& [key, value] : entries) field._voxelDistances[key] = value;
}

// The entries of every grid point whose value (from the point's field position) is below the iso
// value or above it by less than `band`: a band that, as in a distance field, is surrounded by
// larger values only.
Entries BandOf(const SparseDistanceField& field, float iso, float band, const std::function<float(Vec3)>& value) {
  Entries entries;
  const uint32_t n = field._resolution[0];
  for (uint32_t z = 0; z < n; ++z)
    for (uint32_t y = 0; y < n; ++y)
      for (uint32_t x = 0; x < n; ++x) {
        const float v = value(field.GetGridPointPosition(x, y, z));
        if (v < iso + band) entries.emplace_back(MakeVoxelKey(x, y, z), v);
      }
  return entries;
}

MeshvaneMesh Extract(SparseDistanceField& field, float iso, uint32_t workers = 0, int32_t winding = 1,
                     MarchingCubesStatistics* statistics = nullptr) {
  MeshvaneMesh output;
  output.SetFrontFaceWindingOrder(winding);
  MarchingCubes extractor;
  extractor.SetWorkerCount(workers);
  extractor.Run(&field, &output, iso);
  if (statistics) *statistics = extractor.GetStatistics();
  return output;
}

// V - E + F over the vertices the faces use.
int64_t EulerCharacteristic(const MeshvaneMesh& mesh) {
  std::set<uint32_t> vertices(mesh.WedgeIndices.begin(), mesh.WedgeIndices.end());
  return int64_t(vertices.size()) - int64_t(meshtest::EdgeUses(mesh).size()) + int64_t(mesh.GetFaceCount());
}

uint32_t ComponentCount(const MeshvaneMesh& mesh) {
  DisjointSet sets(mesh.GetVertexCount());
  for (uint32_t w = 0; w < mesh.WedgeIndices.size(); w += 3) {
    sets.Union(mesh.WedgeIndices[w], mesh.WedgeIndices[w + 1]);
    sets.Union(mesh.WedgeIndices[w], mesh.WedgeIndices[w + 2]);
  }
  std::set<uint32_t> roots;
  for (const uint32_t v : mesh.WedgeIndices) roots.insert(sets.Find(v));
  return uint32_t(roots.size());
}

double SignedVolume(const MeshvaneMesh& mesh) {
  double volume = 0.0;
  for (uint32_t w = 0; w < mesh.WedgeIndices.size(); w += 3) {
    const Vec3& a = mesh.VertexPositions[mesh.WedgeIndices[w]];
    const Vec3& b = mesh.VertexPositions[mesh.WedgeIndices[w + 1]];
    const Vec3& c = mesh.VertexPositions[mesh.WedgeIndices[w + 2]];
    volume += double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) - double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
              double(a.z) * (double(b.x) * c.y - double(b.y) * c.x);
  }
  return volume / 6.0;
}

// ------------------------------------------------------------------------------------------------
// Run
// ------------------------------------------------------------------------------------------------

TEST(MarchingCubesTest, RunCases) {
  const float iso = 0.5f;
  const Vec3 point(8, 8, 8);
  struct Case {
    const char* name;
    Entries entries;
    uint64_t fieldEntries;   // after the run
    uint32_t vertices;
  };
  const Case cases[] = {
      {"empty map", {}, 0, 0},
      // The 26 neighbours join with FLT_MAX; one vertex on each of the point's six edges.
      {"one point below the iso value", {{MakeVoxelKey(8, 8, 8), 0.0f}}, 27, 6},
      // A neighbour within FLT_EPSILON of the iso value counts as outside in both passes: the same
      // six vertices, one of them at that neighbour, and no triangle left without its vertex.
      {"a neighbour at the iso value",
       {{MakeVoxelKey(8, 8, 8), 0.0f}, {MakeVoxelKey(9, 8, 8), iso - 0.5f * FLT_EPSILON}}, 36, 6},
      {"every value above the iso value", {{MakeVoxelKey(8, 8, 8), 2.0f}, {MakeVoxelKey(3, 4, 5), 1.0f}}, 54, 0},
  };
  for (const Case& c : cases) {
    SparseDistanceField field(nullptr);
    SetGrid(field, 16);
    Fill(field, c.entries);
    MeshvaneMesh output = meshtest::MakeQuad();  // cleared by the run
    MarchingCubes extractor;
    std::vector<float> reports;
    extractor.SetProgressCallback([&](MarchingCubes* reporter, float value) {
      EXPECT_EQ(reporter, &extractor);
      reports.push_back(value);
    });
    extractor.Run(&field, &output, iso);
    EXPECT_EQ(field._voxelDistances.Size(), c.fieldEntries) << c.name;
    EXPECT_EQ(output.GetVertexCount(), c.vertices) << c.name;
    EXPECT_EQ(extractor.GetStatistics().SkippedTriangles, 0u) << c.name;
    ASSERT_FALSE(reports.empty()) << c.name;
    EXPECT_EQ(reports.back(), 1.0f) << c.name;
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end())) << c.name;
    if (c.entries.empty()) {
      EXPECT_EQ(reports, std::vector<float>{1.0f});
      EXPECT_TRUE(output.WedgeIndices.empty());
    }
    if (c.vertices == 6) {
      // Old entries keep their values; the new ones are FLT_MAX.
      for (const auto& [key, value] : c.entries) EXPECT_EQ(field.GetDistance(key), value) << c.name;
      EXPECT_EQ(field.GetDistance(MakeVoxelKey(7, 7, 7)), FLT_MAX) << c.name;
      uint32_t atPoint = 0;
      for (const Vec3& p : output.VertexPositions) {
        atPoint += (p - point).Length() < 1e-5f;
        EXPECT_TRUE((p - point).Length() < 1e-5f || (p - Vec3(9, 8, 8)).Length() < 1e-5f) << c.name;
      }
      EXPECT_GE(atPoint, 5u) << c.name;
    }
  }
}

TEST(MarchingCubesTest, LeavingOutTheExpandedEntriesChangesOnlyTheField) {
  SparseDistanceField kept(nullptr), left(nullptr);
  for (SparseDistanceField* field : {&kept, &left}) {
    SetGrid(*field, 16);
    Fill(*field, BandOf(*field, 4.0f, 2.0f, [](Vec3 p) { return (p - Vec3(7.3f, 8.1f, 7.7f)).Length(); }));
  }
  const uint64_t bandEntries = left._voxelDistances.Size();
  MeshvaneMesh withEntries, without;
  MarchingCubes extractor;
  extractor.Run(&kept, &withEntries, 4.0f);
  extractor.SetAddExpandedEntries(false);
  extractor.Run(&left, &without, 4.0f);
  EXPECT_GT(kept._voxelDistances.Size(), bandEntries);
  EXPECT_EQ(left._voxelDistances.Size(), bandEntries);
  EXPECT_GT(without.GetFaceCount(), 100u);
  EXPECT_EQ(without.VertexPositions, withEntries.VertexPositions);
  EXPECT_EQ(without.WedgeIndices, withEntries.WedgeIndices);
}

// The surface construction's road: the map released as soon as it is read and the wedge arrays
// made only after a removal give the surface of the plain run followed by the same removal.
TEST(MarchingCubesTest, ReleasedFieldAndLaterWedgeArraysGiveTheSameSurface) {
  SparseDistanceField plain(nullptr), released(nullptr);
  // A hollow ball: an outer and an inner sheet, as around a closed source.
  const auto shell = [](Vec3 p) { return std::fabs((p - Vec3(9.6f, 10.2f, 9.9f)).Length() - 6.0f); };
  for (SparseDistanceField* field : {&plain, &released}) {
    SetGrid(*field, 20);
    Fill(*field, BandOf(*field, 1.2f, 2.0f, shell));
  }
  MeshvaneMesh expected, surface;
  MarchingCubes extractor;
  extractor.Run(&plain, &expected, 1.2f);
  extractor.SetReleaseField(true);
  extractor.SetWedgeAttributes(false);
  extractor.Run(&released, &surface, 1.2f);
  EXPECT_TRUE(released._voxelDistances.Empty());
  ASSERT_GT(expected.GetFaceCount(), 200u);
  EXPECT_EQ(surface.VertexPositions, expected.VertexPositions);
  EXPECT_EQ(surface.WedgeIndices, expected.WedgeIndices);
  EXPECT_EQ(surface.FaceMaterialIndices, expected.FaceMaterialIndices);
  EXPECT_TRUE(surface.WedgeNormals.empty());
  EXPECT_TRUE(surface.WedgeTexCoords[0].empty());

  IndexSet removed;
  for (uint32_t f = 0; f < expected.GetFaceCount(); f += 3) removed.Insert(f);
  expected.RemoveFaceSet(removed);
  RemoveSurfaceFaces(surface, removed);
  AssignNeutralAttributes(surface, 2, false, true);
  ExpectSameFacesAndArrays(surface, expected);
}

// Removal by one flag per face leaves every array as the set removal does: the same face in every
// slot, with or without the wedge arrays, and through the slower road when an array is out of size.
TEST(MarchingCubesTest, FlaggedRemovalLeavesTheArraysOfTheSetRemoval) {
  constexpr uint32_t kFaces = 40;
  const auto build = [](bool wedgeArrays) {
    MeshvaneMesh mesh;
    for (uint32_t v = 0; v < kFaces + 2; ++v) mesh.VertexPositions.emplace_back(float(v), float(v % 3), float(v % 5));
    for (uint32_t f = 0; f < kFaces; ++f) {
      mesh.WedgeIndices.insert(mesh.WedgeIndices.end(), {f, f + 1, f + 2});
      mesh.FaceMaterialIndices.push_back(int32_t(f));
      mesh.FaceSmoothingGroups.push_back(f * 7u);
      for (uint32_t k = 0; k < 3 && wedgeArrays; ++k) {
        const float w = float(3 * f + k);
        mesh.WedgeNormals.emplace_back(w, 0.0f, 1.0f);
        mesh.WedgeTangents.emplace_back(1.0f, w, 0.0f);
        mesh.WedgeBinormals.emplace_back(0.0f, 1.0f, w);
        mesh.WedgeTexCoords[0].emplace_back(w, -w);
      }
    }
    return mesh;
  };
  std::mt19937 random(7);
  std::vector<std::pair<std::string, std::vector<uint8_t>>> patterns = {
      {"none", std::vector<uint8_t>(kFaces, 0)},  {"all", std::vector<uint8_t>(kFaces, 1)},
      {"first", std::vector<uint8_t>(kFaces, 0)}, {"last", std::vector<uint8_t>(kFaces, 0)},
      {"every third", {}},                        {"upper half", {}},
      {"random", {}}};
  patterns[2].second.front() = 1;
  patterns[3].second.back() = 1;
  for (uint32_t f = 0; f < kFaces; ++f) {
    patterns[4].second.push_back(f % 3 == 0);
    patterns[5].second.push_back(f >= kFaces / 2);
    patterns[6].second.push_back(random() % 2);
  }
  for (const bool wedgeArrays : {true, false}) {
    for (const bool shortArray : {false, true}) {
      for (const auto& [name, flags] : patterns) {
        SCOPED_TRACE(name + (wedgeArrays ? ", wedge arrays" : ", no wedge arrays") + (shortArray ? ", short" : ""));
        MeshvaneMesh expected = build(wedgeArrays), flagged = build(wedgeArrays);
        if (shortArray) {
          expected.FaceSmoothingGroups.resize(kFaces - 5);
          flagged.FaceSmoothingGroups.resize(kFaces - 5);
        }
        IndexSet faces;
        for (uint32_t f = 0; f < kFaces; ++f) {
          if (flags[f]) faces.Insert(f);
        }
        if (!faces.Empty()) RemoveSurfaceFaces(expected, faces);
        RemoveFlaggedSurfaceFaces(flagged, flags, 3);
        ExpectSameFacesAndArrays(flagged, expected);
      }
    }
  }
}

// The neutral arrays hold one neutral entry per wedge, whatever the arrays held before (longer,
// shorter, other values) and however many workers fill them.
TEST(MarchingCubesTest, NeutralAttributesFillEveryWedgeWhateverTheArraysHeld) {
  for (const size_t faces : {0ul, 1ul, 40000ul}) {
    for (const uint32_t workers : {1u, 3u}) {
      for (const size_t held : {0ul, 5ul, 200000ul}) {
        SCOPED_TRACE(std::to_string(faces) + " faces, " + std::to_string(workers) + " workers, " +
                     std::to_string(held) + " held");
        MeshvaneMesh mesh;
        mesh.WedgeIndices.assign(3 * faces, 0);
        mesh.WedgeNormals.assign(held, Vec3(7.0f, 7.0f, 7.0f));
        mesh.WedgeTangents.assign(held, Vec3(-1.0f, 2.0f, 3.0f));
        mesh.WedgeTexCoords[0].assign(held, MeshvaneVector2<float>(4.0f, 5.0f));
        mesh.FaceMaterialIndices.assign(held, 9);
        AssignNeutralAttributes(mesh, workers, true, true);
        const auto allAre = [](const auto& array, const auto& value, size_t count) {
          return array.size() == count && std::all_of(array.begin(), array.end(), [&](const auto& e) { return e == value; });
        };
        EXPECT_TRUE(allAre(mesh.WedgeTangents, Vec3(1.0f, 0.0f, 0.0f), 3 * faces));
        EXPECT_TRUE(allAre(mesh.WedgeBinormals, Vec3(0.0f, 1.0f, 0.0f), 3 * faces));
        EXPECT_TRUE(allAre(mesh.WedgeNormals, Vec3(0.0f, 0.0f, 1.0f), 3 * faces));
        EXPECT_TRUE(allAre(mesh.WedgeTexCoords[0], MeshvaneVector2<float>(0.0f, 0.0f), 3 * faces));
        EXPECT_TRUE(allAre(mesh.FaceMaterialIndices, 0, faces));
        EXPECT_TRUE(allAre(mesh.FaceSmoothingGroups, 0u, faces));
      }
    }
  }
}

TEST(MarchingCubesTest, WindingOrderZeroReversesEveryFace) {
  SparseDistanceField field(nullptr);
  SetGrid(field, 20);
  const auto ball = [](Vec3 p) { return (p - Vec3(9.3f, 10.1f, 9.7f)).Length(); };
  const Entries entries = BandOf(field, 6.0f, 2.5f, ball);
  Fill(field, entries);
  const MeshvaneMesh forward = Extract(field, 6.0f);
  const MeshvaneMesh backward = Extract(field, 6.0f, 0, 0);
  ASSERT_GT(forward.GetFaceCount(), 100u);
  EXPECT_EQ(backward.VertexPositions, forward.VertexPositions);
  EXPECT_EQ(backward.WedgeIndices, std::vector<uint32_t>(forward.WedgeIndices.rbegin(), forward.WedgeIndices.rend()));
  EXPECT_LT(SignedVolume(backward), 0.0);
}

// ------------------------------------------------------------------------------------------------
// Topology
// ------------------------------------------------------------------------------------------------

// No crack between neighbouring cubes and one orientation throughout: every edge is run as often
// one way as the other. Every directed edge is used once, except where two face-adjacent cubes both
// tile a tunnel (7.4.2, 10.1.2) that the published tilings close with two triangles lying flat on
// the shared ambiguous face: the two caps overlap there, and their edges, all in that grid plane,
// are run twice each way.
void ExpectWatertight(const MeshvaneMesh& mesh, const std::string& name) {
  for (const auto& [edge, use] : meshtest::EdgeUses(mesh)) {
    ASSERT_EQ(use.first, use.second) << name << ": a crack or a flipped face at edge " << edge.first << "-"
                                     << edge.second;
    ASSERT_GE(use.first, 1u) << name;
    if (use.first == 1) continue;
    const Vec3& a = mesh.VertexPositions[edge.first];
    const Vec3& b = mesh.VertexPositions[edge.second];
    const bool inGridPlane = (a.x == b.x && a.x == std::floor(a.x)) || (a.y == b.y && a.y == std::floor(a.y)) ||
                             (a.z == b.z && a.z == std::floor(a.z));
    ASSERT_TRUE(inGridPlane) << name << ": edge " << edge.first << "-" << edge.second << " is run " << use.first
                             << " times each way off the cube faces";
  }
}

void ExpectClosedWithoutSkips(SparseDistanceField& field, float iso, const std::string& name) {
  MarchingCubesStatistics statistics;
  const MeshvaneMesh mesh = Extract(field, iso, 0, 1, &statistics);
  EXPECT_GT(mesh.GetFaceCount(), 0u) << name;
  EXPECT_EQ(statistics.SkippedTriangles, 0u) << name;
  ExpectWatertight(mesh, name);
}

// Random values in -1..1 on an n^3 grid with a border above the iso value 0.
Entries RandomValues(uint32_t n, std::mt19937& random) {
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  Entries entries;
  for (uint32_t z = 0; z < n; ++z)
    for (uint32_t y = 0; y < n; ++y)
      for (uint32_t x = 0; x < n; ++x) {
        const bool border = x == 0 || y == 0 || z == 0 || x == n - 1 || y == n - 1 || z == n - 1;
        entries.emplace_back(MakeVoxelKey(x, y, z), border ? 1.0f : value(random));
      }
  return entries;
}

TEST(MarchingCubesTest, RandomFieldsGiveClosedConsistentSurfaces) {
  std::mt19937 random(21);
  for (int trial = 0; trial < 100; ++trial) {
    SparseDistanceField field(nullptr);
    SetGrid(field, 9);
    Fill(field, RandomValues(9, random));
    ExpectClosedWithoutSkips(field, 0.0f, "random field " + std::to_string(trial));
  }
}

TEST(MarchingCubesTest, RareCubesAmongRandomNeighboursLeaveNoCrack) {
  // Corner values that select the rare subcases, set on the cube at (2, 2, 2) of a 6^3 grid.
  const std::pair<const char*, std::array<float, 8>> rare[] = {
      {"6.1.2", {0.0072957f, -0.00876147f, 0.0103918f, -0.00865791f, 0.532874f, 0.0763789f, 0.00350163f, -0.0069341f}},
      {"7.4.2",
       {0.00248972f, -0.00392011f, 0.139938f, -0.0888901f, -0.00735184f, -0.0395901f, -0.190265f, 0.290659f}},
      {"10.1.2", {0.1547f, -0.4181f, 0.5096f, -0.4189f, 0.8037f, -0.2329f, 0.0906f, -0.4713f}},
      {"4.1.2", {-0.0536f, 0.8553f, 0.513f, 0.3124f, 0.6636f, 0.9039f, -0.4591f, 0.8919f}},
      {"13.4", {0.5542f, -0.7078f, 0.9119f, -0.031f, -0.8447f, 0.4105f, -0.2343f, 0.033f}},
  };
  std::mt19937 random(5);
  for (const auto& [name, values] : rare) {
    for (int trial = 0; trial < 200; ++trial) {
      Entries entries = RandomValues(6, random);
      for (int c = 0; c < 8; ++c) {
        const uint32_t x = 2 + ((c ^ (c >> 1)) & 1), y = 2 + ((c >> 1) & 1), z = 2 + ((c >> 2) & 1);
        for (auto& entry : entries) {
          if (entry.first == MakeVoxelKey(x, y, z)) entry.second = values[c];
        }
      }
      SparseDistanceField field(nullptr);
      SetGrid(field, 6);
      Fill(field, entries);
      ExpectClosedWithoutSkips(field, 0.0f, std::string(name) + " trial " + std::to_string(trial));
    }
  }
}

TEST(MarchingCubesTest, DistanceToAPointGivesOneSphere) {
  SparseDistanceField field(nullptr);
  // Grid units differ from field units: the output must come out in field coordinates.
  SetGrid(field, 32, Vec3(-5.0f, 2.0f, 1.0f), 0.5f);
  const Vec3 centre(2.9f, 10.2f, 8.8f);
  const float radius = 5.0f;
  Fill(field, BandOf(field, radius, 1.5f, [&](Vec3 p) { return (p - centre).Length(); }));
  MarchingCubesStatistics statistics;
  const MeshvaneMesh sphere = Extract(field, radius, 0, 1, &statistics);
  EXPECT_EQ(statistics.SkippedTriangles, 0u);
  EXPECT_TRUE(meshtest::IsClosedAndConsistent(sphere));
  EXPECT_EQ(ComponentCount(sphere), 1u);
  EXPECT_EQ(EulerCharacteristic(sphere), 2);
  // Counter-clockwise seen from the larger values: outwards, so the volume is positive.
  const double ball = 4.0 / 3.0 * kPi * radius * radius * radius;
  const double volume = SignedVolume(sphere);
  EXPECT_GT(volume, 0.0);
  EXPECT_NEAR(volume / ball, 1.0, 0.02);
  for (const Vec3& p : sphere.VertexPositions) EXPECT_NEAR((p - centre).Length(), radius, 0.05f);
  for (uint32_t f = 0; f < sphere.GetFaceCount(); ++f) {
    const Vec3& a = sphere.VertexPositions[sphere.WedgeIndices[3 * f]];
    EXPECT_GT(meshtest::FaceNormal(sphere, f).Dot(a - centre), 0.0f) << "face " << f;
  }
}

TEST(MarchingCubesTest, DistanceToACircleGivesOneTorus) {
  SparseDistanceField field(nullptr);
  SetGrid(field, 28);
  const Vec3 centre(13.6f, 13.9f, 13.3f);
  const auto tube = [&](Vec3 p) {
    const Vec3 d = p - centre;
    const float ring = std::sqrt(d.x * d.x + d.y * d.y) - 8.0f;
    return std::sqrt(ring * ring + d.z * d.z);
  };
  Fill(field, BandOf(field, 3.0f, 2.0f, tube));
  const MeshvaneMesh torus = Extract(field, 3.0f);
  EXPECT_TRUE(meshtest::IsClosedAndConsistent(torus));
  EXPECT_EQ(ComponentCount(torus), 1u);
  EXPECT_EQ(EulerCharacteristic(torus), 0);
  EXPECT_NEAR(SignedVolume(torus) / (2.0 * kPi * kPi * 8.0 * 3.0 * 3.0), 1.0, 0.03);
}

TEST(MarchingCubesTest, ComputedFieldGivesClosedShellsInsideTheGrid) {
  // The field's margin keeps the band off the grid border, so every tiling finds its vertices.
  const MeshvaneMesh sphere = meshtest::MakeSphere(2);
  SparseDistanceField field(nullptr);
  DistanceFieldSettings settings;
  settings.ResolutionX = settings.ResolutionY = settings.ResolutionZ = 24;
  settings.FitVoxelsToResolution = true;
  ASSERT_TRUE(field.Compute(&sphere, settings, {}));
  MarchingCubesStatistics statistics;
  const MeshvaneMesh shells = Extract(field, field.GetSurfaceOffset(), 0, 1, &statistics);
  EXPECT_EQ(statistics.SkippedTriangles, 0u);
  EXPECT_TRUE(meshtest::IsClosedAndConsistent(shells));
  EXPECT_EQ(ComponentCount(shells), 2u);  // the outer and the inner sheet
}

// ------------------------------------------------------------------------------------------------
// Determinism
// ------------------------------------------------------------------------------------------------

TEST(MarchingCubesParallelTest, SameOutputForAnyWorkerCountRunAndInsertionOrder) {
  const Vec3 centre(15.2f, 14.7f, 15.1f);
  const auto tube = [&](Vec3 p) {
    const Vec3 d = p - centre;
    const float ring = std::sqrt(d.x * d.x + d.y * d.y) - 9.0f;
    return std::sqrt(ring * ring + d.z * d.z);
  };
  SparseDistanceField shape(nullptr);
  SetGrid(shape, 32);
  const Entries entries = BandOf(shape, 3.5f, 2.0f, tube);

  const auto extract = [&](const Entries& order, uint32_t workers) {
    SparseDistanceField field(nullptr);
    SetGrid(field, 32);
    Fill(field, order);
    return Extract(field, 3.5f, workers);
  };
  const MeshvaneMesh reference = extract(entries, 1);
  ASSERT_GT(reference.GetFaceCount(), 1000u);
  Entries shuffled = entries;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
  for (const auto& [order, workers] : {std::pair{&entries, 16u}, {&entries, 1u}, {&shuffled, 3u}, {&shuffled, 16u}}) {
    const MeshvaneMesh mesh = extract(*order, workers);
    EXPECT_EQ(mesh.VertexPositions, reference.VertexPositions) << workers << " workers";
    EXPECT_EQ(mesh.WedgeIndices, reference.WedgeIndices) << workers << " workers";
  }
}

TEST(MarchingCubesParallelTest, ProgressComesFromTheCallingThreadInOrder) {
  SparseDistanceField field(nullptr);
  SetGrid(field, 24);
  Fill(field, BandOf(field, 7.0f, 2.0f, [](Vec3 p) { return (p - Vec3(11.5f, 12, 12.5f)).Length(); }));
  MeshvaneMesh output;
  MarchingCubes extractor;
  extractor.SetWorkerCount(8);
  std::vector<float> reports;
  const std::thread::id caller = std::this_thread::get_id();
  extractor.SetProgressCallback([&](MarchingCubes*, float value) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    reports.push_back(value);
  });
  extractor.Run(&field, &output, 7.0f);
  ASSERT_GT(reports.size(), 3u);
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  EXPECT_GE(reports.front(), 0.3f);
  EXPECT_EQ(reports.back(), 1.0f);
}

}  // namespace

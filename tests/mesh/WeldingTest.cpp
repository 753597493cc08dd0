#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "MessageLogCapture.h"
#include "TestMeshes.h"
#include "core/DisjointSet.h"
#include "mesh/MeshvaneMesh.h"
#include "mesh/Welding.h"

using namespace Meshvane;
using meshtest::FatalErrorText;
using meshtest::MakeGrid;
using meshtest::MakeMesh;

namespace {

using Vec3 = MeshvaneVector3<float>;

// A small deterministic generator so that the random meshes are the same on every run.
class Lcg {
 public:
  explicit Lcg(uint32_t seed) : _state(seed) {}
  uint32_t Next(uint32_t bound) {
    _state = _state * 1664525u + 1013904223u;
    return (_state >> 8) % bound;
  }

 private:
  uint32_t _state;
};

// Vertices on a lattice of spacing 0.25 (exact in float, many exact duplicates and neighbours)
// and faces over random vertices.
MeshvaneMesh MakeLatticeCloud(uint32_t vertexCount, uint32_t faceCount, uint32_t seed) {
  Lcg random(seed);
  std::vector<Vec3> positions;
  for (uint32_t v = 0; v < vertexCount; ++v) {
    positions.emplace_back(0.25f * random.Next(6), 0.25f * random.Next(6), 0.25f * random.Next(6));
  }
  std::vector<uint32_t> wedges;
  for (uint32_t f = 0; f < faceCount; ++f) {
    for (int k = 0; k < 3; ++k) wedges.push_back(random.Next(vertexCount));
  }
  return MakeMesh(positions, wedges);
}

float DistanceSquared(const Vec3& a, const Vec3& b) {
  const Vec3 d = a - b;
  return (d.x * d.x + d.y * d.y) + d.z * d.z;
}

WeldSettings Settings(float threshold, float normalAngle = 0.0f) {
  WeldSettings settings;
  settings.Threshold = threshold;
  settings.RespectShells = false;
  settings.NormalAngleThreshold = normalAngle;
  settings.AreaWeightedNormals = false;
  settings.BoundaryVerticesOnly = false;
  return settings;
}

// Vertices 0 (A) and 1 (B) coincide at the origin. A is the tip of two faces that touch only
// there (faces 0 and 1), B likewise (faces 2 and 3); face 4 lies far away. Faces 0 and 2 give
// their corner at the origin the normal +x, faces 1 and 3 the normal +y, so whichever of A and B
// is absorbed, its two corners carry one of each.
MeshvaneMesh MakeCoincidentTips() {
  std::vector<Vec3> positions = {{0, 0, 0}, {0, 0, 0}, {1, 0, 0},  {1, 1, 0},  {-1, 0, 0}, {-1, -1, 0}, {0, 1, 0},
                                 {-1, 1, 0}, {0, -1, 0}, {1, -1, 0}, {10, 0, 0}, {11, 0, 0}, {10, 1, 0}};
  MeshvaneMesh mesh = MakeMesh(positions, {0, 2, 3, 0, 4, 5, 1, 6, 7, 1, 8, 9, 10, 11, 12});
  const uint32_t tipWedges[4] = {0, 3, 6, 9};
  for (uint32_t i = 0; i < 4; ++i) mesh.WedgeNormals[tipWedges[i]] = i % 2 == 0 ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
  return mesh;
}

// The wedges whose vertex lies at the origin.
std::vector<uint32_t> WedgesAtOrigin(const MeshvaneMesh& mesh) {
  std::vector<uint32_t> wedges;
  for (uint32_t w = 0; w < mesh.GetWedgeCount(); ++w) {
    if (mesh.VertexPositions[mesh.WedgeIndices[w]] == Vec3(0, 0, 0)) wedges.push_back(w);
  }
  return wedges;
}

void SetSkinRow(MeshvaneMesh& mesh, uint32_t vertex, std::vector<MeshvaneJointWeight> row) {
  mesh.SkinnedVertexData.AssignVertexWeights(vertex, row);
}

}  // namespace

TEST(WeldingTest, ApplyWedgeIndexRemap_RewritesWedgesOfRemappedVerticesInOnePass) {
  MeshvaneMesh mesh = meshtest::MakeQuad();
  const std::vector<uint32_t> before = mesh.WedgeIndices;
  std::vector<uint32_t> remap(4, kVertexRemapInvalid);
  EXPECT_EQ(mesh.ApplyWedgeIndexRemap(remap), 0u);
  EXPECT_EQ(mesh.WedgeIndices, before);

  // 3 -> 2 and 2 -> 1: the target of 3 is not looked up again.
  remap[3] = 2;
  remap[2] = 1;
  EXPECT_EQ(mesh.ApplyWedgeIndexRemap(remap), 3u);
  EXPECT_EQ(mesh.WedgeIndices, (std::vector<uint32_t>{0, 1, 1, 0, 1, 2}));
}

TEST(WeldingTest, CompactVertices_KeepsOptimizerWeightsAndSkinRowsInStep) {
  // Five vertices, 1 and 3 unused and removed.
  MeshvaneMesh mesh = MakeMesh({{0, 0, 0}, {9, 9, 9}, {1, 0, 0}, {8, 8, 8}, {0, 1, 0}}, {0, 2, 4});
  mesh.VertexOptimizerWeights = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f};
  mesh.SkinnedVertexData.Resize(5, 2);
  for (uint32_t v = 0; v < 5; ++v) SetSkinRow(mesh, v, {{int32_t(v), 0.75f}, {int32_t(10 + v), 0.25f}});

  mesh.CompactVertices({kVertexRemapInvalid, 0, kVertexRemapInvalid, 2, kVertexRemapInvalid});

  EXPECT_EQ(mesh.VertexPositions, (std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  EXPECT_EQ(mesh.WedgeIndices, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(mesh.VertexOptimizerWeights, (std::vector<float>{0.0f, 0.2f, 0.4f}));
  ASSERT_EQ(mesh.SkinnedVertexData.GetVertexCount(), 3u);
  ASSERT_EQ(mesh.SkinnedVertexData.JointWeights.size(), 6u);
  const int32_t kept[3] = {0, 2, 4};
  for (uint32_t v = 0; v < 3; ++v) {
    EXPECT_EQ(mesh.SkinnedVertexData.GetVertexWeights(v)[0].JointIndex, kept[v]);
    EXPECT_EQ(mesh.SkinnedVertexData.GetVertexWeights(v)[1].JointIndex, 10 + kept[v]);
  }
}

TEST(WeldingTest, CompactVertices_RemovingAUsedVertexIsFatal) {
  MeshvaneMesh mesh = meshtest::MakeQuad();
  const std::string text = FatalErrorText([&] { mesh.CompactVertices({kVertexRemapInvalid, kVertexRemapInvalid, 0, kVertexRemapInvalid}); });
  EXPECT_NE(text.find("wedge 2 is mapped to removed vertex 2"), std::string::npos) << text;
}

TEST(WeldingTest, RemoveUnreferencedVertices_DropsOnlyUnusedVertices) {
  MeshvaneMesh full = meshtest::MakeQuad();
  MeshvaneMesh copy = full;
  EXPECT_TRUE(copy.RemoveUnreferencedVertices());
  EXPECT_EQ(copy.VertexPositions, full.VertexPositions);
  EXPECT_EQ(copy.WedgeIndices, full.WedgeIndices);

  MeshvaneMesh sparse = MakeMesh({{5, 5, 5}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {1, 2, 3});
  sparse.VertexOptimizerWeights = {0.5f, 0.1f, 0.2f, 0.3f};
  EXPECT_TRUE(sparse.RemoveUnreferencedVertices());
  EXPECT_EQ(sparse.VertexPositions, (std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  EXPECT_EQ(sparse.WedgeIndices, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(sparse.VertexOptimizerWeights, (std::vector<float>{0.1f, 0.2f, 0.3f}));
}

TEST(WeldingTest, WeldVerticesByDistance_LowestVertexSurvivesWithItsOwnData) {
  // Vertices 3 and 7 coincide; 7 is used by the second face only.
  std::vector<Vec3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 2, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}, {2, 2, 0}};
  MeshvaneMesh mesh = MakeMesh(positions, {0, 1, 3, 4, 5, 7, 6, 4, 2});
  mesh.VertexOptimizerWeights = {0, 1, 2, 3, 4, 5, 6, 7};
  mesh.WedgeNormals[5] = Vec3(1, 0, 0);

  EXPECT_EQ(mesh.WeldVerticesByDistance(0.0f), 1u);
  ASSERT_EQ(mesh.GetVertexCount(), 7u);
  EXPECT_EQ(mesh.WedgeIndices[2], 3u);
  EXPECT_EQ(mesh.WedgeIndices[5], 3u);
  EXPECT_EQ(mesh.VertexOptimizerWeights[3], 3.0f);
  EXPECT_EQ(mesh.VertexOptimizerWeights, (std::vector<float>{0, 1, 2, 3, 4, 5, 6}));
  // Wedge attributes are not merged.
  EXPECT_EQ(mesh.WedgeNormals[5], Vec3(1, 0, 0));
  EXPECT_EQ(mesh.WedgeNormals[2], Vec3(0, 0, 1));
}

TEST(WeldingTest, WeldVerticesByDistance_SkinnedVerticesMergeOnlyWithEqualRows) {
  MeshvaneMesh mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {-1, 0, 0}, {0, -1, 0}}, {0, 1, 2, 3, 4, 5});
  mesh.SkinnedVertexData.Resize(6, 2);
  for (uint32_t v = 0; v < 6; ++v) SetSkinRow(mesh, v, {{1, 0.5f}, {2, 0.5f}});
  SetSkinRow(mesh, 3, {{1, 0.5f}, {2, 0.49f}});
  MeshvaneMesh different = mesh;
  EXPECT_EQ(different.WeldVerticesByDistance(0.0f), 0u);
  EXPECT_EQ(different.GetVertexCount(), 6u);

  SetSkinRow(mesh, 3, {{1, 0.5f}, {2, 0.5f}});
  EXPECT_EQ(mesh.WeldVerticesByDistance(0.0f), 1u);
  EXPECT_EQ(mesh.GetVertexCount(), 5u);
  EXPECT_EQ(mesh.SkinnedVertexData.GetVertexCount(), 5u);
}

TEST(WeldingTest, WeldVerticesByDistance_EqualsBruteForceGreedyMerge) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    MeshvaneMesh mesh = MakeLatticeCloud(300, 200, seed);
    const float distance = 0.3f;
    const uint32_t vertexCount = mesh.GetVertexCount();

    // Survivor of every vertex: walk the vertices in order; a vertex hands every unmerged later
    // vertex within the distance on to its own survivor.
    std::vector<uint32_t> target(vertexCount, kVertexRemapInvalid);
    uint32_t expectedMerged = 0;
    for (uint32_t i = 0; i < vertexCount; ++i) {
      const uint32_t survivor = target[i] == kVertexRemapInvalid ? i : target[i];
      for (uint32_t l = i + 1; l < vertexCount; ++l) {
        if (target[l] != kVertexRemapInvalid) continue;
        if (DistanceSquared(mesh.VertexPositions[i], mesh.VertexPositions[l]) <= distance * distance) {
          target[l] = survivor;
          ++expectedMerged;
        }
      }
    }
    std::vector<Vec3> expectedPositions;
    std::vector<Vec3> expectedWedgePositions;
    for (uint32_t v = 0; v < vertexCount; ++v) {
      if (target[v] == kVertexRemapInvalid) expectedPositions.push_back(mesh.VertexPositions[v]);
    }
    for (uint32_t vertex : mesh.WedgeIndices) {
      expectedWedgePositions.push_back(mesh.VertexPositions[target[vertex] == kVertexRemapInvalid ? vertex : target[vertex]]);
    }

    EXPECT_EQ(mesh.WeldVerticesByDistance(distance), expectedMerged) << "seed " << seed;
    EXPECT_EQ(mesh.VertexPositions, expectedPositions) << "seed " << seed;
    std::vector<Vec3> wedgePositions;
    for (uint32_t vertex : mesh.WedgeIndices) wedgePositions.push_back(mesh.VertexPositions[vertex]);
    EXPECT_EQ(wedgePositions, expectedWedgePositions) << "seed " << seed;
  }
}

TEST(WeldingTest, WeldVertices_ClustersEqualBruteForceComponentsAtTheirMeans) {
  for (uint32_t seed : {4u, 5u}) {
    // Jitter the lattice so that the means are not lattice points themselves.
    MeshvaneMesh mesh = MakeLatticeCloud(250, 120, seed);
    Lcg jitter(seed + 100);
    for (Vec3& p : mesh.VertexPositions) p.x += 0.001f * float(jitter.Next(20));
    const float threshold = 0.3f;
    const uint32_t vertexCount = mesh.GetVertexCount();

    DisjointSet components(vertexCount);
    for (uint32_t i = 0; i < vertexCount; ++i) {
      for (uint32_t l = i + 1; l < vertexCount; ++l) {
        if (DistanceSquared(mesh.VertexPositions[i], mesh.VertexPositions[l]) <= threshold * threshold) components.Union(i, l);
      }
    }
    std::map<uint64_t, std::pair<MeshvaneVector3<double>, uint32_t>> sums;
    for (uint32_t v = 0; v < vertexCount; ++v) {
      auto& [sum, count] = sums.try_emplace(components.Find(v), MeshvaneVector3<double>(0, 0, 0), 0u).first->second;
      sum += MeshvaneVector3<double>(mesh.VertexPositions[v].x, mesh.VertexPositions[v].y, mesh.VertexPositions[v].z);
      ++count;
    }
    std::vector<MeshvaneVector3<double>> expectedMeans;
    for (const auto& entry : sums) expectedMeans.push_back(entry.second.first / double(entry.second.second));

    EXPECT_EQ(mesh.WeldVertices(Settings(threshold), MESHVANE_MAX_MESH_TEXCOORDS), vertexCount - sums.size());
    ASSERT_EQ(mesh.GetVertexCount(), expectedMeans.size());
    for (const Vec3& p : mesh.VertexPositions) {
      const auto match = std::find_if(expectedMeans.begin(), expectedMeans.end(), [&p](const MeshvaneVector3<double>& m) {
        return std::fabs(m.x - p.x) < 1e-5 && std::fabs(m.y - p.y) < 1e-5 && std::fabs(m.z - p.z) < 1e-5;
      });
      ASSERT_NE(match, expectedMeans.end()) << p.x << " " << p.y << " " << p.z;
      expectedMeans.erase(match);
    }
  }
}

TEST(WeldingTest, WeldVertices_ThreeCloseVerticesMeetAtTheirMean) {
  MeshvaneMesh mesh = MakeGrid(3);
  // Vertices 5, 6 and 9 are interior corners of one cell; pull them together.
  mesh.VertexPositions[5] = Vec3(1.5f, 1.5f, 0.0f);
  mesh.VertexPositions[6] = Vec3(1.503f, 1.5f, 0.0f);
  mesh.VertexPositions[9] = Vec3(1.5f, 1.506f, 0.0f);
  EXPECT_EQ(mesh.WeldVertices(Settings(0.01f), MESHVANE_MAX_MESH_TEXCOORDS), 2u);
  EXPECT_EQ(mesh.GetVertexCount(), 14u);
  const auto merged = std::find_if(mesh.VertexPositions.begin(), mesh.VertexPositions.end(),
                                   [](const Vec3& p) { return std::fabs(p.x - 1.501f) < 1e-6f; });
  ASSERT_NE(merged, mesh.VertexPositions.end());
  EXPECT_NEAR(merged->y, 1.502f, 1e-6f);
}

TEST(WeldingTest, WeldVertices_RefusesZeroThresholdZeroCountAndSmallMeshes) {
  MeshvaneMesh mesh = MakeCoincidentTips();
  EXPECT_EQ(mesh.WeldVertices(Settings(0.0f), MESHVANE_MAX_MESH_TEXCOORDS), 0u);
  EXPECT_EQ(mesh.WeldVertices(Settings(0.01f), 0), 0u);
  MeshvaneMesh small = MakeMesh(mesh.VertexPositions, std::vector<uint32_t>(mesh.WedgeIndices.begin(), mesh.WedgeIndices.begin() + 12));
  EXPECT_EQ(small.WeldVertices(Settings(0.01f), MESHVANE_MAX_MESH_TEXCOORDS), 0u);
  EXPECT_EQ(mesh.GetVertexCount(), 13u);
  EXPECT_EQ(mesh.WeldVertices(Settings(0.01f), MESHVANE_MAX_MESH_TEXCOORDS), 1u);
}

TEST(WeldingTest, WeldVertices_NormalFrameAveragedOnlyWithinTheAngleLimit) {
  // The absorbed vertex's two corners have normals +x and +y: the average lies exactly 45 degrees
  // from each, and the limit admits an angle only when it is strictly greater.
  const struct {
    float limit;
    int averagedCorners;
  } cases[] = {{45.0f, 0}, {45.01f, 2}, {90.0f, 2}};
  for (const auto& c : cases) {
    MeshvaneMesh mesh = MakeCoincidentTips();
    ASSERT_EQ(mesh.WeldVertices(Settings(0.01f, c.limit), MESHVANE_MAX_MESH_TEXCOORDS), 1u);
    int averaged = 0;
    for (uint32_t w : WedgesAtOrigin(mesh)) {
      const Vec3& n = mesh.WedgeNormals[w];
      if (std::fabs(n.x - 0.70710677f) < 1e-6f && std::fabs(n.y - 0.70710677f) < 1e-6f) ++averaged;
    }
    EXPECT_EQ(averaged, c.averagedCorners) << "limit " << c.limit;
  }
}

TEST(WeldingTest, WeldVertices_ColorsAlwaysMergeTexCoordsOnlyOffSeamsAndWithinShells) {
  // The tips' two faces touch only at the tip, so each face is a texture shell of its own. The
  // corners at the tip differ in u by `du`; beyond 2^-10 they form a texture seam.
  const struct {
    float du;
    bool respectShells;
    bool texCoordsMerged;
  } cases[] = {{0.0005f, false, true}, {0.0005f, true, false}, {0.01f, false, false}};
  for (const auto& c : cases) {
    MeshvaneMesh mesh = MakeCoincidentTips();
    mesh.WedgeColors[1].assign(mesh.GetWedgeCount(), MeshvaneColorRGBA<float>(0, 0, 0, 1));
    for (uint32_t w : {0u, 3u, 6u, 9u}) {
      mesh.WedgeTexCoords[0][w] = MeshvaneVector2<float>(w % 2 == 0 ? 0.5f : 0.5f + c.du, 0.25f);
      mesh.WedgeColors[1][w] = w % 2 == 0 ? MeshvaneColorRGBA<float>(1, 0, 0, 1) : MeshvaneColorRGBA<float>(0, 0, 1, 1);
    }
    WeldSettings settings = Settings(0.01f);
    settings.RespectShells = c.respectShells;
    ASSERT_EQ(mesh.WeldVertices(settings, MESHVANE_MAX_MESH_TEXCOORDS), 1u);

    int mergedColors = 0, mergedTexCoords = 0;
    for (uint32_t w : WedgesAtOrigin(mesh)) {
      if (mesh.WedgeColors[1][w] == MeshvaneColorRGBA<float>(0.5f, 0, 0.5f, 1)) ++mergedColors;
      if (mesh.WedgeTexCoords[0][w].x == (0.5f + (0.5f + c.du)) / 2.0f) ++mergedTexCoords;
    }
    EXPECT_EQ(mergedColors, 2) << "du " << c.du;
    EXPECT_EQ(mergedTexCoords, c.texCoordsMerged ? 2 : 0) << "du " << c.du << " shells " << c.respectShells;
  }
}

TEST(WeldingTest, WeldVertices_BoundaryAndWeightFiltersChooseTheCandidates) {
  // A 4 x 4 grid with one close pair inside (vertices 12 and 13) and one on the open border
  // (vertices 1 and 2).
  auto makeMesh = [] {
    MeshvaneMesh mesh = MakeGrid(4);
    mesh.VertexPositions[12] = Vec3(2.997f, 2.0f, 0.0f);
    mesh.VertexPositions[13] = Vec3(3.0f, 2.0f, 0.0f);
    mesh.VertexPositions[1] = Vec3(1.997f, 0.0f, 0.0f);
    return mesh;
  };
  const struct {
    bool boundaryOnly;
    float interiorWeight;
    float borderWeight;
    uint32_t merged;
  } cases[] = {
      {false, -1.0f, -1.0f, 2},  // no weights: both pairs
      {true, -1.0f, -1.0f, 1},   // boundary vertices only: the border pair
      {false, 0.0f, 1.0f, 1},    // light interior, heavy border: the interior pair
      {true, 0.0f, 0.0f, 1},     // light everywhere, boundary only: the border pair
      // Filters that leave no candidate weld nothing (an empty candidate set must not turn
      // into "every vertex").
      {false, 1.0f, 1.0f, 0},
      {true, 0.0f, 1.0f, 0},
  };
  for (const auto& c : cases) {
    MeshvaneMesh mesh = makeMesh();
    if (c.interiorWeight >= 0.0f) {
      mesh.VertexOptimizerWeights.assign(mesh.GetVertexCount(), c.interiorWeight);
      for (uint32_t v = 0; v < mesh.GetVertexCount(); ++v) {
        const Vec3& p = mesh.VertexPositions[v];
        const bool border = p.x < 0.5f || p.y < 0.5f || p.x > 3.5f || p.y > 3.5f;
        if (border) mesh.VertexOptimizerWeights[v] = c.borderWeight;
      }
    }
    WeldSettings settings = Settings(0.01f);
    settings.BoundaryVerticesOnly = c.boundaryOnly;
    EXPECT_EQ(mesh.WeldVertices(settings, MESHVANE_MAX_MESH_TEXCOORDS), c.merged)
        << "boundary " << c.boundaryOnly << " weights " << c.interiorWeight << "/" << c.borderWeight;
  }
}

TEST(WeldingTest, WeldVertices_MergesSkinRowsAndKeepsPerVertexDataInStep) {
  MeshvaneMesh mesh = MakeCoincidentTips();
  const uint32_t vertexCount = mesh.GetVertexCount();
  mesh.SkinnedVertexData.Resize(vertexCount, 2);
  mesh.VertexOptimizerWeights.resize(vertexCount);
  for (uint32_t v = 0; v < vertexCount; ++v) {
    SetSkinRow(mesh, v, {{int32_t(20 + v), 1.0f}});
    mesh.VertexOptimizerWeights[v] = 0.01f * float(v);
  }
  SetSkinRow(mesh, 0, {{0, 0.5f}, {1, 0.5f}});
  SetSkinRow(mesh, 1, {{1, 0.5f}, {2, 0.5f}});
  const MeshvaneMesh original = mesh;

  ASSERT_EQ(mesh.WeldVertices(Settings(0.01f), MESHVANE_MAX_MESH_TEXCOORDS), 1u);
  ASSERT_EQ(mesh.GetVertexCount(), vertexCount - 1);
  ASSERT_EQ(mesh.SkinnedVertexData.GetVertexCount(), vertexCount - 1);
  ASSERT_EQ(mesh.VertexOptimizerWeights.size(), size_t(vertexCount - 1));
  for (uint32_t v = 0; v < mesh.GetVertexCount(); ++v) {
    const MeshvaneJointWeight* row = mesh.SkinnedVertexData.GetVertexWeights(v);
    if (mesh.VertexPositions[v] == Vec3(0, 0, 0)) {
      // (0: 1/2, 1: 1/2) and (1: 1/2, 2: 1/2) sum to 0: 1/2, 1: 1, 2: 1/2; with two influences
      // one of the lighter joints goes and the rest is renormalised.
      EXPECT_EQ(row[0].JointIndex == 1 ? row[0].Weight : row[1].Weight, 2.0f / 3.0f);
      const MeshvaneJointWeight& other = row[0].JointIndex == 1 ? row[1] : row[0];
      EXPECT_TRUE(other.JointIndex == 0 || other.JointIndex == 2) << other.JointIndex;
      EXPECT_FLOAT_EQ(other.Weight, 1.0f / 3.0f);
      continue;
    }
    // Every other vertex still carries its own row and weight.
    const auto source = std::find(original.VertexPositions.begin(), original.VertexPositions.end(), mesh.VertexPositions[v]);
    const uint32_t sourceVertex = uint32_t(source - original.VertexPositions.begin());
    EXPECT_EQ(row[0].JointIndex, int32_t(20 + sourceVertex));
    EXPECT_EQ(mesh.VertexOptimizerWeights[v], 0.01f * float(sourceVertex));
  }
}

TEST(WeldingTest, WeldVertices_SkinnedSubMeshesMergeOnlyWhenUsedByTheSameSubMeshes) {
  const struct {
    std::vector<uint32_t> subMeshes;
    uint32_t merged;
  } cases[] = {
      {{0, 0, 1, 1, 0}, 0},  // A only in sub-mesh 0, B only in sub-mesh 1
      {{0, 1, 0, 1, 0}, 1},  // both in sub-meshes 0 and 1
      {{0, 1, 0, 0, 0}, 0},  // A in both, B in sub-mesh 0 only
  };
  for (const auto& c : cases) {
    MeshvaneMesh mesh = MakeCoincidentTips();
    mesh.FaceSubMeshIndices = c.subMeshes;
    mesh.SkinnedVertexData.Resize(mesh.GetVertexCount(), 1);
    for (uint32_t v = 0; v < mesh.GetVertexCount(); ++v) SetSkinRow(mesh, v, {{0, 1.0f}});
    EXPECT_EQ(mesh.WeldVertices(Settings(0.01f), MESHVANE_MAX_MESH_TEXCOORDS), c.merged);
  }
}

TEST(WeldingTest, WeldVerticesCore_ReportsMergesWithoutRemovingDegenerateFaces) {
  // A face whose two corners merge stays in place when the core runs on its own.
  MeshvaneMesh mesh = MakeGrid(3);
  mesh.VertexPositions[5] = Vec3(1.0f, 1.0f, 0.0f);
  mesh.VertexPositions[6] = Vec3(1.004f, 1.0f, 0.0f);
  const uint32_t faceCount = mesh.GetFaceCount();
  EXPECT_EQ(WeldVerticesCore(mesh, Settings(0.01f), {}, {}), 1u);
  EXPECT_EQ(mesh.GetFaceCount(), faceCount);
  EXPECT_TRUE(mesh.IsValid());
}

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "RefinementFixtures.h"
#include "sdk/MeshvaneSDK.h"
#include "uv/FaceGroups.h"

using namespace Meshvane;
using refinetest::MeshDifference;
using refinetest::Vec2;
using refinetest::Vec3;

namespace {

// A 3 x 3 grid (18 faces, 16 vertices) with every kind of array: three face groups (the left
// column 0, the middle 1, the right 2), texture sets 0 and 3, colour set 1, weights, two skin
// influences, distinct materials and smoothing groups.
MeshvaneMesh FullMesh() {
  MeshvaneMesh mesh = meshtest::MakeGrid(3);
  const uint32_t corners = mesh.GetWedgeCount(), faces = mesh.GetFaceCount(), vertices = mesh.GetVertexCount();
  mesh.WedgeTexCoords[3].resize(corners);
  mesh.WedgeColors[1].resize(corners);
  for (uint32_t k = 0; k < corners; ++k) {
    mesh.WedgeNormals[k] = Vec3(0.0f, 0.1f * float(k % 7), 1.0f);
    mesh.WedgeTexCoords[3][k] = Vec2(float(k), -float(k));
    mesh.WedgeColors[1][k] = MeshvaneColorRGBA<float>(float(k), 0.5f, 0.25f, 1.0f);
  }
  mesh.FaceSubMeshIndices.resize(faces);
  for (uint32_t f = 0; f < faces; ++f) {
    mesh.FaceSubMeshIndices[f] = (f % 6) / 2;
    mesh.FaceMaterialIndices[f] = int32_t(f);
    mesh.FaceSmoothingGroups[f] = 100 + f;
  }
  mesh.VertexOptimizerWeights.resize(vertices);
  mesh.SkinnedVertexData.Resize(vertices, 2);
  for (uint32_t v = 0; v < vertices; ++v) {
    mesh.VertexOptimizerWeights[v] = 0.5f + float(v);
    const MeshvaneJointWeight weights[2] = {{int32_t(v), 0.75f}, {int32_t(v + 1), 0.25f}};
    mesh.SkinnedVertexData.SetVertexWeights(weights, v);
  }
  return mesh;
}

}  // namespace

TEST(FaceGroups, ExtractionAndWriteBackWithoutChangesLeaveEveryArrayBitIdentical) {
  const MeshvaneMesh original = FullMesh();
  MeshvaneMesh source = original;
  for (uint32_t group = 0; group < 3; ++group) {
    MeshvaneMesh target;
    std::vector<int32_t> vertexMap;
    ExtractFaceGroup(source, group, target, vertexMap);
    ASSERT_EQ(target.GetFaceCount(), 6u);
    ASSERT_EQ(vertexMap.size(), target.GetVertexCount());
    for (uint32_t v = 0; v < target.GetVertexCount(); ++v) {
      ASSERT_GE(vertexMap[v], 0);
      EXPECT_EQ(target.VertexPositions[v], source.VertexPositions[vertexMap[v]]);
    }
    GroupFaceCountMap counts;
    WriteBackFaceGroup(source, group, target, vertexMap, counts);
    EXPECT_EQ(MeshDifference(source, original), "") << "group " << group;
    ASSERT_EQ(counts.Size(), 1u);
    EXPECT_EQ(*counts.Find(group), 6u);
    // The same through a list of the group's faces.
    MeshvaneMesh listed;
    std::vector<int32_t> listedMap;
    const std::vector<uint32_t> faces = GetGroupFaces(source, group);
    ExtractFaces(source, faces, listed, listedMap);
    EXPECT_EQ(MeshDifference(listed, target), "");
    EXPECT_EQ(listedMap, vertexMap);
    WriteBackFaces(source, faces, listed, listedMap);
    EXPECT_EQ(MeshDifference(source, original), "") << "group " << group;
  }

  // A group no face carries: empty target and map.
  MeshvaneMesh target;
  std::vector<int32_t> vertexMap = {1, 2};
  ExtractFaceGroup(source, 7, target, vertexMap);
  EXPECT_TRUE(target.IsEmpty());
  EXPECT_TRUE(vertexMap.empty());
}

TEST(FaceGroups, ArraysTheSourceLacksStayAbsent) {
  // Positions, corners and one texture set only: the extraction works (it does not ask for
  // normals or a tangent frame) and the write-back adds no normals, tangents or colours.
  MeshvaneMesh bare;
  const MeshvaneMesh grid = meshtest::MakeGrid(2);
  bare.VertexPositions = grid.VertexPositions;
  bare.WedgeIndices = grid.WedgeIndices;
  bare.WedgeTexCoords[2] = grid.WedgeTexCoords[0];
  bare.FaceSubMeshIndices.assign(bare.GetFaceCount(), 0);
  const MeshvaneMesh original = bare;
  MeshvaneMesh target;
  std::vector<int32_t> vertexMap;
  ExtractFaceGroup(bare, 0, target, vertexMap);
  ASSERT_EQ(target.GetFaceCount(), 8u);
  EXPECT_TRUE(target.WedgeNormals.empty());
  EXPECT_TRUE(target.WedgeTangents.empty());
  EXPECT_TRUE(target.FaceMaterialIndices.empty());
  for (uint32_t k = 0; k < target.GetWedgeCount(); ++k) target.WedgeTexCoords[2][k].x += 1.0f;
  GroupFaceCountMap counts;
  WriteBackFaceGroup(bare, 0, target, vertexMap, counts);
  EXPECT_EQ(MeshDifference(bare, original), "WedgeTexCoords2 ");
  EXPECT_EQ(bare.WedgeTexCoords[2][5].x, original.WedgeTexCoords[2][5].x + 1.0f);

  // Inconsistent lengths: nothing is extracted.
  MeshvaneMesh broken = original;
  broken.WedgeNormals.resize(5);
  ExtractFaceGroup(broken, 0, target, vertexMap);
  EXPECT_TRUE(target.IsEmpty());
  EXPECT_TRUE(vertexMap.empty());
  // A source without group values is left alone by the write-back.
  MeshvaneMesh withoutGroups = original;
  withoutGroups.FaceSubMeshIndices.clear();
  const MeshvaneMesh before = withoutGroups;
  ExtractFaceGroup(withoutGroups, 0, target, vertexMap);
  EXPECT_EQ(target.GetFaceCount(), 8u);
  WriteBackFaceGroup(withoutGroups, 0, target, vertexMap, counts);
  EXPECT_EQ(MeshDifference(withoutGroups, before), "");
  EXPECT_TRUE(counts.Empty());
}

TEST(FaceGroups, AppendedVerticesKeepTheirDataAndGroupValuesRiseOnEveryWriteBack) {
  MeshvaneMesh source = FullMesh();
  const uint32_t vertexCount = source.GetVertexCount();
  MeshvaneMesh target;
  std::vector<int32_t> vertexMap;
  ExtractFaceGroup(source, 1, target, vertexMap);
  // The processing splits two corners off onto new vertices with data of their own, and gives
  // its faces two group values.
  const uint32_t groupVertices = target.GetVertexCount();
  for (uint32_t n = 0; n < 2; ++n) {
    target.VertexPositions.push_back(Vec3(9.0f, float(n), 0.0f));
    target.VertexOptimizerWeights.push_back(-1.0f - float(n));
    target.WedgeIndices[3 * n] = groupVertices + n;
  }
  target.SkinnedVertexData.JointWeights.resize(size_t(groupVertices + 2) * 2);
  target.SkinnedVertexData.VertexCount = groupVertices + 2;
  for (uint32_t n = 0; n < 2; ++n) {
    const MeshvaneJointWeight weights[2] = {{40 + int32_t(n), 1.0f}, {-1, 0.0f}};
    target.SkinnedVertexData.SetVertexWeights(weights, groupVertices + n);
  }
  target.FaceSubMeshIndices = {0, 0, 1, 1, 1, 1};
  GroupFaceCountMap counts;
  WriteBackFaceGroup(source, 1, target, vertexMap, counts);
  ASSERT_EQ(source.GetVertexCount(), vertexCount + 2);
  for (uint32_t n = 0; n < 2; ++n) {
    EXPECT_EQ(source.VertexPositions[vertexCount + n], Vec3(9.0f, float(n), 0.0f));
    EXPECT_EQ(source.VertexOptimizerWeights[vertexCount + n], -1.0f - float(n));
    EXPECT_EQ(source.SkinnedVertexData.GetVertexWeights(vertexCount + n)[0].JointIndex, 40 + int32_t(n));
  }
  // The first group face of the source (face 2) now uses the first new vertex.
  EXPECT_EQ(source.WedgeIndices[6], vertexCount);
  EXPECT_EQ(source.WedgeIndices[9], vertexCount + 1);
  // G was 2, so the values become 3 and 4.
  const std::vector<uint32_t> firstValues = {0, 0, 3, 3, 2, 2, 0, 0, 4, 4, 2, 2, 0, 0, 4, 4, 2, 2};
  EXPECT_EQ(source.FaceSubMeshIndices, firstValues);
  EXPECT_EQ(*counts.Find(3), 2u);
  EXPECT_EQ(*counts.Find(4), 4u);

  // A second write-back takes G afresh (now 4): values 5 and 6.
  ExtractFaceGroup(source, 2, target, vertexMap);
  target.FaceSubMeshIndices = {1, 0, 0, 0, 0, 1};
  WriteBackFaceGroup(source, 2, target, vertexMap, counts);
  EXPECT_EQ(source.FaceSubMeshIndices[4], 6u);
  EXPECT_EQ(source.FaceSubMeshIndices[5], 5u);
  EXPECT_EQ(source.FaceSubMeshIndices[17], 6u);
  EXPECT_EQ(*counts.Find(5), 4u);
}

// ---- re-flattening ----

namespace {

// Two faces around vertex 0: (0, 1, 2) and (0, 2, 3) on the unit square, all in group 0, with the
// given texture coordinates per corner.
MeshvaneMesh TwoFaces(const std::vector<Vec2>& texCoords) {
  MeshvaneMesh mesh = meshtest::MakeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3}, texCoords);
  mesh.FaceSubMeshIndices.assign(2, 0);
  return mesh;
}

IndexSet Corners(std::initializer_list<uint32_t> corners) {
  IndexSet set;
  for (const uint32_t c : corners) set.Insert(c);
  return set;
}

IndexSet AllCorners(const MeshvaneMesh& mesh) {
  IndexSet set;
  for (uint32_t k = 0; k < mesh.GetWedgeCount(); ++k) set.Insert(k);
  return set;
}

}  // namespace

TEST(ReflattenFaceGroup, AcceptsOnlyValidResultsAndLeavesTheSourceUntouchedOnRefusal) {
  MeshvaneSDK host;
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    MeshvaneMesh mesh;
    IndexSet pinned;
    bool accepted;
  };
  // Positions on a line: both faces have 3D area 0.
  MeshvaneMesh flat = TwoFaces({{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}});
  flat.VertexPositions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(2, 0, 0), Vec3(3, 0, 0)};
  MeshvaneMesh flatCollapsed = flat;
  flatCollapsed.WedgeTexCoords[0] = {{0, 0}, {1, 0}, {2, 0}, {0, 0}, {2, 0}, {0, 1}};
  // Two faces on vertices of their own with the same texture triangle.
  MeshvaneMesh stacked = meshtest::MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}},
                                            {0, 1, 2, 3, 4, 5}, {{0, 0}, {1, 0}, {0, 1}, {0, 0}, {1, 0}, {0, 1}});
  stacked.FaceSubMeshIndices.assign(2, 0);
  const MeshvaneMesh valid = TwoFaces({{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}});
  std::vector<Case> cases;
  cases.push_back({"everything pinned, valid: validated only", valid, AllCorners(valid), true});
  cases.push_back({"a coordinate that is not a number",
                   TwoFaces({{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {nan, 1}}), AllCorners(valid), false});
  cases.push_back({"a flipped face", TwoFaces({{0, 0}, {1, 0}, {1, 1}, {0, 0}, {0, 1}, {1, 1}}), AllCorners(valid),
                   false});
  cases.push_back({"collapsed with 3D area above the tolerance",
                   TwoFaces({{0, 0}, {1, 0}, {2, 0}, {0, 0}, {2, 0}, {0, 1}}), AllCorners(valid), false});
  cases.push_back({"collapsed with 3D area within the tolerance", flatCollapsed, AllCorners(valid), true});
  cases.push_back({"two faces on one texture triangle", stacked, AllCorners(stacked), false});
  // Vertex 0 pinned at two corners with two coordinates: split twice, which leaves the first
  // split's vertex unused, so the solver runs with nothing free and fails.
  cases.push_back({"a vertex pinned twice with two coordinates",
                   TwoFaces({{0, 0}, {1, 0}, {1, 1}, {-0.1f, 0.1f}, {1, 1}, {0, 1}}), AllCorners(valid), false});
  for (Case& c : cases) {
    const MeshvaneMesh before = c.mesh;
    EXPECT_EQ(ReflattenFaceGroup(&host, c.mesh, 0, c.pinned, 0, 1e-5f), c.accepted) << c.name;
    EXPECT_EQ(MeshDifference(c.mesh, before), "") << c.name;
  }
}

TEST(ReflattenFaceGroup, SolvesTheFreeVerticesWithPinsHeldAndSplitAtTheirCoordinates) {
  MeshvaneSDK host;
  // Vertex 0 carries (0, 0) in face 0 and (-0.1, 0.1) in face 1; pinned at both corners, with
  // vertices 1 and 3, it is split so both coordinates stay. Vertex 2 is solved.
  MeshvaneMesh mesh = TwoFaces({{0, 0}, {1, 0}, {5, 5}, {-0.1f, 0.1f}, {5, 5}, {0, 1}});
  const MeshvaneMesh before = mesh;
  ASSERT_TRUE(ReflattenFaceGroup(&host, mesh, 0, Corners({0, 1, 3, 5}), 0, 1e-5f));
  EXPECT_EQ(MeshDifference(mesh, before), "WedgeTexCoords0 ");
  EXPECT_EQ(mesh.WedgeTexCoords[0][0], Vec2(0, 0));
  EXPECT_EQ(mesh.WedgeTexCoords[0][3], Vec2(-0.1f, 0.1f));
  EXPECT_EQ(mesh.WedgeTexCoords[0][1], Vec2(1, 0));
  EXPECT_EQ(mesh.WedgeTexCoords[0][5], Vec2(0, 1));
  EXPECT_EQ(mesh.WedgeTexCoords[0][2], mesh.WedgeTexCoords[0][4]);
  EXPECT_NEAR(mesh.WedgeTexCoords[0][2].x, 0.95f, 0.05f);
  EXPECT_NEAR(mesh.WedgeTexCoords[0][2].y, 0.95f, 0.05f);

  // A grid whose interior was pushed around comes back to its flat layout with the border pinned;
  // the faces of another group stay as they were.
  MeshvaneMesh grid = refinetest::MakeFlatGrid(4, 1.0f);
  grid.FaceSubMeshIndices.assign(grid.GetFaceCount(), 0);
  grid.FaceSubMeshIndices[31] = 3;
  IndexSet border;
  for (uint32_t k = 0; k < grid.GetWedgeCount(); ++k) {
    const Vec3& p = grid.VertexPositions[grid.WedgeIndices[k]];
    if (p.x == 0 || p.y == 0 || p.x == 1 || p.y == 1) {
      border.Insert(k);
    } else {
      grid.WedgeTexCoords[0][k] = Vec2(p.x + 0.03f * p.y, p.y - 0.02f);
    }
  }
  grid.WedgeTexCoords[0][93] = Vec2(7, 7);  // face 31, group 3
  const MeshvaneMesh pushed = grid;
  ASSERT_TRUE(ReflattenFaceGroup(&host, grid, 0, border, 0, 1e-5f));
  for (uint32_t k = 0; k < 90; ++k) {
    const Vec3& p = grid.VertexPositions[grid.WedgeIndices[k]];
    EXPECT_NEAR(grid.WedgeTexCoords[0][k].x, p.x, 1e-5) << k;
    EXPECT_NEAR(grid.WedgeTexCoords[0][k].y, p.y, 1e-5) << k;
    if (border.Contains(k)) {
      EXPECT_EQ(grid.WedgeTexCoords[0][k], pushed.WedgeTexCoords[0][k]);
    }
  }
  for (uint32_t k = 93; k < 96; ++k) EXPECT_EQ(grid.WedgeTexCoords[0][k], pushed.WedgeTexCoords[0][k]);

  // A group no face carries changes nothing; a mesh without group values is refused.
  const MeshvaneMesh solved = grid;
  EXPECT_TRUE(ReflattenFaceGroup(&host, grid, 9, border, 0, 1e-5f));
  EXPECT_EQ(MeshDifference(grid, solved), "");
  grid.FaceSubMeshIndices.clear();
  EXPECT_FALSE(ReflattenFaceGroup(&host, grid, 0, border, 0, 1e-5f));
}

/*
 * Checks how a mesh is taken apart and put together: extracting sub-meshes or chosen faces,
 * removing a sub-mesh, and appending one mesh to another. Most tests build a mesh with distinct
 * data per corner, run an operation on it, and compare the result with an untouched copy. The
 * comparison goes corner by corner through positions and attributes, so the operations may
 * renumber vertices freely. Vertex counts and sub-mesh indices lie outside that comparison, and
 * tests that care about them check them separately.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestMeshes.h"
#include "mesh/MeshvaneMesh.h"

using namespace Meshvane;
using meshtest::MakeGrid;
using meshtest::MakeMesh;

namespace {

using Vec2 = MeshvaneVector2<float>;
using Vec3 = MeshvaneVector3<float>;
using Color = MeshvaneColorRGBA<float>;

// A 2 x 2 grid whose bottom row of faces is sub-mesh 0 and top row sub-mesh 1 (the middle row of
// vertices is shared), with every optional channel filled with values unique to its element.
MeshvaneMesh MakeRichMesh() {
  MeshvaneMesh mesh = MakeGrid(2);
  const uint32_t wedgeCount = mesh.GetWedgeCount();
  // Channels must be sized before the loop writes to them; texture channel 0 already has its size
  // from the grid. Colour channel 1 and texture channels 1 and 2 stay empty, so the filled
  // channels have gaps between them.
  mesh.WedgeTexCoords[3].resize(wedgeCount);
  mesh.WedgeColors[0].resize(wedgeCount);
  mesh.WedgeColors[2].resize(wedgeCount);
  for (uint32_t w = 0; w < wedgeCount; ++w) {
    const float f = float(w);
    mesh.WedgeNormals[w] = Vec3(0.0f, 0.01f * f, 1.0f);
    mesh.WedgeTangents[w] = Vec3(1.0f, 0.02f * f, 0.0f);
    mesh.WedgeBinormals[w] = Vec3(0.03f * f, 1.0f, 0.0f);
    mesh.WedgeTexCoords[0][w] = Vec2(f, -f);
    mesh.WedgeTexCoords[3][w] = Vec2(2 * f, 3 * f);
    mesh.WedgeColors[0][w] = Color(f, 0, 0, 1);
    mesh.WedgeColors[2][w] = Color(0, f, 0, 0.5f);
  }
  mesh.SetWedgeTexCoordsName(3, "detail");
  mesh.SetWedgeColorsName(2, "paint");
  const uint32_t faceCount = mesh.GetFaceCount();
  mesh.FaceSubMeshIndices.resize(faceCount);
  for (uint32_t f = 0; f < faceCount; ++f) {
    mesh.FaceMaterialIndices[f] = int32_t(10 + f);
    mesh.FaceSmoothingGroups[f] = 1u << f;
    mesh.FaceSubMeshIndices[f] = f < 4 ? 0 : 1;
  }
  const uint32_t vertexCount = mesh.GetVertexCount();
  mesh.VertexOptimizerWeights.resize(vertexCount);
  mesh.SkinnedVertexData.Resize(vertexCount, 2);
  for (uint32_t v = 0; v < vertexCount; ++v) {
    mesh.VertexOptimizerWeights[v] = 0.1f * float(v);
    // The grid has 9 vertices, so the joints are 0 to 8 and 50 to 58. The two ranges never
    // overlap, and a swapped or shifted skin row shows up as a wrong joint index.
    mesh.SkinnedVertexData.AssignVertexWeights(v, {{int32_t(v), 0.5f}, {int32_t(50 + v), 0.5f}});
  }
  return mesh;
}

// Everything one corner carries, whatever the vertex numbering.
struct Corner {
  Vec3 position, normal, tangent, binormal;
  Vec2 texCoords[MESHVANE_MAX_MESH_TEXCOORDS];
  Color colors[MESHVANE_MAX_MESH_COLORS];
  // Presence is stored apart from the values; otherwise an empty channel would compare equal to
  // one filled with zeros.
  bool hasTexCoords[MESHVANE_MAX_MESH_TEXCOORDS];
  bool hasColors[MESHVANE_MAX_MESH_COLORS];
  float weight;
  std::vector<std::pair<int32_t, float>> skin;
  int32_t material;
  uint32_t smoothing;
};

// Gathers data stored at three levels: per wedge directly, per vertex through WedgeIndices, and
// per face through wedge / 3, so wedge 7 reads face 2. Normals, tangents, binormals, materials and
// smoothing groups are indexed without a check and must be filled; the other channels may be
// empty.
Corner ReadCorner(const MeshvaneMesh& mesh, uint32_t wedge) {
  Corner c{};
  const uint32_t vertex = mesh.WedgeIndices[wedge];
  c.position = mesh.VertexPositions[vertex];
  c.normal = mesh.WedgeNormals[wedge];
  c.tangent = mesh.WedgeTangents[wedge];
  c.binormal = mesh.WedgeBinormals[wedge];
  for (uint32_t k = 0; k < MESHVANE_MAX_MESH_TEXCOORDS; ++k) {
    c.hasTexCoords[k] = !mesh.WedgeTexCoords[k].empty();
    c.texCoords[k] = c.hasTexCoords[k] ? mesh.WedgeTexCoords[k][wedge] : Vec2(0, 0);
  }
  for (uint32_t k = 0; k < MESHVANE_MAX_MESH_COLORS; ++k) {
    c.hasColors[k] = !mesh.WedgeColors[k].empty();
    c.colors[k] = c.hasColors[k] ? mesh.WedgeColors[k][wedge] : Color(0, 0, 0, 0);
  }
  // The rich mesh has no negative weights, so -1 keeps a missing weight channel distinct from a
  // weight of 0.
  c.weight = mesh.VertexOptimizerWeights.empty() ? -1.0f : mesh.VertexOptimizerWeights[vertex];
  if (mesh.SkinnedVertexData.IsInitialized()) {
    const MeshvaneJointWeight* row = mesh.SkinnedVertexData.GetVertexWeights(vertex);
    // Every slot of the row is read, used or not, so two corners match only if their rows have the
    // same length and slot order.
    for (uint32_t i = 0; i < mesh.SkinnedVertexData.GetInfluencesPerVertex(); ++i) {
      c.skin.emplace_back(row[i].JointIndex, row[i].Weight);
    }
  }
  c.material = mesh.FaceMaterialIndices[wedge / 3];
  c.smoothing = mesh.FaceSmoothingGroups[wedge / 3];
  return c;
}

// Floats are compared exactly, because these operations should copy attributes and not recompute
// them. Vertex indices are left out on purpose of the comparison: only what they lead to counts.
void ExpectSameCorner(const MeshvaneMesh& a, uint32_t wedgeA, const MeshvaneMesh& b, uint32_t wedgeB) {
  const Corner x = ReadCorner(a, wedgeA), y = ReadCorner(b, wedgeB);
  SCOPED_TRACE("wedges " + std::to_string(wedgeA) + " and " + std::to_string(wedgeB));
  EXPECT_EQ(x.position, y.position);
  EXPECT_EQ(x.normal, y.normal);
  EXPECT_EQ(x.tangent, y.tangent);
  EXPECT_EQ(x.binormal, y.binormal);
  for (uint32_t k = 0; k < MESHVANE_MAX_MESH_TEXCOORDS; ++k) {
    EXPECT_EQ(x.hasTexCoords[k], y.hasTexCoords[k]) << "texcoords " << k;
    EXPECT_EQ(x.texCoords[k], y.texCoords[k]) << "texcoords " << k;
  }
  for (uint32_t k = 0; k < MESHVANE_MAX_MESH_COLORS; ++k) {
    EXPECT_EQ(x.hasColors[k], y.hasColors[k]) << "colors " << k;
    EXPECT_EQ(x.colors[k], y.colors[k]) << "colors " << k;
  }
  EXPECT_EQ(x.weight, y.weight);
  EXPECT_EQ(x.skin, y.skin);
  EXPECT_EQ(x.material, y.material);
  EXPECT_EQ(x.smoothing, y.smoothing);
}

// Face f of `part` equals face faces[f] of `whole`, corner by corner.
void ExpectFacesOf(const MeshvaneMesh& part, const MeshvaneMesh& whole, const std::vector<uint32_t>& faces) {
  // A failed ASSERT leaves only this helper, and the calling test carries on. It is needed before
  // the loop, which would otherwise read past the end of a part with too few faces.
  ASSERT_EQ(part.GetFaceCount(), faces.size());
  EXPECT_TRUE(part.IsValid());
  for (uint32_t f = 0; f < faces.size(); ++f) {
    for (uint32_t k = 0; k < 3; ++k) ExpectSameCorner(part, 3 * f + k, whole, 3 * faces[f] + k);
  }
}

}  // namespace

TEST(CombineExtractTest, ExtractedSubMeshesAppendBackToTheWholeMesh) {
  const MeshvaneMesh mesh = MakeRichMesh();
  MeshvaneMesh bottom, top, combined;
  ASSERT_TRUE(mesh.ExtractSubMesh(0, &bottom));
  ASSERT_TRUE(mesh.ExtractSubMesh(1, &top));
  ExpectFacesOf(bottom, mesh, {0, 1, 2, 3});
  ExpectFacesOf(top, mesh, {4, 5, 6, 7});
  // Four faces in the bottom row touch two rows of three vertices; the unused top row must not be
  // carried along.
  EXPECT_EQ(bottom.GetVertexCount(), 6u);
  EXPECT_TRUE(bottom.FaceSubMeshIndices.empty());
  EXPECT_STREQ(bottom.GetWedgeTexCoordsName(3), "detail");
  EXPECT_STREQ(bottom.GetWedgeColorsName(2), "paint");

  ASSERT_TRUE(combined.AppendMesh(&bottom));
  ASSERT_TRUE(combined.AppendMesh(&top));
  ExpectFacesOf(combined, mesh, {0, 1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(combined.FaceSubMeshIndices, mesh.FaceSubMeshIndices);
  // The middle row exists in both parts, and appending does not weld it: 6 + 6 gives 12 vertices,
  // not the original 9.
  EXPECT_EQ(combined.GetVertexCount(), 12u);
  EXPECT_STREQ(combined.GetWedgeTexCoordsName(3), "detail");
  EXPECT_STREQ(combined.GetWedgeColorsName(2), "paint");
}

TEST(CombineExtractTest, RemoveSubMeshLeavesTheOtherSubMeshWithItsVertexData) {
  const MeshvaneMesh mesh = MakeRichMesh();
  MeshvaneMesh remaining = mesh;
  EXPECT_FALSE(remaining.RemoveSubMesh(5));
  ASSERT_TRUE(remaining.RemoveSubMesh(1));
  ExpectFacesOf(remaining, mesh, {0, 1, 2, 3});
  EXPECT_EQ(remaining.GetVertexCount(), 6u);
  // Unlike ExtractSubMesh, which leaves the index array empty, removal keeps one entry for each
  // remaining face.
  EXPECT_EQ(remaining.FaceSubMeshIndices, (std::vector<uint32_t>{0, 0, 0, 0}));
}

TEST(CombineExtractTest, ExtractFacesRenumbersSubMeshesInOrderOfAppearance) {
  MeshvaneMesh mesh = MakeRichMesh();
  mesh.FaceSubMeshIndices = {0, 7, 0, 0, 0, 3, 7, 0};
  IndexSet faces;
  // Inserted out of order, yet the extracted faces are expected in ascending order: 1, 5, 6. Their
  // sub-meshes 7, 3, 7 then become 0, 1, 0, since 7 is met first.
  for (uint32_t f : {6u, 1u, 5u}) faces.Insert(f);
  MeshvaneMesh part;
  ASSERT_TRUE(mesh.ExtractFaces(&part, faces));
  ExpectFacesOf(part, mesh, {1, 5, 6});
  EXPECT_EQ(part.FaceSubMeshIndices, (std::vector<uint32_t>{0, 1, 0}));
  // Vertices come in order of first use.
  EXPECT_EQ(part.VertexPositions[0], mesh.VertexPositions[mesh.WedgeIndices[3]]);

  IndexSet beyond;
  // The mesh has faces 0 to 7, so 8 is the first index out of range.
  beyond.Insert(8);
  EXPECT_FALSE(mesh.ExtractFaces(&part, beyond));
  EXPECT_FALSE(mesh.ExtractFaces(nullptr, faces));
}

TEST(CombineExtractTest, ExtractSubMeshWithoutSubMeshIndicesCopiesTheWholeMeshForIndexZero) {
  MeshvaneMesh mesh = MakeRichMesh();
  // Without indices the whole mesh counts as sub-mesh 0, so index 1 fails and index 0 yields all
  // faces.
  mesh.FaceSubMeshIndices.clear();
  MeshvaneMesh target;
  EXPECT_FALSE(mesh.ExtractSubMesh(1, &target));
  ASSERT_TRUE(mesh.ExtractSubMesh(0, &target));
  ExpectFacesOf(target, mesh, {0, 1, 2, 3, 4, 5, 6, 7});
  EXPECT_FALSE(mesh.ExtractSubMesh(0, nullptr));
}

TEST(CombineExtractTest, ExtractIntoTheSourceItselfReadsTheSourceFirst) {
  const MeshvaneMesh mesh = MakeRichMesh();
  MeshvaneMesh self = mesh;
  // Source and target are one object, and faces 4 to 7 must end up as 0 to 3. The separate copy
  // `mesh` supplies the expected values, as `self` no longer holds them.
  ASSERT_TRUE(self.ExtractSubMesh(1, &self));
  ExpectFacesOf(self, mesh, {4, 5, 6, 7});
  MeshvaneMesh selfFaces = mesh;
  IndexSet faces;
  faces.Insert(2);
  ASSERT_TRUE(selfFaces.ExtractFaces(&selfFaces, faces));
  ExpectFacesOf(selfFaces, mesh, {2});
}

TEST(CombineExtractTest, AppendToEmptyMeshCopiesTheSourceWithSubMeshIndices) {
  MeshvaneMesh source = MakeRichMesh();
  source.FaceSubMeshIndices.clear();
  // Names travel for every colour channel the target lacks, also for channels without data.
  source.SetWedgeColorsName(0, "base");
  source.SetWedgeColorsName(1, "unused");
  MeshvaneMesh target;
  ASSERT_TRUE(target.AppendMesh(&source));
  ExpectFacesOf(target, source, {0, 1, 2, 3, 4, 5, 6, 7});
  // The source has no indices, but the target receives an explicit 0 for each of its eight faces.
  EXPECT_EQ(target.FaceSubMeshIndices, std::vector<uint32_t>(8, 0));
  // A source name that is empty arrives as the channel's default name.
  const char* expected[MESHVANE_MAX_MESH_COLORS] = {"base", "unused", "paint", "color_3"};
  for (uint32_t c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) EXPECT_STREQ(target.GetWedgeColorsName(c), expected[c]) << c;
}

TEST(CombineExtractTest, AppendNumbersTheSourceSubMeshesAfterTheTargets) {
  // The source's indices are shifted by the target's highest index plus one, with missing indices
  // counting as 0. In the last case the target holds only index 2, so the source gets 3; counting
  // distinct sub-meshes would give 1.
  const struct {
    std::vector<uint32_t> targetSubMeshes;
    std::vector<uint32_t> sourceSubMeshes;
    std::vector<uint32_t> expected;
  } cases[] = {
      {{0, 1, 2}, {0, 1}, {0, 1, 2, 3, 4}},
      {{}, {0, 1}, {0, 0, 0, 1, 2}},
      {{2, 2, 2}, {}, {2, 2, 2, 3, 3}},
  };
  for (const auto& c : cases) {
    MeshvaneMesh target = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0, 1, 2, 0, 1, 2});
    MeshvaneMesh source = MakeMesh({{5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, {0, 1, 2, 0, 1, 2});
    target.FaceSubMeshIndices = c.targetSubMeshes;
    source.FaceSubMeshIndices = c.sourceSubMeshes;
    ASSERT_TRUE(target.AppendMesh(&source));
    EXPECT_EQ(target.FaceSubMeshIndices, c.expected);
    // Wedge 8 is the target's last and keeps its vertex; wedge 9 is the source's first, and its
    // vertex 0 moves up by the target's 3 vertices.
    EXPECT_EQ(target.WedgeIndices[8], 2u);
    EXPECT_EQ(target.WedgeIndices[9], 3u);
  }
}

TEST(CombineExtractTest, AppendFillsChannelsAndSkinRowsThatOnlyOneSideHas) {
  MeshvaneMesh target = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  target.VertexOptimizerWeights = {0.5f, 0.5f, 0.5f};
  MeshvaneMesh source = MakeMesh({{5, 0, 0}, {6, 0, 0}, {5, 1, 0}, {6, 1, 0}}, {0, 1, 2, 1, 3, 2});
  source.WedgeColors[0].assign(6, Color(0.25f, 0.5f, 0.75f, 0.0f));
  source.WedgeTexCoords[1].assign(6, Vec2(3, 4));
  source.SkinnedVertexData.Resize(4, 4);
  source.SkinnedVertexData.AssignVertexWeights(3, {{7, 1.0f}});

  ASSERT_TRUE(target.AppendMesh(&source));
  ASSERT_TRUE(target.IsValid());
  // Missing colours are filled with opaque black, while missing texture coordinates and optimizer
  // weights become zero.
  EXPECT_EQ(target.WedgeColors[0][0], Color(0, 0, 0, 1));
  EXPECT_EQ(target.WedgeColors[0][3], Color(0.25f, 0.5f, 0.75f, 0.0f));
  EXPECT_EQ(target.WedgeTexCoords[1][2], Vec2(0, 0));
  EXPECT_EQ(target.WedgeTexCoords[1][8], Vec2(3, 4));
  EXPECT_EQ(target.VertexOptimizerWeights, (std::vector<float>{0.5f, 0.5f, 0.5f, 0, 0, 0, 0}));
  ASSERT_EQ(target.SkinnedVertexData.GetVertexCount(), 7u);
  ASSERT_EQ(target.SkinnedVertexData.GetInfluencesPerVertex(), 4u);
  for (uint32_t v = 0; v < 3; ++v) {
    for (uint32_t i = 0; i < 4; ++i) {
      // Target vertices had no skin data, so their rows are filled with unused slots: joint -1,
      // weight 0.
      EXPECT_EQ(target.SkinnedVertexData.GetVertexWeights(v)[i].JointIndex, -1);
      EXPECT_EQ(target.SkinnedVertexData.GetVertexWeights(v)[i].Weight, 0.0f);
    }
  }
  // Source vertex 3 lands at 3 + 3 = 6.
  EXPECT_EQ(target.SkinnedVertexData.GetVertexWeights(6)[0].JointIndex, 7);
}

TEST(CombineExtractTest, AppendRefusesAMismatchAndLeavesBothMeshesAlone) {
  MeshvaneMesh target = meshtest::MakeQuad();
  MeshvaneMesh source = meshtest::MakeQuad();
  source.SetFrontFaceWindingOrder(0);
  const MeshvaneMesh before = target;
  EXPECT_FALSE(target.AppendMesh(&source));
  EXPECT_FALSE(target.AppendMesh(nullptr));
  MeshvaneMesh empty;
  // An empty source is refused, although an empty target is accepted.
  EXPECT_FALSE(target.AppendMesh(&empty));
  EXPECT_EQ(target.WedgeIndices, before.WedgeIndices);
  EXPECT_EQ(target.VertexPositions, before.VertexPositions);
  // A successful append writes sub-mesh indices, so an array that is still empty shows that no
  // refused call got that far.
  EXPECT_TRUE(target.FaceSubMeshIndices.empty());
}

TEST(CombineExtractTest, AppendingAMeshToItselfDoublesIt) {
  MeshvaneMesh mesh = MakeRichMesh();
  const MeshvaneMesh original = mesh;
  // The mesh grows while it is also the source, so both halves are checked against the copy made
  // beforehand.
  ASSERT_TRUE(mesh.AppendMesh(&mesh));
  ASSERT_EQ(mesh.GetFaceCount(), 16u);
  for (uint32_t f = 0; f < 8; ++f) {
    for (uint32_t k = 0; k < 3; ++k) {
      ExpectSameCorner(mesh, 3 * f + k, original, 3 * f + k);
      ExpectSameCorner(mesh, 3 * (8 + f) + k, original, 3 * f + k);
    }
  }
  // Face 8 is the copy of face 0. Its sub-mesh 0 is shifted past the highest existing index, 1,
  // and becomes 2.
  EXPECT_EQ(mesh.FaceSubMeshIndices[8], 2u);
}

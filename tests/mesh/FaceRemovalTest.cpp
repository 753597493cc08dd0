#include <gtest/gtest.h>

#include "MessageLogCapture.h"
#include "TestMeshes.h"
#include "core/MessageLog.h"

using namespace Meshvane;
using namespace meshtest;

namespace {

// `faceCount` separate triangles; face f carries f in everything that moves with it: material,
// smoothing group, sub-mesh index, and per wedge 3f + k in the vertex index, the normal's x, the
// texture coordinate's u (channels 0 and 3) and the red of colour channel 1.
MeshvaneMesh MakeLabelledFaces(uint32_t faceCount) {
  std::vector<MeshvaneVector3<float>> positions;
  std::vector<uint32_t> wedges;
  for (uint32_t w = 0; w < faceCount * 3; ++w) {
    positions.emplace_back(float(w), float(w % 3), 0.0f);
    wedges.push_back(w);
  }
  MeshvaneMesh mesh = MakeMesh(positions, wedges);
  for (uint32_t w = 0; w < faceCount * 3; ++w) {
    mesh.WedgeNormals[w].x = float(w);
    mesh.WedgeTexCoords[0][w].x = float(w);
  }
  mesh.WedgeTexCoords[3] = mesh.WedgeTexCoords[0];
  mesh.WedgeColors[1].resize(faceCount * 3);
  for (uint32_t w = 0; w < faceCount * 3; ++w) mesh.WedgeColors[1][w] = MeshvaneColorRGBA<float>(float(w), 0, 0, 1);
  mesh.FaceSubMeshIndices.resize(faceCount);
  for (uint32_t f = 0; f < faceCount; ++f) {
    mesh.FaceMaterialIndices[f] = int32_t(f);
    mesh.FaceSmoothingGroups[f] = f;
    mesh.FaceSubMeshIndices[f] = f;
  }
  return mesh;
}

// The original face number of each slot, checked to agree across every array.
std::vector<uint32_t> FaceOrigins(const MeshvaneMesh& mesh) {
  std::vector<uint32_t> origins;
  const uint32_t faceCount = mesh.GetFaceCount();
  EXPECT_EQ(mesh.WedgeIndices.size(), faceCount * 3u);
  EXPECT_EQ(mesh.WedgeNormals.size(), faceCount * 3u);
  EXPECT_EQ(mesh.WedgeTangents.size(), faceCount * 3u);
  EXPECT_EQ(mesh.WedgeTexCoords[3].size(), faceCount * 3u);
  EXPECT_EQ(mesh.WedgeColors[1].size(), faceCount * 3u);
  EXPECT_TRUE(mesh.WedgeColors[0].empty());
  EXPECT_EQ(mesh.FaceSubMeshIndices.size(), faceCount);
  for (uint32_t f = 0; f < faceCount; ++f) {
    const uint32_t origin = mesh.FaceSmoothingGroups[f];
    origins.push_back(origin);
    EXPECT_EQ(mesh.FaceMaterialIndices[f], int32_t(origin));
    EXPECT_EQ(mesh.FaceSubMeshIndices[f], origin);
    for (uint32_t k = 0; k < 3; ++k) {
      const float w = float(3 * origin + k);
      EXPECT_EQ(mesh.WedgeIndices[3 * f + k], 3 * origin + k);
      EXPECT_EQ(mesh.WedgeNormals[3 * f + k].x, w);
      EXPECT_EQ(mesh.WedgeTexCoords[0][3 * f + k].x, w);
      EXPECT_EQ(mesh.WedgeTexCoords[3][3 * f + k].x, w);
      EXPECT_EQ(mesh.WedgeColors[1][3 * f + k].r, w);
    }
  }
  return origins;
}

TEST(FaceRemovalTest, RemovedSlotsTakeTheLastFace) {
  MeshvaneMesh mesh = MakeLabelledFaces(3);
  mesh.RemoveFace(2);  // the last face: only a shrink
  EXPECT_EQ(FaceOrigins(mesh), (std::vector<uint32_t>{0, 1}));

  mesh = MakeLabelledFaces(3);
  mesh.RemoveFace(0);
  EXPECT_EQ(FaceOrigins(mesh), (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(mesh.VertexPositions.size(), 9u);  // vertices stay

  struct Case {
    std::vector<uint32_t> removed;
    std::vector<uint32_t> survivors;
  };
  const Case cases[] = {
      {{1, 3}, {0, 4, 2}},
      {{3, 1}, {0, 4, 2}},  // the order given plays no part
      {{2, 2, 2}, {0, 1, 4, 3}},  // duplicates collapse
      {{4, 0}, {3, 1, 2}},
      {{0, 1, 2, 3, 4}, {}},
      {{}, {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    mesh = MakeLabelledFaces(5);
    mesh.RemoveFaces(c.removed.data(), uint32_t(c.removed.size()));
    EXPECT_EQ(FaceOrigins(mesh), c.survivors) << "removing " << c.removed.size() << " faces";
  }
}

TEST(FaceRemovalTest, SmallAndLargeSetsTakeLastFacesAlike) {
  // A few faces of many are removed through their sorted indices, a large share through one flag
  // per face: both give what removing one face at a time from the highest index down gives.
  for (const uint32_t step : {97u, 3u}) {
    MeshvaneMesh mesh = MakeLabelledFaces(400), expected = mesh;
    IndexSet faces;
    for (uint32_t f = 5; f < 400; f += step) faces.Insert(f);
    for (uint32_t f = 400; f-- > 0;)
      if (faces.Contains(f)) expected.RemoveFace(f);
    mesh.RemoveFaceSet(faces);
    EXPECT_EQ(FaceOrigins(mesh), FaceOrigins(expected)) << "every " << step << "th face";
  }
}

TEST(FaceRemovalTest, BadIndicesAndInvalidMeshesAreFatal) {
  MeshvaneMesh mesh = MakeLabelledFaces(3);
  EXPECT_EQ(FatalErrorText([&] { mesh.RemoveFace(3); }), "faceIndex < faceCount");
  const uint32_t beyond[] = {1, 5};
  EXPECT_EQ(FatalErrorText([&] { mesh.RemoveFaces(beyond, 2); }), "faceIndex < faceCount");

  MeshvaneMesh invalid = MakeLabelledFaces(3);
  invalid.WedgeNormals.pop_back();
  ClearLogLines();
  IndexSet none;
  EXPECT_EQ(FatalErrorText([&] { invalid.RemoveFaceSet(none); }), "IsValidWithFlags(IsValidFlags::CheckAllButNaN)");
  EXPECT_NE(JoinLogLines().find("Mesh with invalid WedgeNormals size"), std::string::npos);

  // A single removal does not validate: arrays a valid mesh would have but this one lacks are
  // skipped, never indexed out of bounds.
  MeshvaneMesh sparse = MakeIndexMesh(6, {0, 1, 2, 3, 4, 5});
  sparse.WedgeNormals.clear();
  sparse.FaceSmoothingGroups.clear();
  sparse.RemoveFace(0);
  EXPECT_EQ(sparse.WedgeIndices, (std::vector<uint32_t>{3, 4, 5}));
  EXPECT_TRUE(sparse.WedgeNormals.empty());
  EXPECT_EQ(sparse.FaceMaterialIndices.size(), 1u);
}

TEST(FaceRemovalTest, DegenerateFacesBySharedIndexOrCoincidentCorners) {
  struct Case {
    const char* name;
    std::vector<MeshvaneVector3<float>> positions;
    std::vector<uint32_t> wedges;
    float tolerance;
    bool degenerate;
  };
  const std::vector<MeshvaneVector3<float>> spread = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}, {9, 9, 9}, {7, 0, 0}};
  const Case cases[] = {
      {"repeated vertex", spread, {5, 1, 5}, 0.0f, true},
      {"repeated vertex, negative tolerance", spread, {5, 1, 5}, -1.0f, true},
      {"distinct corners", spread, {0, 1, 2}, 0.0f, false},
      {"two corners at one position", {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}, {0, 1, 2}, 0.0f, true},
      {"0.001 apart at 0.001", {{0, 0, 0}, {0.001f, 0, 0}, {0, 1, 0}}, {0, 1, 2}, 0.001f, true},
      {"0.001 apart at 0.0005", {{0, 0, 0}, {0.001f, 0, 0}, {0, 1, 0}}, {0, 1, 2}, 0.0005f, false},
      {"close on one axis only", {{0, 0, 0}, {0.0001f, 2, 0}, {0, 1, 3}}, {0, 1, 2}, 0.001f, false},
  };
  for (const Case& c : cases) {
    MeshvaneMesh mesh = MakeMesh(c.positions, c.wedges);
    IndexSet faces;
    faces.Insert(42);  // the set is added to, not cleared
    EXPECT_TRUE(mesh.FindDegenerateFaces(faces, c.tolerance)) << c.name;
    EXPECT_EQ(faces.Contains(0), c.degenerate) << c.name;
    EXPECT_TRUE(faces.Contains(42)) << c.name;
  }
}

TEST(FaceRemovalTest, RemoveDegenerateFacesRemovesWhatTheSearchFinds) {
  // Faces 1 and 3 are degenerate; the survivors are 0, 2 and 4, with 4 moved into slot 1.
  MeshvaneMesh mesh = MakeLabelledFaces(5);
  mesh.VertexPositions[4] = mesh.VertexPositions[3];
  mesh.WedgeIndices[11] = mesh.WedgeIndices[10];
  EXPECT_EQ(mesh.RemoveDegenerateFaces(0.0f), 2u);
  EXPECT_EQ(mesh.FaceSmoothingGroups, (std::vector<uint32_t>{0, 4, 2}));

  // Nothing degenerate: 0, and the full validity check does not run, so a mesh with a short
  // normal array neither fails nor logs.
  MeshvaneMesh clean = MakeLabelledFaces(2);
  clean.WedgeNormals.pop_back();
  ClearLogLines();
  EXPECT_EQ(clean.RemoveDegenerateFaces(0.0f), 0u);
  EXPECT_EQ(JoinLogLines(), "");
  EXPECT_EQ(clean.GetFaceCount(), 2u);

  // Bad indices: 0, nothing changed.
  MeshvaneMesh bad = MakeIndexMesh(3, {0, 0, 7});
  EXPECT_EQ(bad.RemoveDegenerateFaces(0.0f), 0u);
  EXPECT_EQ(bad.GetFaceCount(), 1u);
  IndexSet faces;
  EXPECT_FALSE(bad.FindDegenerateFaces(faces, 0.0f));
  EXPECT_TRUE(faces.Empty());
}

}  // namespace

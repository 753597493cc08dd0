/*
 * Converts a small grid mesh into a vertex buffer and checks the counts, index mappings and skin
 * rows that come out, then builds from spoiled copies to see them refused. The mesh hands out the
 * buffer and takes it back, so the fixture holds both and pairs the two calls around each test.
 * Results are read through getters that return a pointer and write a count; wedge entries index
 * the buffer's own vertices, not the mesh's.
 */
#include <gtest/gtest.h>

#include <string>

#include "MessageLogCapture.h"
#include "TestMeshes.h"
#include "core/MessageLog.h"
#include "meshops/MeshVertexBuffer.h"

using namespace Meshvane;
using namespace meshtest;
using Vec3f = MeshvaneVector3<float>;

namespace {

// Expected in the wedge map for corners of a degenerate face, which have no vertex in the buffer.
constexpr uint32_t kInvalid = 0xffffffffu;

class MeshVertexBufferTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    mesh = MakeGrid(1);
    buffer = mesh.AllocVertexBuffer();
    buffer->SetWorkerCount(2);
  }
  void TearDown() override {
    // The buffer goes back to the mesh that allocated it, while that mesh is still alive as a
    // member.
    mesh.DeallocVertexBuffer(buffer);
    LogTest::TearDown();
  }

  MeshvaneMesh mesh;
  MeshVertexBuffer* buffer = nullptr;
};

TEST_F(MeshVertexBufferTest, StartsEmptyAndAcceptsNullCounts) {
  // Starts nonzero so that a getter which leaves the count unwritten fails the check.
  uint64_t count = 99;
  buffer->GetVertices(&count);
  EXPECT_EQ(count, 0u);
  buffer->GetIndices(&count);
  EXPECT_EQ(count, 0u);
  buffer->GetWedgeVertexIndices(&count);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(buffer->GetSkinnedVertexData()->IsInitialized());
  ASSERT_TRUE(buffer->Build(VertexBufferSettings()));
  EXPECT_NE(buffer->GetVertices(nullptr), nullptr);
  EXPECT_NE(buffer->GetIndices(nullptr), nullptr);
  EXPECT_NE(buffer->GetWedgeVertexIndices(nullptr), nullptr);
  const MeshVertexBuffer& constBuffer = *buffer;
  EXPECT_EQ(constBuffer.GetVertices(&count), buffer->GetVertices(nullptr));
  EXPECT_EQ(count, 4u);
}

TEST_F(MeshVertexBufferTest, BuildConvertsTheMeshAsItIsNow) {
  ASSERT_TRUE(buffer->Build(VertexBufferSettings()));
  uint64_t vertexCount = 0, indexCount = 0, wedgeCount = 0;
  const UniqueVertex* vertices = buffer->GetVertices(&vertexCount);
  const uint32_t* indices = buffer->GetIndices(&indexCount);
  const uint32_t* wedges = buffer->GetWedgeVertexIndices(&wedgeCount);
  EXPECT_EQ(vertexCount, 4u);
  EXPECT_EQ(indexCount, 6u);
  ASSERT_EQ(wedgeCount, 6u);
  // Build may number vertices differently from the mesh, so positions are compared instead of
  // indices.
  for (uint32_t w = 0; w < 6; ++w) EXPECT_EQ(vertices[wedges[w]].Position, mesh.VertexPositions[mesh.WedgeIndices[w]]);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_LT(indices[i], vertexCount);

  // A degenerate face added afterwards shows up only with the next build.
  std::vector<uint32_t> triangles = mesh.WedgeIndices;
  // Vertex 0 appears twice, so the face has no area; its corners become wedges 6 to 8.
  triangles.insert(triangles.end(), {0, 0, 1});
  const std::vector<Vec3f> positions = mesh.VertexPositions;
  mesh = MakeMesh(positions, triangles);
  EXPECT_EQ(wedgeCount, 6u);
  ASSERT_TRUE(buffer->Build(VertexBufferSettings()));
  // Fetched again because the pointer and count from before belong to the earlier build.
  wedges = buffer->GetWedgeVertexIndices(&wedgeCount);
  ASSERT_EQ(wedgeCount, 9u);
  for (uint32_t w = 6; w < 9; ++w) EXPECT_EQ(wedges[w], kInvalid);
  buffer->GetIndices(&indexCount);
  EXPECT_EQ(indexCount, 6u);
}

TEST_F(MeshVertexBufferTest, SkinWeightsAreReindexed) {
  mesh.SkinnedVertexData.Resize(mesh.GetVertexCount(), 1);
  for (uint32_t v = 0; v < mesh.GetVertexCount(); ++v) {
    // The joint index equals the vertex number, so a row tells which mesh vertex it came from: a
    // wedge on mesh vertex 3 must lead to joint 3 whatever its new index.
    const MeshvaneJointWeight row{int32_t(v), 1.0f};
    mesh.SkinnedVertexData.SetVertexWeights(&row, v);
  }
  ASSERT_TRUE(buffer->Build(VertexBufferSettings()));
  const IMeshvaneSkinnedVertexData* skin = buffer->GetSkinnedVertexData();
  ASSERT_TRUE(skin->IsInitialized());
  uint64_t count = 0;
  const uint32_t* wedges = buffer->GetWedgeVertexIndices(&count);
  for (uint32_t w = 0; w < count; ++w)
    EXPECT_EQ(skin->GetVertexWeights(wedges[w])->JointIndex, int32_t(mesh.WedgeIndices[w]));
}

TEST_F(MeshVertexBufferTest, BadInputIsRefusedWithAnErrorLineAndKeepsThePreviousResult) {
  ASSERT_TRUE(buffer->Build(VertexBufferSettings()));
  struct BadCase {
    const char* name;
    void (*spoil)(MeshvaneMesh& mesh, VertexBufferSettings& settings);
  };
  const BadCase cases[] = {
      {"wedge index out of range", [](MeshvaneMesh& m, VertexBufferSettings&) { m.WedgeIndices[4] = 17; }},
      {"normals missing", [](MeshvaneMesh& m, VertexBufferSettings&) { m.WedgeNormals.pop_back(); }},
      {"material indices missing", [](MeshvaneMesh& m, VertexBufferSettings&) { m.FaceMaterialIndices.clear(); }},
      {"skin weights for fewer vertices",
       [](MeshvaneMesh& m, VertexBufferSettings&) { m.SkinnedVertexData.Resize(m.GetVertexCount() - 1, 2); }},
      {"texture channels past the last",
       [](MeshvaneMesh&, VertexBufferSettings& s) {
         // Asks for channels 6, 7 and 8, one more than the mesh has.
         s.FirstTexCoordChannel = 6;
         s.TexCoordChannelCount = 3;
       }},
      {"texture channel count that wraps",
       [](MeshvaneMesh&, VertexBufferSettings& s) {
         // In 32 bits 1 + 0xffffffff is 0, so a plain check of first plus count against the limit
         // would let this through.
         s.FirstTexCoordChannel = 1;
         s.TexCoordChannelCount = 0xffffffffu;
       }},
      {"colour channels past the last",
       [](MeshvaneMesh&, VertexBufferSettings& s) {
         s.FirstColorChannel = 4;
         s.ColorChannelCount = 1;
       }},
      {"orientation channel past the last",
       [](MeshvaneMesh&, VertexBufferSettings& s) {
         // With a count of 0 the range is empty, yet the orientation comparison still needs
         // channel 8 to exist.
         s.CompareTexCoordOrientation = true;
         s.FirstTexCoordChannel = 8;
         s.TexCoordChannelCount = 0;
       }},
  };
  for (const BadCase& c : cases) {
    MeshvaneMesh spoiled = mesh;
    // Each case works on its own copy and buffer, so one spoiled input cannot affect the next or
    // the fixture's mesh.
    MeshVertexBuffer* other = spoiled.AllocVertexBuffer();
    VertexBufferSettings settings;
    c.spoil(spoiled, settings);
    ClearLogLines();
    EXPECT_FALSE(other->Build(settings)) << c.name;
    EXPECT_NE(JoinLogLines().find("ERROR: "), std::string::npos) << c.name;
    spoiled.DeallocVertexBuffer(other);
  }
  // A refused build leaves the earlier result in place.
  VertexBufferSettings bad;
  bad.FirstColorChannel = 9;
  EXPECT_FALSE(buffer->Build(bad));
  uint64_t count = 0;
  buffer->GetIndices(&count);
  EXPECT_EQ(count, 6u);
}

}  // namespace

// Meshes, skin weights and skeletons as a host sees them: header only, library loaded with dlopen.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "HostLibrary.h"

using namespace Meshvane;
using hosttest::HostTest;

namespace {

// Two triangles over four vertices, every array filled through the accessors.
void FillThroughAccessors(IMeshvaneMesh* mesh) {
  // Each array is sized before it is written, and the sizes have to agree for IsValid: 4 vertices,
  // 6 wedges for 2 faces of 3 corners, and one entry per wedge or face in the rest. Color channel
  // 1 is filled and channel 0 is left alone, which the read-back test relies on.
  mesh->ResizeVertexPositions(4);
  mesh->ResizeWedgeIndices(6);
  mesh->ResizeWedgeNormals(6);
  mesh->ResizeWedgeTangents(6);
  mesh->ResizeWedgeBinormals(6);
  mesh->ResizeWedgeTexCoords(0, 6);
  mesh->ResizeWedgeColors(1, 6);
  mesh->ResizeFaceMaterialIndices(2);
  mesh->ResizeFaceSmoothingGroups(2);
  mesh->ResizeFaceSubMeshIndices(2);
  mesh->ResizeVertexOptimizerWeights(4);
  // The triangles share the edge between vertices 1 and 2 and both wind counterclockwise seen from
  // +z, which fits the normal (0, 0, 1) below. Vertex 3 is reached by wedge 5 alone.
  const uint32_t wedges[6] = {0, 1, 2, 2, 1, 3};
  for (int v = 0; v < 4; ++v) {
    // The divisions are done on integers before the conversion, so the vertices are the corners of
    // the unit square: v = 2 gives (0, 1, 0) and v = 3 gives (1, 1, 0).
    mesh->GetVertexPositions()[v] = MeshvaneVector3<float>(float(v % 2), float(v / 2), 0);
    mesh->GetVertexOptimizerWeights()[v] = 0.25f * v;
  }
  for (int w = 0; w < 6; ++w) {
    mesh->GetWedgeIndices()[w] = wedges[w];
    mesh->GetWedgeNormals()[w] = MeshvaneVector3<float>(0, 0, 1);
    mesh->GetWedgeTangents()[w] = MeshvaneVector3<float>(1, 0, 0);
    mesh->GetWedgeBinormals()[w] = MeshvaneVector3<float>(0, 1, 0);
    mesh->GetWedgeTexCoords(0)[w] = MeshvaneVector2<float>(0.1f * w, 0.2f * w);
    // The alpha holds the wedge number, so an entry read from the wrong place shows up as a wrong
    // value.
    mesh->GetWedgeColors(1)[w] = MeshvaneColorRGBA<float>(1, 0.5f, 0.25f, float(w));
  }
  for (int f = 0; f < 2; ++f) {
    // Face 0 gets -1 and face 1 gets 0: a negative material index has to pass validation and come
    // back with its sign.
    mesh->GetFaceMaterialIndices()[f] = f - 1;
    mesh->GetFaceSmoothingGroups()[f] = 1u << f;
    mesh->GetFaceSubMeshIndices()[f] = 3;
  }
}

}  // namespace

// A new mesh counts as empty and as valid at once, so IsValid alone does not tell whether a mesh
// has content.
TEST_F(HostTest, MeshFilledThroughAccessorsValidatesAndReadsBack) {
  IMeshvaneMesh* mesh = sdk->AllocMesh();
  ASSERT_NE(mesh, nullptr);
  EXPECT_TRUE(mesh->IsEmpty());
  EXPECT_TRUE(mesh->IsValid());
  FillThroughAccessors(mesh);
  EXPECT_TRUE(mesh->IsValid());
  EXPECT_FALSE(mesh->IsEmpty());
  EXPECT_TRUE(mesh->HasFaceSubMeshIndices());

  // Reading through a pointer to const uses the accessors that hand out const arrays.
  const IMeshvaneMesh* view = mesh;
  uint64_t count = 0;
  const MeshvaneVector3<float>* positions = view->GetVertexPositions(&count);
  // The count is asserted before the array is indexed, so a short array ends the test instead of
  // being read past its end. The same variable serves the later calls and has to be checked before
  // it is overwritten.
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(positions[3], MeshvaneVector3<float>(1, 1, 0));
  const float* weights = view->GetVertexOptimizerWeights(&count);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(weights[2], 0.5f);
  const uint32_t* wedges = view->GetWedgeIndices(&count);
  ASSERT_EQ(count, 6u);
  EXPECT_EQ(wedges[5], 3u);
  ASSERT_NE(view->GetWedgeNormals(&count), nullptr);
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(view->GetWedgeTangents(&count)[4], MeshvaneVector3<float>(1, 0, 0));
  EXPECT_EQ(view->GetWedgeBinormals(&count)[4], MeshvaneVector3<float>(0, 1, 0));
  EXPECT_EQ(view->GetWedgeTexCoords(0, &count)[5], MeshvaneVector2<float>(0.5f, 1.0f));
  EXPECT_EQ(view->GetWedgeColors(1, &count)[5], MeshvaneColorRGBA<float>(1, 0.5f, 0.25f, 5));
  // Channel 0 was never sized. The accessor has to write 0 into the count, which still holds the
  // value of an earlier call.
  view->GetWedgeColors(0, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(view->GetFaceMaterialIndices(&count)[0], -1);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(view->GetFaceSmoothingGroups(&count)[1], 2u);
  EXPECT_EQ(view->GetFaceSubMeshIndices(&count)[1], 3u);
  EXPECT_EQ(Log(), "");
  sdk->DeallocMesh(mesh);
}

// The sources differ in number type from the arrays of the mesh: doubles become float positions
// and 16-bit indices become 32-bit ones.
TEST_F(HostTest, MeshFilledThroughImportValidatesAndReadsBack) {
  IMeshvaneMesh* mesh = sdk->AllocMesh();
  const double positions[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  const uint16_t wedges[6] = {0, 1, 2, 2, 1, 3};
  // The indices come first because the wedge attributes below bring 4 elements for 6 wedges, one
  // per vertex, and are spread over the wedges through these indices.
  ASSERT_TRUE(mesh->ImportAttribute(MeshAttributeType::WedgeIndices, wedges, 1, MeshAttributeDataType::UInt16, 0, 6));
  ASSERT_TRUE(mesh->ImportAttribute(MeshAttributeType::VertexPositions, positions, 3, MeshAttributeDataType::Float64, 0, 4));
  // The fourth normal points the other way, so wedge 5 shows whether its value was looked up by
  // vertex. The integers are taken as plain numbers: -1 becomes -1.0.
  const int8_t normals[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, -1};
  const float frame[12] = {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0};
  const float uvs[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  const uint8_t colors[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 9};
  const int32_t materials[2] = {4, 5};
  const uint32_t smoothing[2] = {1, 1};
  const float weights[4] = {0, 0.5f, 1, -1};
  ASSERT_TRUE(mesh->ImportAttribute(MeshAttributeType::WedgeNormals, normals, 3, MeshAttributeDataType::Int8, 0, 4));
  ASSERT_TRUE(mesh->ImportAttribute(MeshAttributeType::WedgeTangents, frame, 3, MeshAttributeDataType::Float32, 0, 4));
  ASSERT_TRUE(mesh->ImportAttribute(MeshAttributeType::WedgeBinormals, frame, 3, MeshAttributeDataType::Float32, 0, 4));
  ASSERT_TRUE(mesh->ImportAttribute(MeshAttributeType::WedgeTexCoords0, uvs, 2, MeshAttributeDataType::Float32, 0, 4));
  ASSERT_TRUE(mesh->ImportAttribute(MeshAttributeType::WedgeColors3, colors, 4, MeshAttributeDataType::UInt8, 0, 4));
  // Face attributes bring one element per face, here 2, and need no lookup through the vertices.
  ASSERT_TRUE(mesh->ImportAttribute(MeshAttributeType::FaceMaterialIndices, materials, 1, MeshAttributeDataType::Int32, 0, 2));
  ASSERT_TRUE(mesh->ImportAttribute(MeshAttributeType::FaceSmoothingGroups, smoothing, 1, MeshAttributeDataType::UInt32, 0, 2));
  ASSERT_TRUE(mesh->ImportAttribute(MeshAttributeType::VertexOptimizerWeights, weights, 1, MeshAttributeDataType::Float32, 0, 4));
  // Tangents and binormals were filled from the same array, so validation accepts a frame whose
  // two axes coincide. A weight of -1 is accepted too.
  EXPECT_TRUE(mesh->IsValid());
  EXPECT_EQ(Log(), "");

  uint64_t count = 0;
  EXPECT_EQ(mesh->GetVertexPositions(&count)[3], MeshvaneVector3<float>(1, 1, 0));
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(mesh->GetWedgeIndices(&count)[3], 2u);
  // Wedge 5 uses vertex 3: its values come from source element 3.
  EXPECT_EQ(mesh->GetWedgeNormals(&count)[5], MeshvaneVector3<float>(0, 0, -1));
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(mesh->GetWedgeTangents(&count)[5], MeshvaneVector3<float>(1, 0, 0));
  EXPECT_EQ(mesh->GetWedgeBinormals(&count)[5], MeshvaneVector3<float>(1, 0, 0));
  // Wedge 3 uses vertex 2, so it gets source element 2, the pair (0, 1).
  EXPECT_EQ(mesh->GetWedgeTexCoords(0, &count)[3], MeshvaneVector2<float>(0, 1));
  EXPECT_EQ(mesh->GetWedgeColors(3, &count)[5], MeshvaneColorRGBA<float>(9, 9, 9, 9));
  // Bytes are not scaled to the range 0 to 1 on import: 255 is read back as 255.0.
  EXPECT_EQ(mesh->GetWedgeColors(3, &count)[0], MeshvaneColorRGBA<float>(255, 0, 0, 255));
  EXPECT_EQ(mesh->GetFaceMaterialIndices(&count)[1], 5);
  EXPECT_EQ(mesh->GetFaceSmoothingGroups(&count)[0], 1u);
  EXPECT_EQ(mesh->GetVertexOptimizerWeights(&count)[3], -1.0f);
  // Sub-mesh indices were never imported: the accessor returns null and sets the count back to 0.
  EXPECT_EQ(mesh->GetFaceSubMeshIndices(&count), nullptr);
  EXPECT_EQ(count, 0u);

  // A refused import changes nothing and says why.
  EXPECT_FALSE(mesh->ImportAttribute(MeshAttributeType::WedgeNormals, normals, 4, MeshAttributeDataType::Int8, 0, 3));
  EXPECT_EQ(Log(), "ERROR: Invalid size for attribute.\n");
  EXPECT_EQ(mesh->GetWedgeNormals()[5], MeshvaneVector3<float>(0, 0, -1));
  sdk->DeallocMesh(mesh);
}

TEST_F(HostTest, ValidationAndRepairReportThroughTheLog) {
  IMeshvaneMesh* mesh = sdk->AllocMesh();
  FillThroughAccessors(mesh);
  // With 4 vertices, index 4 is the first one out of range.
  mesh->GetWedgeIndices()[2] = 4;
  EXPECT_FALSE(mesh->IsValid());
  EXPECT_EQ(Log(), "ERROR: Mesh with invalid wedge index 2 (vertex 4 out of range [0...3])\n");
  // The log gathers lines over several calls, so it is emptied before the next exact comparison.
  sdk->ClearLog();
  mesh->GetWedgeIndices()[2] = 2;
  mesh->ResizeWedgeColors(1, 8);
  // The message counts single floats: component y of vertex 1 is 1 * 3 + 1 = 4, out of 4 * 3 = 12.
  mesh->GetVertexPositions()[1].y = std::numeric_limits<float>::quiet_NaN();
  // One call mends both faults and reports them in this order: array sizes first, then values that
  // are not finite. It returns true although it had to change the mesh.
  EXPECT_TRUE(mesh->RepairAttributes());
  EXPECT_EQ(Log(),
            "WARNING: Resizing WedgeColors[1] array size to match wedge count. New colors will be set to (1,1,1,1).\n"
            "WARNING: Fixed NaN/infinite value in VertexPositions (casted to float array) at index 4/12.\n");
  EXPECT_TRUE(mesh->IsValid());
  sdk->DeallocMesh(mesh);
}

// The shortest way from positions and faces to a mesh every operation accepts.
TEST_F(HostTest, PositionsAndFacesAloneBecomeValidThroughRepairWithFlatNormals) {
  IMeshvaneMesh* mesh = sdk->AllocMesh();
  // Two triangles folded along the x axis: one in the xy plane, one in the xz plane.
  const MeshvaneVector3<float> positions[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
  // Both faces use the edge from vertex 0 to vertex 1. For the second, (1, 0, 0) x (0, 0, -1) =
  // (0, 1, 0), the normal expected of wedges 3 to 5.
  const uint32_t corners[6] = {0, 1, 2, 0, 1, 3};
  mesh->ResizeVertexPositions(4);
  std::copy(positions, positions + 4, mesh->GetVertexPositions());
  mesh->ResizeWedgeIndices(6);
  std::copy(corners, corners + 6, mesh->GetWedgeIndices());
  // Positions and indices alone do not make a valid mesh: other per-wedge and per-face arrays are
  // still empty until the repair fills them.
  EXPECT_FALSE(mesh->IsValid());
  EXPECT_TRUE(mesh->RepairAttributes());
  EXPECT_TRUE(mesh->IsValid());
  for (int w = 0; w < 6; ++w) {
    // Vertices 0 and 1 belong to both faces but get a different normal in each, so the repair does
    // not average across the fold. The streamed wedge number names the corner that failed.
    EXPECT_EQ(mesh->GetWedgeNormals()[w], w < 3 ? MeshvaneVector3<float>(0, 0, 1) : MeshvaneVector3<float>(0, 1, 0)) << w;
    EXPECT_EQ(mesh->GetWedgeTexCoords(0)[w], MeshvaneVector2<float>(0, 0));
  }
  EXPECT_EQ(mesh->GetFaceMaterialIndices()[1], 0);
  EXPECT_EQ(mesh->GetFaceSmoothingGroups()[1], 0u);
  sdk->DeallocMesh(mesh);
}

TEST_F(HostTest, MeshPropertiesSkinWeightsAndClear) {
  IMeshvaneMesh* mesh = sdk->AllocMesh();
  FillThroughAccessors(mesh);
  mesh->SetFrontFaceWindingOrder(0);
  mesh->SetMeshFormatType(0);
  int marker = 0;
  mesh->SetUserPointer(&marker);
  IMeshvaneSkinnedVertexData* skin = mesh->GetSkinnedVertexData();
  // Four vertices with two entries each make the 8 entries counted below. The first number has to
  // equal the vertex count of the mesh, or IsValid fails, as the resize to 5 shows.
  skin->Resize(4, 2);
  const MeshvaneJointWeight row[2] = {{3, 0.75f}, {1, 0.25f}};
  skin->SetVertexWeights(row, 3);
  EXPECT_EQ(skin->GetVertexWeights(3)[0].JointIndex, 3);
  uint64_t entries = 0;
  EXPECT_NE(static_cast<const IMeshvaneMesh*>(mesh)->GetSkinnedVertexData()->GetData(&entries), nullptr);
  EXPECT_EQ(entries, 8u);
  EXPECT_TRUE(mesh->IsValid());
  skin->Resize(5, 2);
  EXPECT_FALSE(mesh->IsValid());
  EXPECT_EQ(Log(), "ERROR: Mesh with invalid SkinnedVertexData\n");

  mesh->Clear();
  EXPECT_TRUE(mesh->IsEmpty());
  // The pointer was fetched before Clear and is still used here: the skin data object belongs to
  // the mesh and outlives Clear, which only empties it.
  EXPECT_FALSE(skin->IsInitialized());
  // Clear drops the content but keeps winding order, format type and user pointer.
  EXPECT_EQ(mesh->GetFrontFaceWindingOrder(), 0);
  EXPECT_EQ(mesh->GetMeshFormatType(), 0);
  EXPECT_EQ(mesh->GetUserPointer(), &marker);
  sdk->DeallocMesh(mesh);
}

TEST_F(HostTest, PaintedColorsBecomeOptimizerWeights) {
  IMeshvaneMesh* mesh = sdk->AllocMesh();
  FillThroughAccessors(mesh);
  for (int w = 0; w < 6; ++w) mesh->GetWedgeColors(1)[w] = MeshvaneColorRGBA<float>(0, 0, 0.5f, 1);
  // Wedge 0 is the one corner at vertex 0, so its red decides that vertex alone. Full red becomes
  // -1 and half blue becomes 0.5, replacing the weights 0 and 0.75 that the fill gave vertices 0
  // and 3.
  mesh->GetWedgeColors(1)[0] = MeshvaneColorRGBA<float>(1, 0, 0, 1);
  ASSERT_TRUE(mesh->ConvertWedgeColorsToVertexOptimizerWeights(1));
  uint64_t count = 0;
  const float* weights = mesh->GetVertexOptimizerWeights(&count);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(weights[0], -1.0f);
  EXPECT_EQ(weights[3], 0.5f);
  // Both calls fail, but an empty channel does so silently, while a channel index past the last
  // one logs a line. The log below therefore holds one line for two failures.
  EXPECT_FALSE(mesh->ConvertWedgeColorsToVertexOptimizerWeights(0));
  EXPECT_FALSE(mesh->ConvertWedgeColorsToVertexOptimizerWeights(4));
  EXPECT_EQ(Log(), "ERROR: ConvertWedgeColorsToVertexOptimizerWeights: color channel 4 out of range [0...3]\n");
  sdk->DeallocMesh(mesh);
}

TEST_F(HostTest, SkeletonThroughTheMainInterface) {
  IMeshvaneSkeleton* skeleton = sdk->AllocSkeleton();
  ASSERT_NE(skeleton, nullptr);
  const MeshvaneVector3<float> zero(0, 0, 0), one(1, 1, 1);
  const MeshvaneQuaternion identity{0, 0, 0, 1};
  // AddJoint returns the index of the new joint, and the parent is named by such an index; -1
  // makes a root.
  EXPECT_EQ(skeleton->AddJoint(-1, 0, zero, identity, one, "Root", nullptr), 0);
  EXPECT_EQ(skeleton->AddJoint(0, 1, one, identity, one, "Spine", nullptr), 1);
  EXPECT_EQ(skeleton->AddJoint(1, 2, one, identity, one, "Head", nullptr), 2);
  // There is no joint 5 to act as parent: the result is -1 and the count stays at 3.
  EXPECT_EQ(skeleton->AddJoint(5, 3, one, identity, one, "Lost", nullptr), -1);
  EXPECT_EQ(Log(), "ERROR: Parent joint with specified index not found.\n");
  EXPECT_EQ(skeleton->GetJointCount(), 3u);
  const char* name = nullptr;
  // Descendants are counted from 0 and reach below the direct children: for the root, 0 is Spine
  // and 1 is Head. Null is passed for each value that is not wanted.
  EXPECT_TRUE(skeleton->GetDescendantJoint(0, 1, nullptr, nullptr, nullptr, &name, nullptr));
  EXPECT_STREQ(name, "Head");
  // Removing Spine takes its child Head along, so the count falls from 3 to 1.
  EXPECT_TRUE(skeleton->RemoveJoint(1));
  EXPECT_EQ(skeleton->GetJointCount(), 1u);
  sdk->DeallocSkeleton(skeleton);
}

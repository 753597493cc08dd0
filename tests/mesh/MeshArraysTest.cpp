/*
 * Pins down how the mesh stores its arrays: resizing, counts, channel bounds, channel names, and
 * what clearing, swapping, copying and moving carry along. The recurring question is which state
 * belongs to the arrays and which to the mesh object itself, such as the user pointer, and each
 * transfer operation answers it differently. Array contents are compared with a copy or source
 * mesh, while raw storage pointers show whether memory was reused or handed over. Refused calls
 * are checked through the log text that TakeLog returns.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "MessageLogCapture.h"
#include "TestMeshes.h"

using namespace Meshvane;
using meshtest::LogTest;

class MeshArraysTest : public LogTest {};

TEST_F(MeshArraysTest, NewMeshIsEmptyWithDefaultProperties) {
  MeshvaneMesh mesh;
  EXPECT_TRUE(mesh.IsEmpty());
  EXPECT_EQ(mesh.GetFrontFaceWindingOrder(), 1);
  EXPECT_EQ(mesh.GetMeshFormatType(), 1);
  EXPECT_EQ(mesh.GetUserPointer(), nullptr);
  EXPECT_FALSE(mesh.GetSkinnedVertexData()->IsInitialized());
  EXPECT_FALSE(mesh.HasFaceSubMeshIndices());
  for (uint64_t c = 0; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c) EXPECT_STREQ(mesh.GetWedgeTexCoordsName(c), "");
  for (uint64_t c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) EXPECT_STREQ(mesh.GetWedgeColorsName(c), "");
}

TEST_F(MeshArraysTest, GrowingZeroFillsAndShrinkingKeepsTheHead) {
  MeshvaneMesh mesh;
  mesh.ResizeVertexOptimizerWeights(2);
  // Both values are nonzero so that the growth to 5 shows the old head preserved and only elements
  // 2 to 4 filled.
  mesh.GetVertexOptimizerWeights()[0] = 0.25f;
  mesh.GetVertexOptimizerWeights()[1] = 0.5f;
  mesh.ResizeVertexOptimizerWeights(5);
  uint64_t count = 0;
  const float* weights = mesh.GetVertexOptimizerWeights(&count);
  ASSERT_EQ(count, 5u);
  EXPECT_EQ(weights[0], 0.25f);
  EXPECT_EQ(weights[1], 0.5f);
  for (int i = 2; i < 5; ++i) EXPECT_EQ(weights[i], 0.0f);

  // Vector and colour arrays are zero-filled as well, whatever the storage held before.
  mesh.ResizeWedgeNormals(3);
  mesh.GetWedgeNormals()[2] = MeshvaneVector3<float>(7, 7, 7);
  // Shrinking to 1 drops the 7s written to element 2. They may still lie in the old storage, so
  // growing again must clear the slot and not merely expose it.
  mesh.ResizeWedgeNormals(1);
  mesh.ResizeWedgeNormals(64);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(mesh.GetWedgeNormals()[i], MeshvaneVector3<float>(0, 0, 0)) << i;
  mesh.ResizeWedgeColors(3, 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(mesh.GetWedgeColors(3)[i], MeshvaneColorRGBA<float>(0, 0, 0, 0));
  mesh.ResizeWedgeTexCoords(7, 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(mesh.GetWedgeTexCoords(7)[i], MeshvaneVector2<float>(0, 0));
  mesh.ResizeVertexPositions(9);
  mesh.ResizeWedgeTangents(9);
  mesh.ResizeWedgeBinormals(9);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(mesh.GetVertexPositions()[i], MeshvaneVector3<float>(0, 0, 0));
    EXPECT_EQ(mesh.GetWedgeTangents()[i], MeshvaneVector3<float>(0, 0, 0));
    EXPECT_EQ(mesh.GetWedgeBinormals()[i], MeshvaneVector3<float>(0, 0, 0));
  }
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(MeshArraysTest, CountsFollowPositionsAndWedgeIndices) {
  MeshvaneMesh mesh;
  mesh.ResizeWedgeIndices(7);
  EXPECT_EQ(mesh.GetWedgeCount(), 7u);
  // Faces are whole triples of wedges: 7 / 3 = 2, and the leftover wedge belongs to no face.
  EXPECT_EQ(mesh.GetFaceCount(), 2u);
  EXPECT_TRUE(mesh.IsEmpty());  // wedges without positions
  mesh.ResizeWedgeIndices(0);
  mesh.ResizeVertexPositions(3);
  EXPECT_TRUE(mesh.IsEmpty());  // positions without wedges
  mesh.ResizeWedgeIndices(3);
  EXPECT_FALSE(mesh.IsEmpty());
}

TEST_F(MeshArraysTest, AccessorWritesCountOnlyWhenAsked) {
  MeshvaneMesh mesh;
  mesh.ResizeVertexPositions(3);
  const MeshvaneMesh& constMesh = mesh;
  EXPECT_EQ(constMesh.GetVertexPositions(nullptr), mesh.GetVertexPositions());
  // The start value 99 differs from the expected 0, so the check proves that an empty array still
  // writes its count.
  uint64_t count = 99;
  EXPECT_EQ(constMesh.GetFaceSmoothingGroups(&count), mesh.FaceSmoothingGroups.data());
  EXPECT_EQ(count, 0u);
}

TEST_F(MeshArraysTest, ChannelOutsideTheArraysIsRefusedWithAnErrorLine) {
  MeshvaneMesh mesh;
  // The calls go through the interface, so these refusals are what a host holding only an
  // IMeshvaneMesh sees.
  IMeshvaneMesh& host = mesh;
  uint64_t count = 77;
  EXPECT_EQ(host.GetWedgeTexCoords(8, &count), nullptr);
  EXPECT_EQ(count, 0u);
  count = 77;
  // The cast to const selects the const overload, which has to refuse a bad channel in the same
  // way as the mutable one.
  EXPECT_EQ(static_cast<const IMeshvaneMesh&>(host).GetWedgeColors(4, &count), nullptr);
  EXPECT_EQ(count, 0u);
  host.ResizeWedgeTexCoords(1000, 3);
  // The largest 64-bit channel number would show up as a different value in the log if it were
  // narrowed before the range check.
  host.ResizeWedgeColors(~uint64_t(0), 3);
  EXPECT_FALSE(host.ConvertWedgeColorsToVertexOptimizerWeights(4));
  EXPECT_EQ(TakeLog(),
            "ERROR: GetWedgeTexCoords: texture coordinate channel 8 out of range [0...7]\n"
            "ERROR: GetWedgeColors: color channel 4 out of range [0...3]\n"
            "ERROR: ResizeWedgeTexCoords: texture coordinate channel 1000 out of range [0...7]\n"
            "ERROR: ResizeWedgeColors: color channel 18446744073709551615 out of range [0...3]\n"
            "ERROR: ConvertWedgeColorsToVertexOptimizerWeights: color channel 4 out of range [0...3]\n");
  for (const auto& channel : mesh.WedgeTexCoords) EXPECT_TRUE(channel.empty());
  for (const auto& channel : mesh.WedgeColors) EXPECT_TRUE(channel.empty());
  // The last valid channels work.
  host.ResizeWedgeTexCoords(7, 2);
  host.ResizeWedgeColors(3, 2);
  EXPECT_NE(host.GetWedgeTexCoords(7, &count), nullptr);
  EXPECT_NE(host.GetWedgeColors(3, &count), nullptr);
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(MeshArraysTest, ChannelNamesFallBackToTheirDefaults) {
  MeshvaneMesh mesh;
  // Passing null does not fail: it stores a default name made of a prefix and the channel number.
  mesh.SetWedgeTexCoordsName(0, nullptr);
  EXPECT_STREQ(mesh.GetWedgeTexCoordsName(0), "texcoord_0");
  mesh.SetWedgeTexCoordsName(7, "");
  EXPECT_STREQ(mesh.GetWedgeTexCoordsName(7), "texcoord_7");
  mesh.SetWedgeColorsName(3, "");
  EXPECT_STREQ(mesh.GetWedgeColorsName(3), "color_3");
  mesh.SetWedgeColorsName(3, "Tint");
  EXPECT_STREQ(mesh.GetWedgeColorsName(3), "Tint");
  // The name accessor treats a bad channel as a fatal error, unlike the array accessors, which log
  // a line and return null.
  EXPECT_EQ(meshtest::FatalErrorText([&] { mesh.GetWedgeColorsName(4); }), "channel < MESHVANE_MAX_MESH_COLORS");
}

TEST_F(MeshArraysTest, SubMeshIndicesAndSubMeshCount) {
  MeshvaneMesh mesh;
  meshtest::FillValidMesh(mesh, 4, {0, 1, 2, 2, 1, 3});
  EXPECT_EQ(mesh.GetSubMeshCount(), 1u);
  // Six wedges make two faces, so the array needs two entries. Both start at 0 through the zero
  // fill.
  mesh.ResizeFaceSubMeshIndices(2);
  EXPECT_TRUE(mesh.HasFaceSubMeshIndices());
  mesh.GetFaceSubMeshIndices()[1] = 5;
  // The count is the largest index plus one, not the number of distinct indices: {0, 5} gives 6.
  // Without the array, a valid mesh counted as one sub-mesh above.
  EXPECT_EQ(mesh.GetSubMeshCount(), 6u);
  mesh.ResizeFaceSubMeshIndices(0);
  EXPECT_FALSE(mesh.HasFaceSubMeshIndices());
  // One material index for two faces makes the mesh invalid, and the count then falls to 0 with a
  // log line instead of 1.
  mesh.ResizeFaceMaterialIndices(1);
  EXPECT_EQ(mesh.GetSubMeshCount(), 0u);
  EXPECT_EQ(TakeLog(), "ERROR: Mesh with invalid FaceMaterialIndices size\n");
}

TEST_F(MeshArraysTest, ClearKeepsNamesPropertiesUserPointerAndStorage) {
  MeshvaneMesh mesh;
  meshtest::FillValidMesh(mesh, 4, {0, 1, 2, 2, 1, 3});
  mesh.SetFrontFaceWindingOrder(0);
  mesh.SetMeshFormatType(0);
  mesh.SetWedgeColorsName(1, "Paint");
  int marker = 0;
  mesh.SetUserPointer(&marker);
  mesh.SkinnedVertexData.Resize(4, 2);
  // Remembered to show below that Clear keeps the allocation: resizing back to 4 fits the kept
  // capacity and must return the same address.
  const MeshvaneVector3<float>* storage = mesh.GetVertexPositions();

  mesh.Clear();
  EXPECT_TRUE(mesh.IsEmpty());
  EXPECT_EQ(mesh.GetFrontFaceWindingOrder(), 0);
  EXPECT_EQ(mesh.GetMeshFormatType(), 0);
  EXPECT_STREQ(mesh.GetWedgeColorsName(1), "Paint");
  EXPECT_EQ(mesh.GetUserPointer(), &marker);
  EXPECT_FALSE(mesh.GetSkinnedVertexData()->IsInitialized());
  EXPECT_EQ(mesh.VertexPositions.capacity(), 4u);
  mesh.ResizeVertexPositions(4);
  EXPECT_EQ(mesh.GetVertexPositions(), storage);

  // This variant also gives the storage back, so capacities drop to 0, yet the names and the user
  // pointer survive it as they survive Clear.
  mesh.ClearAndReleaseMemory();
  EXPECT_EQ(mesh.VertexPositions.capacity(), 0u);
  EXPECT_EQ(mesh.WedgeNormals.capacity(), 0u);
  EXPECT_EQ(mesh.SkinnedVertexData.JointWeights.capacity(), 0u);
  EXPECT_EQ(mesh.SkinnedVertexData.GetInfluencesPerVertex(), 0u);
  EXPECT_STREQ(mesh.GetWedgeColorsName(1), "Paint");
  EXPECT_EQ(mesh.GetUserPointer(), &marker);
}

// Every kind of array is given contents in one mesh while the other stays empty, so an array left
// out of the swap would show as a mismatch.
TEST_F(MeshArraysTest, SwapArraysExchangesWhatClearEmptiesAndNothingElse) {
  MeshvaneMesh a, b;
  meshtest::FillValidMesh(a, 4, {0, 1, 2, 2, 1, 3});
  a.WedgeColors[2].assign(6, MeshvaneColorRGBA<float>(1, 0, 0, 1));
  a.WedgeTexCoords[7].assign(6, MeshvaneVector2<float>(0.5f, 0.5f));
  a.FaceSubMeshIndices = {1, 2};
  a.VertexOptimizerWeights.assign(4, 0.25f);
  a.SkinnedVertexData.Resize(4, 2);
  a.SetWedgeColorsName(2, "Paint");
  a.SetFrontFaceWindingOrder(0);
  int marker = 0;
  b.SetUserPointer(&marker);
  // A deep copy taken before the swap supplies the expected contents, since the mesh itself is
  // emptied by it.
  const MeshvaneMesh before = a;
  const MeshvaneVector3<float>* storage = a.GetVertexPositions();

  b.SwapArrays(a);
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(b.GetVertexPositions(), storage);  // moved, not copied
  EXPECT_EQ(b.WedgeIndices, before.WedgeIndices);
  EXPECT_EQ(b.WedgeNormals, before.WedgeNormals);
  EXPECT_EQ(b.WedgeColors[2], before.WedgeColors[2]);
  EXPECT_EQ(b.WedgeTexCoords[7], before.WedgeTexCoords[7]);
  EXPECT_EQ(b.FaceSubMeshIndices, before.FaceSubMeshIndices);
  EXPECT_EQ(b.VertexOptimizerWeights, before.VertexOptimizerWeights);
  EXPECT_EQ(b.SkinnedVertexData.GetVertexCount(), 4u);
  EXPECT_EQ(b.SkinnedVertexData.GetInfluencesPerVertex(), 2u);
  // Names, properties and user pointers stay with their mesh.
  EXPECT_STREQ(a.GetWedgeColorsName(2), "Paint");
  EXPECT_STREQ(b.GetWedgeColorsName(2), "");
  EXPECT_EQ(a.GetFrontFaceWindingOrder(), 0);
  EXPECT_EQ(b.GetFrontFaceWindingOrder(), 1);
  EXPECT_EQ(b.GetUserPointer(), &marker);
  EXPECT_EQ(a.GetUserPointer(), nullptr);
}

TEST_F(MeshArraysTest, CopyFromKeepsTheTargetsUserPointerAssignmentDoesNot) {
  MeshvaneMesh source;
  meshtest::FillValidMesh(source, 4, {0, 1, 2, 2, 1, 3});
  source.SetWedgeTexCoordsName(2, "Lightmap");
  source.SetMeshFormatType(0);
  source.SkinnedVertexData.Resize(4, 3);
  // A single marked influence, the second one of vertex 2, shows that the weights themselves are
  // copied and not just their dimensions.
  source.SkinnedVertexData.GetVertexWeights(2)[1] = MeshvaneJointWeight{7, 0.5f};
  int sourceMarker = 0, targetMarker = 0;
  source.SetUserPointer(&sourceMarker);

  MeshvaneMesh target;
  target.SetUserPointer(&targetMarker);
  target.CopyFrom(&source);
  EXPECT_EQ(target.GetUserPointer(), &targetMarker);
  EXPECT_EQ(target.VertexPositions, source.VertexPositions);
  EXPECT_EQ(target.WedgeIndices, source.WedgeIndices);
  EXPECT_STREQ(target.GetWedgeTexCoordsName(2), "Lightmap");
  EXPECT_EQ(target.GetMeshFormatType(), 0);
  EXPECT_EQ(target.SkinnedVertexData.GetInfluencesPerVertex(), 3u);
  EXPECT_EQ(target.SkinnedVertexData.GetVertexWeights(2)[1].JointIndex, 7);

  MeshvaneMesh assigned;
  // Plain assignment takes the user pointer too, so code that must keep the target's own pointer
  // has to call CopyFrom.
  assigned = source;
  EXPECT_EQ(assigned.GetUserPointer(), &sourceMarker);

  // The data level copies arrays and names but leaves the target's own skin weights alone.
  MeshvaneMesh output;
  output.SkinnedVertexData.Resize(9, 1);
  // The cast selects the assignment of the base MeshvaneMeshData. The skin weights are not part of
  // that base, so the target keeps its 9 vertices although the source has 4.
  static_cast<MeshvaneMeshData&>(output) = source;
  EXPECT_EQ(output.WedgeIndices, source.WedgeIndices);
  EXPECT_EQ(output.SkinnedVertexData.GetVertexCount(), 9u);
}

TEST_F(MeshArraysTest, MoveFromTakesEverythingButTheUserPointerAndEmptiesTheSource) {
  MeshvaneMesh source;
  meshtest::FillValidMesh(source, 4, {0, 1, 2, 2, 1, 3});
  source.SetWedgeTexCoordsName(2, "Lightmap");
  source.SetMeshFormatType(0);
  source.SkinnedVertexData.Resize(4, 3);
  int sourceMarker = 0, targetMarker = 0;
  source.SetUserPointer(&sourceMarker);
  // Copied before the move, because the source has nothing left to compare with afterwards.
  const MeshvaneMesh copy = source;

  MeshvaneMesh target;
  target.SetUserPointer(&targetMarker);
  target.MoveFrom(source);
  EXPECT_EQ(target.GetUserPointer(), &targetMarker);
  EXPECT_EQ(target.VertexPositions, copy.VertexPositions);
  EXPECT_EQ(target.WedgeIndices, copy.WedgeIndices);
  EXPECT_EQ(target.WedgeNormals, copy.WedgeNormals);
  EXPECT_STREQ(target.GetWedgeTexCoordsName(2), "Lightmap");
  EXPECT_EQ(target.GetMeshFormatType(), 0);
  EXPECT_EQ(target.SkinnedVertexData.GetInfluencesPerVertex(), 3u);
  EXPECT_TRUE(source.IsEmpty());
  EXPECT_EQ(source.SkinnedVertexData.GetVertexCount(), 0u);
  // The source was set to 0 above, so reading 1 shows that its properties return to their
  // defaults, not just that its arrays are emptied.
  EXPECT_EQ(source.GetMeshFormatType(), 1);
  // Moving a mesh into itself must be a no-op: emptying the source as usual would destroy the
  // contents.
  target.MoveFrom(target);
  EXPECT_EQ(target.WedgeIndices, copy.WedgeIndices);
}

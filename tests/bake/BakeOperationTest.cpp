// The operation object, its sub-mesh filter table, the working set and the ray-length rule.
#include "bake/BakeOperation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "BakeTestSupport.h"
#include "MessageLogCapture.h"
#include "material/MeshvaneMaterial.h"

using namespace Meshvane;
using baketest::Vec3;

namespace {

// These tests build a BakeOperation or a BakeContext directly and read its public members back, so
// no bake is run. The sub-mesh filter tests write through SetSubmeshFilter and look at the
// operation's own table by reference, which lets them tell the logical size from the number of
// entries really stored. The context tests allocate the scratch pages and then read the marks that
// tell covered from uncovered texels. The counter below is shared state at file scope: it outlives
// a single test, so a test that uses it has to set it to zero first.
uint32_t gProgressCalls = 0;
void CountProgress(IBakeOperation*, const IMeshvaneMesh*, IMeshvaneMesh*, float) { ++gProgressCalls; }

class BakeOperationTest : public meshtest::LogTest {};

}  // namespace

TEST_F(BakeOperationTest, AllocatedOperationHoldsItsSevenMembersAtTheirStartValues) {
  int hostStandIn = 0;
  // The host is just the address of a local int. That is enough because the test compares the
  // pointer and calls nothing through it.
  IMeshvane* host = reinterpret_cast<IMeshvane*>(&hostStandIn);
  BakeOperation operation(host);
  EXPECT_EQ(operation._host, host);
  EXPECT_EQ(operation._materialData, nullptr);
  EXPECT_EQ(operation._bakeMaterial, nullptr);
  EXPECT_FALSE(operation._progressCallback);
  EXPECT_TRUE(operation._submeshFilter.IsEmpty());
  EXPECT_EQ(operation._missRetryLengthFactor, 1.0f);
  EXPECT_EQ(operation._missRetryCount, 0u);
  EXPECT_EQ(kSubmeshFilterIdLimit, 0xFFFFu);
}

TEST_F(BakeOperationTest, SettersStoreMaterialDataAndWrapOrEmptyTheCallback) {
  BakeOperation operation(nullptr);
  // Any non-null address will do here, since the setter's result is checked by pointer comparison
  // alone.
  IMeshvaneMaterialData* materialData = reinterpret_cast<IMeshvaneMaterialData*>(&operation);
  operation.SetMaterialData(materialData);
  EXPECT_EQ(operation._materialData, materialData);
  operation.SetMaterialData(nullptr);
  EXPECT_EQ(operation._materialData, nullptr);

  gProgressCalls = 0;
  operation.SetProgressCallback(CountProgress);
  ASSERT_TRUE(operation._progressCallback);
  operation._progressCallback(&operation, nullptr, nullptr, 0.5f);
  EXPECT_EQ(gProgressCalls, 1u);
  // A null function pointer has to leave the callback empty, so that testing it as a bool tells
  // whether there is something to call.
  operation.SetProgressCallback(nullptr);
  EXPECT_FALSE(operation._progressCallback);
}

// ------------------------------------------------------------------------------------------------
// Sub-mesh filter table
// ------------------------------------------------------------------------------------------------

TEST_F(BakeOperationTest, SubmeshFilterGrowsToTheIdAndOverwritesEntries) {
  BakeOperation operation(nullptr);
  SubmeshFilterTable& table = operation._submeshFilter;
  operation.SetSubmeshFilter(5, 2);
  EXPECT_FALSE(table.IsEmpty());
  // The size is the largest id set plus one: id 5 gives 6 entries, 0 to 5. Setting id 2 afterwards
  // falls inside that range and leaves the size at 6.
  EXPECT_EQ(table.Size(), 6u);
  operation.SetSubmeshFilter(2, 7);
  EXPECT_EQ(table.Size(), 6u);
  operation.SetSubmeshFilter(2, 8);
  EXPECT_EQ(table.Get(2), 8u);
  // 0xFFFFFFFF is also what an id that was never set reads as, so storing it puts id 2 back to
  // that state. The loop below therefore expects a different value for id 5 alone.
  operation.SetSubmeshFilter(2, 0xFFFFFFFFu);
  // The edge case of a run over a source whose largest sub-mesh id is 9.
  table.Cover(9);
  EXPECT_EQ(table.Size(), 10u);
  // The loop runs past the size of 10 on purpose: ids 10 and 11 must read as unset instead of
  // reaching outside the table.
  for (uint32_t id = 0; id < 12; ++id) EXPECT_EQ(table.Get(id), id == 5 ? 2u : 0xFFFFFFFFu) << id;
  // Cover only ever grows the table. A smaller id than the present maximum must not cut off
  // entries.
  table.Cover(3);
  EXPECT_EQ(table.Size(), 10u);
}

TEST_F(BakeOperationTest, SubmeshFilterWithIdsNearTheLimitAllocatesOnlyTheEntriesSet) {
  BakeOperation operation(nullptr);
  SubmeshFilterTable& table = operation._submeshFilter;
  operation.SetSubmeshFilter(0xFFFFFFFFu, 3);
  // The largest id plus one is 2^32, which would wrap to 0 in 32 bits, so the size has to be a
  // 64-bit value.
  EXPECT_EQ(table.Size(), uint64_t(1) << 32);
  operation.SetSubmeshFilter(0xFFFFFFFEu, 4);
  operation.SetSubmeshFilter(70000, 5);
  EXPECT_EQ(table.Size(), uint64_t(1) << 32);
  // The size claims 2^32 entries, yet just the three ids that were set take storage. A plain array
  // up to the largest id would need 16 GiB at four bytes an entry.
  EXPECT_EQ(table.GetStoredEntryCount(), 3u);
  EXPECT_EQ(table.Get(0xFFFFFFFFu), 3u);
  EXPECT_EQ(table.Get(0xFFFFFFFEu), 4u);
  EXPECT_EQ(table.Get(70000), 5u);
  // These are the direct neighbours of the set ids and both sides of the 65536 boundary, where a
  // mix-up between the dense and the sparse part would show.
  for (uint32_t id : {0u, 1u, 65535u, 65536u, 69999u, 70001u, 0xFFFFFFFDu}) EXPECT_EQ(table.Get(id), 0xFFFFFFFFu) << id;
  table.Cover(0xFFFFFFFFu);
  EXPECT_EQ(table.Size(), uint64_t(1) << 32);
  // Ids below the dense limit take at most the 65536 entries of the dense part.
  operation.SetSubmeshFilter(65535, 6);
  // Id 65535 is the last dense one, so setting it fills entries 0 to 65535, which is 65536, and
  // the three sparse entries stay as they were. Entries filled on the way, such as 100, still read
  // as unset.
  EXPECT_EQ(table.GetStoredEntryCount(), 65536u + 3u);
  EXPECT_EQ(table.Get(65535), 6u);
  EXPECT_EQ(table.Get(100), 0xFFFFFFFFu);
}

// ------------------------------------------------------------------------------------------------
// Working set and ray lengths
// ------------------------------------------------------------------------------------------------

TEST_F(BakeOperationTest, ContextStartsWithItsScratchPagesAllocatedAndEveryTexelUncovered) {
  MeshvaneMesh source = meshtest::MakeQuad(), target = meshtest::MakeQuad();
  BakeContext context(&source, &target, 24, 16);
  ASSERT_TRUE(context.HasPages());
  EXPECT_EQ(context.Width, 24u);
  EXPECT_EQ(context.Height, 16u);
  EXPECT_EQ(context.SourceMesh, &source);
  EXPECT_EQ(context.TargetMesh, &target);
  EXPECT_FALSE(context.SmoothTargetNormals);
  EXPECT_EQ(context.CageMesh, nullptr);
  EXPECT_TRUE(context.UseCageNormals);
  EXPECT_EQ(context.SourceTexCoordIndex, 0u);
  for (const std::string& name : context.VertexColorPageNames) EXPECT_TRUE(name.empty());
  EXPECT_EQ(context.SourceBoundsCenter, Vec3(0, 0, 0));
  // No sphere has a negative radius, so the start value cannot be mistaken for a calculated one,
  // while 0 could be.
  EXPECT_EQ(context.SourceBoundsRadius, -1.0f);
  EXPECT_EQ(context.MissRetryLengthFactor, 1.0f);
  EXPECT_EQ(context.MissRetryCount, 0u);
  EXPECT_TRUE(context.SubmeshFilter.IsEmpty());
  EXPECT_EQ(context.SourceQuery, nullptr);

  // This is the lowest finite float, a value no component of a unit normal can take.
  EXPECT_EQ(kUncoveredTexelValue, -3.4028235e38f);
  for (TexturePage* page : {static_cast<TexturePage*>(&context.TexelPositions),
                            static_cast<TexturePage*>(&context.TexelBarycentrics),
                            static_cast<TexturePage*>(&context.TexelFaces),
                            static_cast<TexturePage*>(&context.TexelNormals)}) {
    EXPECT_EQ(page->GetWidth(), 24u);
    EXPECT_EQ(page->GetHeight(), 16u);
  }
  EXPECT_EQ(context.TexelPositions.GetPixelType(), TexturePagePixelType::RGB);
  EXPECT_EQ(context.TexelPositions.GetComponentType(), TexturePageComponentType::Float32);
  EXPECT_EQ(context.TexelFaces.GetPixelType(), TexturePagePixelType::R);
  EXPECT_EQ(context.TexelFaces.GetComponentType(), TexturePageComponentType::UInt32);
  // The uncovered mark sits in the normals. Positions, barycentrics and face indices start at
  // zero, and face 0 is a valid index, so the face page cannot tell whether a texel is covered.
  for (uint64_t t = 0; t < context.TexelCount(); ++t) {
    EXPECT_FALSE(context.IsCovered(t));
    EXPECT_EQ(context.TexelNormals.GetPixels()[t], Vec3(kUncoveredTexelValue, kUncoveredTexelValue, kUncoveredTexelValue));
    EXPECT_EQ(context.TexelPositions.GetPixels()[t], Vec3(0, 0, 0));
    EXPECT_EQ(context.TexelBarycentrics.GetPixels()[t], Vec3(0, 0, 0));
    EXPECT_EQ(context.TexelFaces.GetPixels()[t][0], 0u);
  }
}

TEST_F(BakeOperationTest, ContextWithoutTexelsHasNoPages) {
  MeshvaneMesh mesh = meshtest::MakeQuad();
  BakeContext context(&mesh, &mesh, 0, 16);
  EXPECT_FALSE(context.HasPages());
  BakeOperation operation(nullptr);
  // Both steps must return quietly when the context has no pages: nothing may be read or written,
  // and the empty log below shows that this does not count as an error.
  operation.RasterizeTargetFaces(context);
  operation.ExtendCoverage(context, 3);
  EXPECT_TRUE(TakeLog().empty());
}

TEST_F(BakeOperationTest, RayLengthIsAbsoluteWhenPositiveAndOtherwiseAFractionOfTheDiameter) {
  // A source whose bounding box has a diagonal of 200: a radius of 100.
  MeshvaneMesh source = meshtest::MakeMesh({Vec3(0, 0, 0), Vec3(200, 0, 0), Vec3(0, 0, 0)}, {0, 1, 2});
  Vec3 centre;
  float radius = 0;
  source.CalculateBoundingSphere(centre, radius);
  ASSERT_EQ(radius, 100.0f);
  // The diameter is 2 * 100 = 200, and 0.01 of it is 2. A length of -4 is treated like 0 in the
  // next line: 0.025 * 200 = 5.
  EXPECT_EQ(ResolveRayLength(0.0f, 0.01f, radius), 2.0f);
  EXPECT_EQ(ResolveRayLength(-4.0f, 0.025f, radius), 5.0f);
  // A positive length wins outright. The fraction would have given 2, but 0.5 comes back unscaled.
  EXPECT_EQ(ResolveRayLength(0.5f, 0.01f, radius), 0.5f);
  EXPECT_EQ(ResolveRayLength(0.0f, 0.0f, radius), 0.0f);
}

/*
 * Tests the skin weight table, which holds a fixed number of joint influences for each vertex in
 * one flat array. An unused influence is stored as joint -1 with weight 0, and the tests follow
 * that convention through resizing, assigning, merging and normalising. Resize has to come first,
 * since vertex access is checked against the current vertex count. Mistakes are reported in two
 * ways: a bad vertex index or a null skeleton is fatal, while an oversized table or an unknown
 * joint is logged as an error.
 */
#include <gtest/gtest.h>

#include "MessageLogCapture.h"
#include "mesh/MeshvaneSkeleton.h"
#include "mesh/MeshvaneSkinnedVertexData.h"

using namespace Meshvane;
using meshtest::FatalErrorText;
using meshtest::LogTest;

class SkinnedVertexDataTest : public LogTest {};

namespace {

void ExpectRow(const MeshvaneSkinnedVertexData& skin, uint32_t vertex, const std::vector<MeshvaneJointWeight>& expected) {
  const MeshvaneJointWeight* row = skin.GetVertexWeights(vertex);
  // Stops before the loop could read past the row, and makes callers spell out the unused
  // influences as well.
  ASSERT_EQ(skin.GetInfluencesPerVertex(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(row[i].JointIndex, expected[i].JointIndex) << "influence " << i;
    EXPECT_FLOAT_EQ(row[i].Weight, expected[i].Weight) << "influence " << i;
  }
}

}  // namespace

TEST_F(SkinnedVertexDataTest, ResizeMakesUnusedInfluences) {
  MeshvaneSkinnedVertexData skin;
  EXPECT_FALSE(skin.IsInitialized());
  skin.Resize(3, 4);
  uint64_t count = 0;
  const MeshvaneJointWeight* data = skin.GetData(&count);
  ASSERT_EQ(count, 12u);
  for (uint64_t i = 0; i < count; ++i) {
    EXPECT_EQ(data[i].JointIndex, -1);
    EXPECT_EQ(data[i].Weight, 0.0f);
  }
  EXPECT_TRUE(skin.IsInitialized());
  EXPECT_EQ(skin.GetVertexCount(), 3u);
  skin.Resize(0, 0);
  EXPECT_FALSE(skin.IsInitialized());
  // Vertices without influences leave the table empty, so it counts as uninitialised although the
  // vertex count is kept.
  skin.Resize(5, 0);
  EXPECT_FALSE(skin.IsInitialized());
  EXPECT_EQ(skin.GetVertexCount(), 5u);
}

TEST_F(SkinnedVertexDataTest, ResizeRefusesATableBeyond32BitEntries) {
  MeshvaneSkinnedVertexData skin;
  skin.Resize(2, 3);
  skin.Resize(0x10000, 0x10000);  // 2^32 entries: would wrap to 0 in 32 bits
  EXPECT_EQ(TakeLog(), "ERROR: Skin weight table of 65536 vertices with 65536 influences per vertex is too large.\n");
  // The refused resize leaves the earlier table of 2 x 3 entries in place.
  EXPECT_EQ(skin.GetVertexCount(), 2u);
  EXPECT_EQ(skin.GetInfluencesPerVertex(), 3u);
  EXPECT_EQ(skin.JointWeights.size(), 6u);
}

TEST_F(SkinnedVertexDataTest, VertexIndexOutOfRangeIsFatal) {
  MeshvaneSkinnedVertexData skin;
  skin.Resize(3, 2);
  const MeshvaneJointWeight weights[2] = {{1, 0.5f}, {2, 0.5f}};
  const std::string expected = "index < this->VertexCount";
  EXPECT_EQ(FatalErrorText([&] { skin.GetVertexWeights(3); }), expected);
  // The cast selects access through a const object, which has to make the same check.
  EXPECT_EQ(FatalErrorText([&] { static_cast<const MeshvaneSkinnedVertexData&>(skin).GetVertexWeights(~0u); }), expected);
  EXPECT_EQ(FatalErrorText([&] { skin.SetVertexWeights(weights, 3); }), expected);
  EXPECT_EQ(FatalErrorText([&] { skin.AssignVertexWeights(3, {}); }), expected);
  // None of the refused writes reached the table.
  for (const MeshvaneJointWeight& w : skin.JointWeights) EXPECT_EQ(w.JointIndex, -1);
  skin.SetVertexWeights(weights, 2);
  ExpectRow(skin, 2, {{1, 0.5f}, {2, 0.5f}});
}

TEST_F(SkinnedVertexDataTest, AssignVertexWeightsPadsAndTruncates) {
  MeshvaneSkinnedVertexData skin;
  skin.Resize(2, 4);
  skin.AssignVertexWeights(0, {{3, 0.75f}, {4, 0.25f}});
  ExpectRow(skin, 0, {{3, 0.75f}, {4, 0.25f}, {-1, 0.0f}, {-1, 0.0f}});
  // Truncation goes by position, not by size: the two largest weights, 0.5 and 0.6, are dropped
  // because they come last.
  skin.AssignVertexWeights(1, {{1, 0.1f}, {2, 0.2f}, {3, 0.3f}, {4, 0.4f}, {5, 0.5f}, {6, 0.6f}});
  ExpectRow(skin, 1, {{1, 0.1f}, {2, 0.2f}, {3, 0.3f}, {4, 0.4f}});
}

TEST_F(SkinnedVertexDataTest, MergeDuplicateJointWeightsSumsAndClears) {
  MeshvaneSkinnedVertexData skin;
  skin.Resize(2, 4);
  skin.AssignVertexWeights(0, {{5, 0.25f}, {7, 0.5f}, {5, 0.25f}, {-1, 0.3f}});
  skin.AssignVertexWeights(1, {{2, 0.5f}, {3, 0.0f}, {4, 0.5f}, {6, -1.0f}});
  // Counts vertices that had duplicates. Vertex 0 merges joint 5 into 0.25 + 0.25 = 0.5 and closes
  // the gap; vertex 1 is cleaned up too but not counted.
  EXPECT_EQ(skin.MergeDuplicateJointWeights(), 1u);
  ExpectRow(skin, 0, {{5, 0.5f}, {7, 0.5f}, {-1, 0.0f}, {-1, 0.0f}});
  // Without duplicates the influences stay in place; only those that do not count are cleared.
  ExpectRow(skin, 1, {{2, 0.5f}, {-1, 0.0f}, {4, 0.5f}, {-1, 0.0f}});
}

TEST_F(SkinnedVertexDataTest, NormalizeWeightsRescalesOnlyWhenNeeded) {
  MeshvaneSkinnedVertexData skin;
  skin.Resize(3, 3);
  // The negative weight is left out of the sum: 0.2 / 0.4 = 0.5 each. Including it would give 0.2
  // / 0.3.
  skin.AssignVertexWeights(0, {{2, 0.2f}, {3, 0.2f}, {4, -0.1f}});
  skin.AssignVertexWeights(1, {{2, 0.25f}, {3, 0.75f}});
  // Nothing usable remains here, so the row is cleared rather than divided by a sum of 0.
  skin.AssignVertexWeights(2, {{2, 0.0f}, {-1, 0.5f}});
  EXPECT_EQ(skin.NormalizeWeights(), 1u);
  ExpectRow(skin, 0, {{2, 0.5f}, {3, 0.5f}, {-1, 0.0f}});
  ExpectRow(skin, 1, {{2, 0.25f}, {3, 0.75f}, {-1, 0.0f}});
  ExpectRow(skin, 2, {{-1, 0.0f}, {-1, 0.0f}, {-1, 0.0f}});
}

TEST_F(SkinnedVertexDataTest, UnreferencedJointsAndMissingJoints) {
  MeshvaneSkeleton skeleton;
  const MeshvaneVector3<float> zero(0, 0, 0);
  const MeshvaneQuaternion identity{0, 0, 0, 1};
  for (int32_t j = 0; j < 4; ++j) skeleton.AddJoint(j == 0 ? -1 : 0, j, zero, identity, zero, "joint", nullptr);
  MeshvaneSkinnedVertexData skin;
  skin.Resize(2, 2);
  skin.AssignVertexWeights(0, {{1, 0.5f}, {3, 0.5f}});
  // Joint 9 does not exist in the skeleton, and a weight of 0 does not count as a reference to
  // joint 2.
  skin.AssignVertexWeights(1, {{9, 1.0f}, {2, 0.0f}});
  // The old entry shows that the output list is replaced.
  std::vector<uint32_t> unreferenced = {42};
  skin.GetUnreferencedJoints(&skeleton, unreferenced);
  EXPECT_EQ(unreferenced, (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(TakeLog(), "ERROR: Vertex skin weight references bone=9 not found in skeleton.\n");
  EXPECT_EQ(FatalErrorText([&] { skin.GetUnreferencedJoints(nullptr, unreferenced); }), "iSkeleton");
}

/*
 * Runs the skeleton optimizer on small hand-made skeletons and checks which joints each vertex
 * ends up bound to, with what weight. A test adds joints, fills the skin table, executes the
 * operation and compares the output rows and the two joint lists in the result. The tests cover
 * merging short leaf joints into their parents, cutting by depth, protecting chosen joints,
 * limiting influences by count and by weight, and the failure paths. The bent cylinder at the end
 * combines several limits on one mesh.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "MessageLogCapture.h"
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"
#include "mesh/MeshvaneSkeleton.h"
#include "optimize/SkeletonOptimizeOperation.h"

using namespace Meshvane;

namespace {

using Row = std::vector<MeshvaneJointWeight>;

// Parent -1 marks a root. The position is relative to the parent unless the skeleton is set to
// world space.
struct JointSpec {
  int32_t parent, index;
  MeshvaneVector3<float> position;
  MeshvaneVector3<float> scale;
};

// Joints must be listed in index order, because the index returned by AddJoint has to match the
// requested one. A failed assertion here ends this helper but not the test that called it.
void AddJoints(MeshvaneSkeleton& skeleton, const std::vector<JointSpec>& joints) {
  for (const JointSpec& j : joints)
    ASSERT_EQ(skeleton.AddJoint(j.parent, j.index, j.position, MeshvaneQuaternion{0, 0, 0, 1}, j.scale, "", nullptr),
              j.index);
}

// A mesh of one point per skin row; the skin table has `influences` slots per vertex.
void FillSkin(MeshvaneMesh& mesh, uint32_t influences, const std::vector<Row>& rows) {
  // The skin table is sized to match the points, one row per vertex. A row may hold fewer weights
  // than the table has slots.
  mesh.ResizeVertexPositions(rows.size());
  mesh.SkinnedVertexData.Resize(static_cast<uint32_t>(rows.size()), influences);
  for (uint32_t v = 0; v < rows.size(); ++v) mesh.SkinnedVertexData.AssignVertexWeights(v, rows[v]);
}

// Returns every slot of the vertex, unused ones with joint -1 included, so tests can also check
// which slot a weight ends up in.
Row RowOf(const MeshvaneMesh& mesh, uint32_t v) {
  const MeshvaneJointWeight* w = mesh.SkinnedVertexData.GetVertexWeights(v);
  return Row(w, w + mesh.SkinnedVertexData.InfluencesPerVertex);
}

// Copies the list out of the result's raw pointer and count. In these tests it holds joints that
// had weight in the input and have none in the output.
std::vector<uint32_t> Removed(const SkeletonOptimizeResult& r) {
  return std::vector<uint32_t>(r.RemovedJointIndices, r.RemovedJointIndices + r.RemovedJointIndexCount);
}
// Joints that no output vertex uses, whether or not the input used them.
std::vector<uint32_t> Unreferenced(const SkeletonOptimizeResult& r) {
  return std::vector<uint32_t>(r.UnreferencedJointIndices, r.UnreferencedJointIndices + r.UnreferencedJointIndexCount);
}

const MeshvaneVector3<float> kUnit(1, 1, 1);

class SkeletonOptimizeTest : public meshtest::LogTest {
 protected:
  // root 0 - A 1 - B 2 - C 3, bones of length 1 along x, relative transforms.
  void MakeChain() {
    AddJoints(skeleton, {{-1, 0, {0, 0, 0}, kUnit}, {0, 1, {1, 0, 0}, kUnit}, {1, 2, {1, 0, 0}, kUnit}, {2, 3, {1, 0, 0}, kUnit}});
  }
  SkeletonOptimizeResult Run(const SkeletonOptimizeSettings& settings) {
    return operation.Execute(&skeleton, &input, &output, settings);
  }

  MeshvaneSkeleton skeleton;
  MeshvaneMesh input, output;
  SkeletonOptimizeOperation operation{nullptr};
};

TEST_F(SkeletonOptimizeTest, AllStepsOffMergesRepeatedJointsAndNormalises) {
  MakeChain();
  // In row 0 the two halves on joint 1 add up to 1 and the empty slot's 0.7 is ignored. In row 1
  // the -0.5 is ignored, leaving 1 and 3, which normalise to 0.25 and 0.75.
  FillSkin(input, 3, {{{1, 0.5f}, {1, 0.5f}, {-1, 0.7f}}, {{2, 1.0f}, {2, -0.5f}, {1, 3.0f}}});
  SkeletonOptimizeResult r = Run(SkeletonOptimizeSettings());
  ASSERT_TRUE(r.Success);
  EXPECT_EQ(RowOf(output, 0)[0].JointIndex, 1);
  EXPECT_FLOAT_EQ(RowOf(output, 0)[0].Weight, 1.0f);
  // Repeats are merged in place: the freed slot becomes -1 and the others do not move up, which is
  // why joint 1 is still in slot 2 of row 1.
  EXPECT_EQ(RowOf(output, 0)[2].JointIndex, -1);
  EXPECT_FLOAT_EQ(RowOf(output, 1)[0].Weight, 0.25f);
  EXPECT_FLOAT_EQ(RowOf(output, 1)[2].Weight, 0.75f);
  EXPECT_EQ(RowOf(output, 1)[1].JointIndex, -1);  // the negative weight does not count
  EXPECT_EQ(Removed(r), std::vector<uint32_t>{});
  // Joints 0 and 3 had no weight to begin with, so they are unreferenced but not removed.
  EXPECT_EQ(Unreferenced(r), (std::vector<uint32_t>{0, 3}));
}

TEST_F(SkeletonOptimizeTest, ShortChainCollapsesOntoTheRoot) {
  MakeChain();
  FillSkin(input, 2, {{{3, 1.0f}}, {{2, 0.5f}, {1, 0.5f}}, {{0, 1.0f}}});
  SkeletonOptimizeSettings settings;
  // A merged leaf can leave its parent as the next leaf, so 3 goes into 2, 2 into 1 and 1 into the
  // root.
  settings.JointDistanceThreshold = 1.0f;  // equal to every bone: merges
  SkeletonOptimizeResult r = Run(settings);
  ASSERT_TRUE(r.Success);
  for (uint32_t v = 0; v < 3; ++v) {
    EXPECT_EQ(RowOf(output, v)[0].JointIndex, 0) << v;
    EXPECT_FLOAT_EQ(RowOf(output, v)[0].Weight, 1.0f) << v;
    // The second vertex had half its weight on joint 2 and half on joint 1. Both halves reach the
    // root and join in one slot.
    EXPECT_EQ(RowOf(output, v)[1].JointIndex, -1) << v;
  }
  EXPECT_EQ(Removed(r), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(Unreferenced(r), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(skeleton.GetJointCount(), 4u);  // the given skeleton is untouched
}

TEST_F(SkeletonOptimizeTest, LeafMergeRules) {
  struct Case {
    const char* name;
    bool worldSpace;
    MeshvaneVector3<float> parentPosition, parentScale, leafPosition, leafScale;
    float threshold;
    bool merged;
  };
  // The offset (3, 4, 0) has length 5, so it merges at 5 and not at 4.999. A parent scale of 2
  // makes a relative bone of length 1 count as 2. In world space the length is the distance
  // between the positions: 6 - 5 = 1 merges at threshold 1, though a scaled length of 2 would not.
  const Case cases[] = {
      {"length equal to threshold", false, {0, 0, 0}, kUnit, {3, 4, 0}, kUnit, 5.0f, true},
      {"slightly longer", false, {0, 0, 0}, kUnit, {3, 4, 0}, kUnit, 4.999f, false},
      {"zero-scale leaf never merges", false, {0, 0, 0}, kUnit, {0.1f, 0, 0}, {0, 0, 0}, 10.0f, false},
      {"parent scale doubles a relative bone", false, {0, 0, 0}, {2, 2, 2}, {1, 0, 0}, kUnit, 1.5f, false},
      {"parent scale doubles, longer threshold", false, {0, 0, 0}, {2, 2, 2}, {1, 0, 0}, kUnit, 2.0f, true},
      {"world space uses the distance", true, {5, 0, 0}, {2, 2, 2}, {6, 0, 0}, kUnit, 1.0f, true},
      {"world space ignores the scale", true, {5, 0, 0}, {9, 9, 9}, {7, 0, 0}, kUnit, 1.5f, false},
  };
  for (const Case& c : cases) {
    MeshvaneSkeleton s;
    s.SetWorldSpaceTransforms(c.worldSpace);
    AddJoints(s, {{-1, 0, c.parentPosition, c.parentScale}, {0, 1, c.leafPosition, c.leafScale}});
    MeshvaneMesh in, out;
    // All the weight is on the leaf, so the joint in the output says directly whether it merged.
    FillSkin(in, 1, {{{1, 1.0f}}});
    SkeletonOptimizeOperation op(nullptr);
    SkeletonOptimizeSettings settings;
    settings.JointDistanceThreshold = c.threshold;
    SkeletonOptimizeResult r = op.Execute(&s, &in, &out, settings);
    ASSERT_TRUE(r.Success) << c.name;
    EXPECT_EQ(RowOf(out, 0)[0].JointIndex, c.merged ? 0 : 1) << c.name;
  }
}

TEST_F(SkeletonOptimizeTest, SingleRootIsNeverMerged) {
  AddJoints(skeleton, {{-1, 0, {0, 0, 0}, kUnit}});
  FillSkin(input, 1, {{{0, 1.0f}}});
  SkeletonOptimizeSettings settings;
  // The only joint is a leaf and a root at once. With no parent to take its weight it must stay,
  // whatever the threshold.
  settings.JointDistanceThreshold = 100.0f;
  SkeletonOptimizeResult r = Run(settings);
  ASSERT_TRUE(r.Success);
  EXPECT_EQ(RowOf(output, 0)[0].JointIndex, 0);
  EXPECT_EQ(r.UnreferencedJointIndexCount, 0u);
}

TEST_F(SkeletonOptimizeTest, DepthCutSendsDeeperJointsToTheirAncestorAtTheCut) {
  MakeChain();
  FillSkin(input, 1, {{{3, 1.0f}}, {{2, 1.0f}}, {{1, 1.0f}}, {{0, 1.0f}}});
  SkeletonOptimizeSettings settings;
  // The root has depth 0, so joint 1 is the last one kept and joints 2 and 3 pass their weight up
  // to it.
  settings.MaximumJointDepth = 1;
  SkeletonOptimizeResult r = Run(settings);
  ASSERT_TRUE(r.Success);
  const int32_t expected[] = {1, 1, 1, 0};
  for (uint32_t v = 0; v < 4; ++v) EXPECT_EQ(RowOf(output, v)[0].JointIndex, expected[v]) << v;
  EXPECT_EQ(Removed(r), (std::vector<uint32_t>{2, 3}));

  // A depth no joint has cuts nothing.
  for (int32_t depth : {-1, 9}) {
    settings.MaximumJointDepth = depth;
    r = Run(settings);
    ASSERT_TRUE(r.Success);
    EXPECT_EQ(r.RemovedJointIndexCount, 0u) << depth;
  }
}

TEST_F(SkeletonOptimizeTest, ProtectedJointsSurviveTheCutAndTheLeafMerge) {
  // 0 - 1 - 2 - 3 - 4, and 2 - 5 (a short leaf of a protected ancestor).
  AddJoints(skeleton, {{-1, 0, {0, 0, 0}, kUnit}, {0, 1, {1, 0, 0}, kUnit}, {1, 2, {1, 0, 0}, kUnit},
                       {2, 3, {1, 0, 0}, kUnit}, {3, 4, {1, 0, 0}, kUnit}, {2, 5, {0.1f, 0, 0}, kUnit}});
  FillSkin(input, 1, {{{4, 1.0f}}, {{3, 1.0f}}, {{2, 1.0f}}, {{5, 1.0f}}});
  // Naming joint 3 also protects its ancestors, since it cannot stay attached without them.
  const uint32_t keep[] = {3};
  SkeletonOptimizeSettings settings;
  settings.MaximumJointDepth = 1;
  settings.KeepJointIndices = keep;
  settings.KeepJointIndexCount = 1;
  SkeletonOptimizeResult r = Run(settings);
  ASSERT_TRUE(r.Success);
  // 3 survives with its ancestors 2 and 1; its unprotected child 4 hands its weight to it; 5 goes
  // to its deepest protected ancestor below the cut, 2.
  const int32_t expected[] = {3, 3, 2, 2};
  for (uint32_t v = 0; v < 4; ++v) EXPECT_EQ(RowOf(output, v)[0].JointIndex, expected[v]) << v;
  EXPECT_EQ(Removed(r), (std::vector<uint32_t>{4, 5}));

  // Leaf merge: protected joints stay, their unprotected short leaves still merge.
  SkeletonOptimizeSettings merge;
  // No bone here is longer than 1, so without protection the whole skeleton would merge into the
  // root.
  merge.JointDistanceThreshold = 1.0f;
  merge.KeepJointIndices = keep;
  merge.KeepJointIndexCount = 1;
  r = Run(merge);
  ASSERT_TRUE(r.Success);
  // Joint 4 merges into 3 and joint 5 into 2, where protection stops any further step up the
  // chain.
  const int32_t expectedMerge[] = {3, 3, 2, 2};
  for (uint32_t v = 0; v < 4; ++v) EXPECT_EQ(RowOf(output, v)[0].JointIndex, expectedMerge[v]) << v;

  // A count of 0 protects nothing.
  merge.KeepJointIndexCount = 0;
  r = Run(merge);
  ASSERT_TRUE(r.Success);
  // Joint 2 becomes a leaf once both of its branches, through 3 and through 5, have merged into
  // it; then the chain folds up to the root.
  for (uint32_t v = 0; v < 4; ++v) EXPECT_EQ(RowOf(output, v)[0].JointIndex, 0) << v;
}

TEST_F(SkeletonOptimizeTest, NestedProtectedJointsKeepTheirOwnSubtrees) {
  MakeChain();  // 0 - 1 - 2 - 3
  FillSkin(input, 1, {{{3, 1.0f}}, {{2, 1.0f}}});
  // Joint 2 is already protected as an ancestor of 3. Naming both must still leave each with its
  // own weight instead of sending that of 3 up to 2.
  const uint32_t keep[] = {2, 3};
  SkeletonOptimizeSettings settings;
  settings.MaximumJointDepth = 1;
  settings.KeepJointIndices = keep;
  settings.KeepJointIndexCount = 2;
  SkeletonOptimizeResult r = Run(settings);
  ASSERT_TRUE(r.Success);
  EXPECT_EQ(RowOf(output, 0)[0].JointIndex, 3);
  EXPECT_EQ(RowOf(output, 1)[0].JointIndex, 2);
  EXPECT_EQ(r.RemovedJointIndexCount, 0u);
}

TEST_F(SkeletonOptimizeTest, InfluenceLimits) {
  MakeChain();
  SkeletonOptimizeSettings settings;
  settings.MaximumInfluencesPerVertex = 2;
  // Joints 2 and 3 tie at 0.3 for the second place, and the one in the earlier slot wins. The
  // remaining 0.4 and 0.3 are divided by their sum 0.7, giving 4/7 and 3/7.
  FillSkin(input, 4, {{{1, 0.4f}, {2, 0.3f}, {3, 0.3f}}, {{1, 0.5f}, {2, 0.5f}}});
  SkeletonOptimizeResult r = Run(settings);
  ASSERT_TRUE(r.Success);
  Row row = RowOf(output, 0);
  EXPECT_EQ(row[0].JointIndex, 1);
  EXPECT_NEAR(row[0].Weight, 4.0f / 7.0f, 1e-6f);
  EXPECT_EQ(row[1].JointIndex, 2);
  EXPECT_NEAR(row[1].Weight, 3.0f / 7.0f, 1e-6f);
  EXPECT_EQ(row[2].JointIndex, -1);
  EXPECT_EQ(row[3].JointIndex, -1);
  // The first vertex was the only one using joint 3, so dropping that influence removes the joint.
  EXPECT_EQ(Removed(r), std::vector<uint32_t>{3});

  // A limit not below the influences per vertex skips the step.
  settings.MaximumInfluencesPerVertex = 4;
  r = Run(settings);
  ASSERT_TRUE(r.Success);
  EXPECT_EQ(RowOf(output, 0)[2].JointIndex, 3);
}

TEST_F(SkeletonOptimizeTest, MinimumWeightKeepsTheStrongestWhenAllAreWeak) {
  MakeChain();
  // In the first row all weights are below 0.5. Dropping them all would leave the vertex unbound,
  // so the largest, 0.4 on joint 2, stays and becomes 1. In the second row just the 0.1 goes.
  FillSkin(input, 3, {{{1, 0.3f}, {2, 0.4f}, {3, 0.3f}}, {{1, 0.9f}, {2, 0.1f}}});
  SkeletonOptimizeSettings settings;
  settings.MinimumInfluenceWeight = 0.5f;
  SkeletonOptimizeResult r = Run(settings);
  ASSERT_TRUE(r.Success);
  // The survivor came from slot 1 and is now in slot 0, so this step moves weights up, unlike the
  // merging of repeated joints.
  EXPECT_EQ(RowOf(output, 0)[0].JointIndex, 2);
  EXPECT_FLOAT_EQ(RowOf(output, 0)[0].Weight, 1.0f);
  EXPECT_EQ(RowOf(output, 0)[1].JointIndex, -1);
  EXPECT_EQ(RowOf(output, 1)[0].JointIndex, 1);
  EXPECT_FLOAT_EQ(RowOf(output, 1)[0].Weight, 1.0f);
  // Joint 3 lost its only weight to the limit without any merge.
  EXPECT_EQ(Removed(r), (std::vector<uint32_t>{3}));
}

TEST_F(SkeletonOptimizeTest, FailuresLeaveOutputAndEarlierResultIntact) {
  MakeChain();
  FillSkin(input, 1, {{{1, 1.0f}}});
  SkeletonOptimizeSettings settings;
  settings.MaximumJointDepth = 1;
  SkeletonOptimizeResult good = Run(settings);
  ASSERT_TRUE(good.Success);
  // A copy to compare with after the failing runs, when the earlier result's own pointer is read
  // again.
  const std::vector<uint32_t> unreferenced = Unreferenced(good);
  // Seven points is a size that no run here would produce, so any write to the output by a failing
  // run would show.
  output.ResizeVertexPositions(7);

  MeshvaneSkeleton empty;
  MeshvaneMesh unskinned;
  unskinned.ResizeVertexPositions(1);
  // Index 1 is valid and 42 is not: one bad entry fails the whole call, and the message names it.
  const uint32_t badKeep[] = {1, 42};
  SkeletonOptimizeSettings badSettings;
  badSettings.KeepJointIndices = badKeep;
  badSettings.KeepJointIndexCount = 2;
  struct Case {
    const IMeshvaneSkeleton* skeleton;
    const IMeshvaneMesh* in;
    IMeshvaneMesh* out;
    SkeletonOptimizeSettings settings;
    std::string message;
  };
  const Case cases[] = {
      {&skeleton, nullptr, &output, settings, "ERROR: Input/output mesh pointer is null.\n"},
      {&skeleton, &input, nullptr, settings, "ERROR: Input/output mesh pointer is null.\n"},
      {nullptr, &input, &output, settings, "ERROR: Skeleton pointer is null.\n"},
      {&empty, &input, &output, settings, "ERROR: Skeleton without joints.\n"},
      {&skeleton, &unskinned, &output, settings, "ERROR: Input mesh skinned vertex data not initalized\n"},
      {&skeleton, &input, &output, badSettings, "ERROR: Keep joint index 42 is not a joint of the skeleton.\n"},
  };
  for (const Case& c : cases) {
    // Empties the log so that the text checked below comes from this case alone.
    ClearLogLines();
    SkeletonOptimizeResult r = operation.Execute(c.skeleton, c.in, c.out, c.settings);
    EXPECT_FALSE(r.Success);
    // A failed run returns null lists and zero counts, never a pointer to a partly filled list.
    EXPECT_EQ(r.RemovedJointIndices, nullptr);
    EXPECT_EQ(r.UnreferencedJointIndices, nullptr);
    EXPECT_EQ(r.RemovedJointIndexCount + r.UnreferencedJointIndexCount, 0u);
    EXPECT_EQ(JoinLogLines(), c.message);
    EXPECT_EQ(output.VertexPositions.size(), 7u);
    // The first result still points to its own lists, so a failing run may not release or
    // overwrite them.
    EXPECT_EQ(std::vector<uint32_t>(good.UnreferencedJointIndices, good.UnreferencedJointIndices + good.UnreferencedJointIndexCount),
              unreferenced);
  }
}

// A bent cylinder skinned to a five-joint chain, every vertex weighted by its distance to each
// joint, four influences per vertex.
TEST_F(SkeletonOptimizeTest, BentCylinderRespectsEveryLimit) {
  // The last bone is about 0.18 long, from (0.15, 0.1), and the one before it about 0.92, so a
  // threshold of 0.2 merges the tip joint alone.
  AddJoints(skeleton, {{-1, 0, {0, 0, 0}, kUnit}, {0, 1, {0, 1, 0}, kUnit}, {1, 2, {0, 1, 0}, kUnit},
                       {2, 3, {0.2f, 0.9f, 0}, kUnit}, {3, 4, {0.15f, 0.1f, 0}, kUnit}});
  // Heights of the joints along the chain, summed from the relative offsets above: 0 + 1 + 1 + 0.9
  // + 0.1 = 3.
  const float jointY[5] = {0, 1, 2, 2.9f, 3.0f};
  const uint32_t rings = 40, sides = 12;
  std::vector<Row> rows;
  for (uint32_t ring = 0; ring < rings; ++ring)
    for (uint32_t side = 0; side < sides; ++side) {
      // Spreads the rings evenly from 0 to 3, both ends included. The product is a float before
      // the division, so nothing is lost to integer division.
      const float y = 3.0f * ring / (rings - 1);
      std::vector<MeshvaneJointWeight> w;
      // The 0.05 keeps the weight finite at a joint: 1 / 0.05 = 20 there, and about 0.95 at a
      // distance of 1.
      for (int32_t j = 0; j < 5; ++j) w.push_back({j, 1.0f / (0.05f + std::fabs(y - jointY[j]))});
      // Sorted from strong to weak so that the cut to four drops the weakest of the five. The rows
      // do not add up to 1, which leaves the normalising to the operation.
      std::sort(w.begin(), w.end(), [](auto& a, auto& b) { return a.Weight > b.Weight; });
      w.resize(4);
      rows.push_back(w);
    }
  FillSkin(input, 4, rows);
  SkeletonOptimizeSettings settings;
  settings.JointDistanceThreshold = 0.2f;
  settings.MaximumInfluencesPerVertex = 2;
  settings.MinimumInfluenceWeight = 0.1f;
  SkeletonOptimizeResult r = Run(settings);
  ASSERT_TRUE(r.Success);
  const std::vector<uint32_t> removed = Removed(r);
  EXPECT_EQ(removed, std::vector<uint32_t>{4});  // the 0.18-long tip bone
  for (uint32_t v = 0; v < rows.size(); ++v) {
    Row row = RowOf(output, v);
    uint32_t valid = 0;
    double sum = 0;
    for (const MeshvaneJointWeight& w : row) {
      if (w.JointIndex == -1) continue;
      ++valid;
      sum += w.Weight;
      // The lower limit holds for the final, normalised weights, with a small allowance for
      // rounding.
      EXPECT_GE(w.Weight, 0.1f * 0.999f);
      // Every weight of a removed joint must have been moved or dropped, so no output slot may
      // still name one.
      EXPECT_EQ(std::count(removed.begin(), removed.end(), uint32_t(w.JointIndex)), 0);
    }
    EXPECT_LE(valid, 2u);
    // Merging, dropping and limiting all change the total, so this shows that the weights are
    // normalised after the last of them.
    EXPECT_NEAR(sum, 1.0, 1e-6);
  }
}

}  // namespace

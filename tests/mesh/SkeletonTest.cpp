/*
 * Exercises the joint tree of MeshvaneSkeleton: adding and removing joints, walking descendants,
 * and looking joints up by index, user pointer, depth or leaf status. Joints are named by
 * caller-chosen indices, with -1 standing for "no parent" on input and for failure on output. Add
 * and BuildSmallTree set up the trees, and Descendants turns a walk back into a list of indices.
 * Parents have to be added before their children, because AddJoint refuses an unknown parent.
 */
#include <gtest/gtest.h>

#include "MessageLogCapture.h"
#include "mesh/MeshvaneSkeleton.h"

using namespace Meshvane;
using meshtest::LogTest;

namespace {

const MeshvaneQuaternion kIdentity{0, 0, 0, 1};

// Stores the joint's index as its x position, so that a query returning just a position still
// tells which joint it found. Returns what AddJoint returns: the index, or -1 on refusal.
int32_t Add(MeshvaneSkeleton& skeleton, int32_t parent, int32_t joint, void* user = nullptr) {
  const MeshvaneVector3<float> p(float(joint), 0, 0);
  const MeshvaneVector3<float> s(1, 1, 1);
  return skeleton.AddJoint(parent, joint, p, kIdentity, s, "j", user);
}

// Root 0 with children 1 and 2; 3 is a child of 1.
void BuildSmallTree(MeshvaneSkeleton& skeleton) {
  Add(skeleton, -1, 0);
  Add(skeleton, 0, 1);
  Add(skeleton, 0, 2);
  Add(skeleton, 1, 3);
}

std::vector<int32_t> Descendants(const MeshvaneSkeleton& skeleton, int32_t joint) {
  std::vector<int32_t> order;
  MeshvaneVector3<float> position;
  // The loop has no bound of its own; it ends when the skeleton reports that there is no i-th
  // descendant.
  for (uint32_t i = 0;; ++i) {
    if (!skeleton.GetDescendantJoint(joint, i, &position, nullptr, nullptr, nullptr, nullptr)) break;
    order.push_back(int32_t(position.x));
  }
  return order;
}

}  // namespace

class SkeletonTest : public LogTest {};

TEST_F(SkeletonTest, ChildCountsAndDescendantOrder) {
  MeshvaneSkeleton skeleton;
  BuildSmallTree(skeleton);
  EXPECT_EQ(skeleton.GetChildJointCount(0), 2u);
  EXPECT_EQ(skeleton.GetChildJointCount(1), 1u);
  EXPECT_EQ(skeleton.GetChildJointCount(2), 0u);
  EXPECT_EQ(skeleton.GetChildJointCount(3), 0u);
  // Parent -1 counts the roots, while an unknown joint such as 8 simply has no children.
  EXPECT_EQ(skeleton.GetChildJointCount(-1), 1u);
  EXPECT_EQ(skeleton.GetChildJointCount(8), 0u);
  // Depth first: the subtree of 1 is finished before its sibling 2 comes up.
  EXPECT_EQ(Descendants(skeleton, 0), (std::vector<int32_t>{1, 3, 2}));
  EXPECT_EQ(Descendants(skeleton, -1), std::vector<int32_t>{});
  EXPECT_EQ(Descendants(skeleton, 8), std::vector<int32_t>{});
}

TEST_F(SkeletonTest, RemoveJointTakesItsDescendants) {
  MeshvaneSkeleton skeleton;
  BuildSmallTree(skeleton);
  EXPECT_TRUE(skeleton.RemoveJoint(1));
  EXPECT_FALSE(skeleton.HasJoint(1));
  EXPECT_FALSE(skeleton.HasJoint(3));
  EXPECT_TRUE(skeleton.HasJoint(0));
  EXPECT_TRUE(skeleton.HasJoint(2));
  EXPECT_EQ(skeleton.GetJointCount(), 2u);
  EXPECT_FALSE(skeleton.RemoveJoint(1));
}

TEST_F(SkeletonTest, RemoveJointReachesBeyondTheDescendantDepthLimit) {
  MeshvaneSkeleton skeleton;
  // Joint 0 gets 299 descendants in a single line, more than the 256 levels that the queries
  // follow.
  const int32_t chain = 300;
  Add(skeleton, -1, 0);
  for (int32_t j = 1; j < chain; ++j) Add(skeleton, j - 1, j);
  Add(skeleton, -1, 1000);
  // The queries stop at the depth limit ...
  EXPECT_EQ(skeleton.CollectChildJoints(0, nullptr, MeshvaneSkeleton::kDescendantDepthLimit), 256u);
  // ... removal does not: no joint may keep a parent pointer into a freed record.
  EXPECT_TRUE(skeleton.RemoveJoint(0));
  EXPECT_EQ(skeleton.GetJointCount(), 1u);
  EXPECT_TRUE(skeleton.HasJoint(1000));
  std::vector<MeshvaneSkeletonJoint*> leaves;
  skeleton.GetLeafJoints(leaves);
  // Joints left over from the chain would show up here as a second leaf.
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0]->Index, 1000);
}

TEST_F(SkeletonTest, AddJointRefusesMissingParentAndDuplicateIndex) {
  MeshvaneSkeleton skeleton;
  EXPECT_EQ(Add(skeleton, 7, 1), -1);
  EXPECT_EQ(TakeLog(), "ERROR: Parent joint with specified index not found.\n");
  EXPECT_EQ(Add(skeleton, -1, 2), 2);
  EXPECT_EQ(Add(skeleton, -1, 2), -1);
  EXPECT_EQ(TakeLog(), "ERROR: Joint with specified index already added.\n");
  EXPECT_EQ(skeleton.GetJointCount(), 1u);
}

TEST_F(SkeletonTest, JointIndicesAscendAndAreCappedByCapacity) {
  MeshvaneSkeleton skeleton;
  Add(skeleton, -1, 5);
  Add(skeleton, -1, 1);
  Add(skeleton, -1, 9);
  // The -7 marks slots that were not written.
  int32_t indices[3] = {-7, -7, -7};
  // The result is the total number of joints even when the capacity is smaller, so a caller can
  // detect a short buffer or, with a null one, ask for the size first.
  EXPECT_EQ(skeleton.GetJointIndices(indices, 2), 3u);
  EXPECT_EQ(indices[0], 1);
  EXPECT_EQ(indices[1], 5);
  EXPECT_EQ(indices[2], -7);
  EXPECT_EQ(skeleton.GetJointIndices(nullptr, 2), 3u);
}

TEST_F(SkeletonTest, UserPointersAndJointRoundTrip) {
  MeshvaneSkeleton skeleton;
  int shared = 0, other = 0;
  Add(skeleton, -1, 4, &shared);
  Add(skeleton, -1, 2, &shared);
  Add(skeleton, 2, 3, &other);
  // Joint 4 was added first, yet 2 is found: the lowest index wins, not the oldest joint.
  EXPECT_EQ(skeleton.FindJointByUserPointer(&shared), 2);
  EXPECT_EQ(skeleton.FindJointByUserPointer(nullptr), -1);
  void* user = nullptr;
  EXPECT_TRUE(skeleton.GetJointUserPointer(3, &user));
  EXPECT_EQ(user, &other);
  EXPECT_FALSE(skeleton.GetJointUserPointer(8, &user));

  const MeshvaneVector3<float> position(1.5f, -2, 3), scale(2, 3, 4);
  // Not of unit length (the squares add up to 0.95), so a normalisation on the way in would change
  // the values read back.
  const MeshvaneQuaternion rotation{0.1f, 0.2f, 0.3f, 0.9f};
  ASSERT_EQ(skeleton.AddJoint(3, 11, position, rotation, scale, "Hand.L", &other), 11);
  MeshvaneVector3<float> p, s;
  MeshvaneQuaternion r{};
  const char* name = nullptr;
  // Still holds &other from the lookup above, which is also the value expected next; without the
  // reset a missing write would go unnoticed.
  user = nullptr;
  ASSERT_TRUE(skeleton.GetJoint(11, &p, &r, &s, &name, &user));
  EXPECT_EQ(p, position);
  EXPECT_EQ(s, scale);
  EXPECT_EQ(r.x, 0.1f);
  EXPECT_EQ(r.w, 0.9f);
  EXPECT_STREQ(name, "Hand.L");
  EXPECT_EQ(user, &other);
  EXPECT_FALSE(skeleton.GetJoint(12, &p, &r, &s, &name, &user));
  // Null outputs are skipped, a null name is stored as empty.
  EXPECT_TRUE(skeleton.GetJoint(11, nullptr, nullptr, nullptr, nullptr, nullptr));
  ASSERT_EQ(skeleton.AddJoint(-1, 20, position, rotation, scale, nullptr, nullptr), 20);
  ASSERT_TRUE(skeleton.GetJoint(20, nullptr, nullptr, nullptr, &name, nullptr));
  EXPECT_STREQ(name, "");
}

TEST_F(SkeletonTest, JointsAtDepthAndLeaves) {
  MeshvaneSkeleton skeleton;
  BuildSmallTree(skeleton);
  Add(skeleton, -1, 7);
  std::vector<MeshvaneSkeletonJoint*> joints;
  // Captures the list by reference, so each call reads the result of the latest query.
  auto indices = [&] {
    std::vector<int32_t> out;
    for (auto* j : joints) out.push_back(j->Index);
    return out;
  };
  skeleton.GetJointsAtDepth(0, joints);
  EXPECT_EQ(indices(), (std::vector<int32_t>{0, 7}));
  // The roots from the previous query are gone: the output list is replaced, not appended to.
  skeleton.GetJointsAtDepth(2, joints);
  EXPECT_EQ(indices(), (std::vector<int32_t>{3}));
  skeleton.GetLeafJoints(joints);
  EXPECT_EQ(indices(), (std::vector<int32_t>{2, 3, 7}));
}

/*
 * Runs the skeleton optimization twice on one vertex and a two-joint chain: first without skin
 * weights, which must fail with a logged error, then with them, when the tip must fold into the
 * root.
 */
#include "HostLibrary.h"

using namespace Meshvane;
using hosttest::HostTest;

TEST_F(HostTest, SkeletonOptimizeThroughTheHostInterface) {
  ISkeletonOptimizeOperation* op = sdk->AllocSkeletonOptimizeOperation();
  ASSERT_NE(op, nullptr);
  IMeshvaneSkeleton* skeleton = sdk->AllocSkeleton();
  IMeshvaneMesh* input = sdk->AllocMesh();
  IMeshvaneMesh* output = sdk->AllocMesh();
  const MeshvaneVector3<float> one(1, 1, 1);
  skeleton->AddJoint(-1, 0, MeshvaneVector3<float>(0, 0, 0), MeshvaneQuaternion{0, 0, 0, 1}, one, "root", nullptr);
  skeleton->AddJoint(0, 1, MeshvaneVector3<float>(0, 0.5f, 0), MeshvaneQuaternion{0, 0, 0, 1}, one, "tip", nullptr);
  // Only the position is sized, so the first Execute finds no skin data.
  input->ResizeVertexPositions(1);

  SkeletonOptimizeSettings settings;
  SkeletonOptimizeResult r = op->Execute(skeleton, input, output, settings);
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(Log(), "ERROR: Input mesh skinned vertex data not initalized\n");

  input->GetSkinnedVertexData()->Resize(1, 2);
  const MeshvaneJointWeight weights[2] = {{1, 0.75f}, {0, 0.25f}};
  input->GetSkinnedVertexData()->SetVertexWeights(weights, 0);
  // The tip lies 0.5 from the root, within this threshold, so it is the joint removed.
  settings.JointDistanceThreshold = 1.0f;
  r = op->Execute(skeleton, input, output, settings);
  ASSERT_TRUE(r.Success);
  ASSERT_EQ(r.RemovedJointIndexCount, 1u);
  EXPECT_EQ(r.RemovedJointIndices[0], 1u);
  const MeshvaneJointWeight* out = output->GetSkinnedVertexData()->GetVertexWeights(0);
  // The tip's 0.75 moves to the root's 0.25, giving one influence of 1.0; the freed slot holds
  // joint -1.
  EXPECT_EQ(out[0].JointIndex, 0);
  EXPECT_FLOAT_EQ(out[0].Weight, 1.0f);
  EXPECT_EQ(out[1].JointIndex, -1);
  // The input skeleton keeps both joints; the removal shows in the result and the output weights.
  EXPECT_EQ(skeleton->GetJointCount(), 2u);

  sdk->DeallocSkeletonOptimizeOperation(op);
  sdk->DeallocMesh(input);
  sdk->DeallocMesh(output);
  sdk->DeallocSkeleton(skeleton);
}

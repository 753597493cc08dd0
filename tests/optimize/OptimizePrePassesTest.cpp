// The passes the optimize operation runs before decimation: skeleton optimization, t-junction
// repair and feature weights. The position-only road reads neither skin weights nor vertex
// weights, so what the skeleton and feature passes hand on is checked on the mesh the road is
// given; the t-junction pass also shows in the output.
#include <gtest/gtest.h>

#include <vector>

#include "DecimationTestSupport.h"
#include "MessageLogCapture.h"
#include "mesh/MeshvaneSkeleton.h"
#include "optimize/OptimizeOperation.h"

using namespace optimizetest;

namespace {

class OptimizePrePasses : public meshtest::LogTest {};

OptimizeSettings PositionOnly(float ratio) {
  OptimizeSettings s;
  s.AlgorithmStrategy = static_cast<uint32_t>(OptimizeAlgorithmStrategy::PositionOnly);
  s.TargetTriangleRatio = ratio;
  return s;
}

// A sphere whose every vertex hangs on joints 0 and 1; joint 1 is a leaf 0.01 from joint 0.
struct SkinnedSphere {
  MeshvaneMesh mesh = Sphere(8, 6);
  MeshvaneSkeleton skeleton;
  SkinnedSphere() {
    mesh.SkinnedVertexData.Resize(static_cast<uint32_t>(mesh.VertexPositions.size()), 2);
    for (uint32_t v = 0; v < mesh.VertexPositions.size(); ++v)
      mesh.SkinnedVertexData.AssignVertexWeights(v, {{0, 0.6f}, {1, 0.4f}});
    skeleton.AddJoint(-1, 0, Vec3f(0, 0, 0), MeshvaneQuaternion{0, 0, 0, 1}, Vec3f(1, 1, 1), "root", nullptr);
    skeleton.AddJoint(0, 1, Vec3f(0, 0.01f, 0), MeshvaneQuaternion{0, 0, 0, 1}, Vec3f(1, 1, 1), "tip", nullptr);
  }
};

TEST_F(OptimizePrePasses, SkeletonPassHandsOnTheMergedWeights) {
  SkinnedSphere input;
  ASSERT_TRUE(input.mesh.IsValid());
  OptimizeSettings s = PositionOnly(0.5f);
  s.Skeleton = &input.skeleton;
  s.SkeletonOptimization.JointDistanceThreshold = 0.1f;
  OptimizeOperation operation(nullptr);
  MeshvaneMesh working;
  const IMeshvaneMesh* handedOn = operation.PrepareDecimationInput(&input.mesh, working, s);
  ASSERT_EQ(handedOn, &working);
  ASSERT_EQ(working.SkinnedVertexData.GetVertexCount(), input.mesh.VertexPositions.size());
  for (uint32_t v = 0; v < working.SkinnedVertexData.GetVertexCount(); ++v) {
    const MeshvaneJointWeight* row = working.SkinnedVertexData.GetVertexWeights(v);
    EXPECT_EQ(row[0].JointIndex, 0);  // the tip merged into the root
    EXPECT_FLOAT_EQ(row[0].Weight, 1.0f);
    EXPECT_EQ(row[1].JointIndex, -1);
  }
  EXPECT_EQ(working.WedgeIndices, input.mesh.WedgeIndices);
  EXPECT_EQ(input.mesh.SkinnedVertexData.GetVertexWeights(0)[1].JointIndex, 1);  // the host's mesh stays

  // Without limits the pass does not run and the input is read directly.
  s.SkeletonOptimization.JointDistanceThreshold = 0.0f;
  MeshvaneMesh unused;
  EXPECT_EQ(operation.PrepareDecimationInput(&input.mesh, unused, s), &input.mesh);
  EXPECT_EQ(TakeLog(), "");
}

// The unit cube of TJunctionsTest with a 2 x 2 top: each side's top edge runs past the middle
// vertex of the top's rim, leaving four cracks.
MeshvaneMesh CrackedCube() {
  MeshvaneMesh mesh;
  std::vector<Vec3f> positions;
  std::vector<uint32_t> wedges = {0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4, 3, 4, 7, 3, 7, 6, 4, 5, 8, 4, 8, 7};  // top
  for (uint32_t j = 0; j <= 2; ++j)
    for (uint32_t i = 0; i <= 2; ++i) positions.emplace_back(0.5f * float(i), 0.5f * float(j), 1.0f);
  for (const Vec3f& p : {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 1, 0), Vec3f(0, 1, 0)}) positions.push_back(p);
  const uint32_t b00 = 9, b10 = 10, b11 = 11, b01 = 12, t00 = 0, t10 = 2, t11 = 8, t01 = 6;
  wedges.insert(wedges.end(), {b00, b01, b11, b00, b11, b10, b00, b10, t10, b00, t10, t00, b10, b11, t11, b10, t11,
                               t10, b11, b01, t01, b11, t01, t11, b01, b00, t00, b01, t00, t01});
  mesh.VertexPositions = positions;
  mesh.WedgeIndices = wedges;
  mesh.WedgeNormals.assign(wedges.size(), Vec3f(0, 0, 1));
  mesh.WedgeTangents.assign(wedges.size(), Vec3f(1, 0, 0));
  mesh.WedgeBinormals.assign(wedges.size(), Vec3f(0, 1, 0));
  mesh.WedgeTexCoords[0].assign(wedges.size(), MeshvaneVector2<float>(0, 0));
  mesh.FaceMaterialIndices.assign(wedges.size() / 3, 0);
  mesh.FaceSmoothingGroups.assign(wedges.size() / 3, 1);
  return mesh;
}

TEST_F(OptimizePrePasses, TJunctionPassClosesTheCracksBeforeDecimation) {
  const MeshvaneMesh input = CrackedCube();
  ASSERT_TRUE(input.IsValid());
  ASSERT_EQ(OpenEdges(input).size(), 12u);  // per crack, the side's long edge and the top's two short ones
  OptimizeSettings s = PositionOnly(1.0f);
  s.TJunctionThreshold = 1e-4f;
  OptimizeOperation operation(nullptr);
  MeshvaneMesh working;
  OptimizeSettings copy = s;
  ASSERT_EQ(operation.PrepareDecimationInput(&input, working, copy), &working);
  EXPECT_TRUE(OpenEdges(working).empty());

  // Through Execute: at ratio 1 nothing collapses, so the output shows what the pass did.
  MeshvaneMesh output;
  ASSERT_TRUE(operation.Execute(&input, &output, s).Success);
  EXPECT_TRUE(IsClosedManifold(output));
  s.TJunctionThreshold = 0.0f;
  ASSERT_TRUE(operation.Execute(&input, &output, s).Success);
  EXPECT_FALSE(OpenEdges(output).empty());
  TakeLog();
}

TEST_F(OptimizePrePasses, FeaturePassWeighsTheVerticesTheHostLeftAtZero) {
  const MeshvaneMesh sphere = Sphere(6, 4);
  std::vector<float> features;
  ASSERT_TRUE(sphere.CalculateVertexFeatureValues(140.0f, 2, features));
  ASSERT_GT(*std::max_element(features.begin(), features.end()), 0.0f);
  for (const auto& [level, factor] : {std::make_pair(4u, 0.2f), std::make_pair(5u, 0.75f)}) {
    MeshvaneMesh input = sphere;
    input.VertexOptimizerWeights.assign(input.VertexPositions.size(), 0.0f);
    input.VertexOptimizerWeights[1] = 2.0f;
    OptimizeSettings s = PositionOnly(0.5f);
    s.GeometryImportance = level;
    OptimizeOperation operation(nullptr);
    MeshvaneMesh working;
    ASSERT_EQ(operation.PrepareDecimationInput(&input, working, s), &working);
    EXPECT_TRUE(s.UseVertexWeights);
    ASSERT_EQ(working.VertexOptimizerWeights.size(), features.size());
    for (size_t v = 0; v < features.size(); ++v) {
      EXPECT_EQ(working.VertexOptimizerWeights[v], v == 1 ? 2.0f : features[v] * factor) << level << " vertex " << v;
    }
    EXPECT_EQ(input.VertexOptimizerWeights[0], 0.0f);

    // Weights are derived from importance levels 4 and 5 only.
    OptimizeSettings normal = PositionOnly(0.5f);
    MeshvaneMesh unused;
    EXPECT_EQ(operation.PrepareDecimationInput(&input, unused, normal), &input);
    EXPECT_FALSE(normal.UseVertexWeights);
  }
}

}  // namespace

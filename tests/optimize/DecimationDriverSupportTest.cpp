/*
 * Checks the steps around a decimation run: importance levels become weights, mesh channels become
 * an attribute layout, a ratio or count becomes a target face count, and sparse joint weights
 * become dense rows. On the way out, progress is forwarded to a callback, skin weights are blended
 * and written, and deviation, normals and tangents are finished. Inputs are small and made by
 * hand, so the expected numbers can be worked out on paper. Several tests change one settings,
 * skin or hook object step by step, so a later expectation can depend on values set earlier in the
 * same test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "MessageLogCapture.h"
#include "OptimizerHookHost.h"
#include "TestMeshes.h"
#include "mesh/MeshvaneMesh.h"
#include "mesh/MeshvaneSkeleton.h"
#include "optimize/DecimationDriverSupport.h"
#include "optimize/DecimationProgress.h"
#include "optimize/ImportanceMappers.h"
#include "optimize/OptimizeOperation.h"
#include "optimize/SmartOptimizerState.h"
#include "optimize/VertexAttributeLayout.h"

using namespace Meshvane;

namespace {

// Fixture for the tests that compare log text through TakeLog; the others use plain TEST.
class DriverSupport : public meshtest::LogTest {};

// Fields other than the strategy keep their defaults, and some tests rely on that, for instance on
// the default texture importance in the attribute weight test.
OptimizeSettings WithStrategy(uint32_t strategy) {
  OptimizeSettings s;
  s.AlgorithmStrategy = strategy;
  return s;
}

}  // namespace

TEST(OptimizeSettingsRecord, DefaultsAreThoseOfTheInterface) {
  const OptimizeSettings s;
  EXPECT_EQ(s.AlgorithmStrategy, 4u);
  EXPECT_EQ(s.TargetTriangleRatio, 1.0f);
  EXPECT_EQ(s.WeldNormalAngleThreshold, 90.0f);
  EXPECT_EQ(s.HardAngleThreshold, 70.0f);
  EXPECT_EQ(s.HealNormals, 2u);
  EXPECT_TRUE(s.NormalRecalculationOption && s.PreserveSeams && s.PreserveBorders && s.OptimalPlacement &&
              s.WeldRespectShells);
  EXPECT_EQ(s.MeshScaleFactor, 1.0f);
  EXPECT_EQ(s.Skeleton, nullptr);
  // Five levels that average 3; the sum alone does not show which field moved if a default
  // changes.
  EXPECT_EQ(s.BorderImportance + s.TextureImportance + s.ShadingImportance + s.GeometryImportance +
                s.SkinningImportance,
            15u);
  const OptimizeResult r;
  EXPECT_FALSE(r.Success);
  // A negative value cannot be mistaken for a measured deviation, so it marks a result that has
  // not been filled in.
  EXPECT_EQ(r.MeshDeviation, -1.0f);
}

TEST(ImportanceMappers, LevelsMapThroughTheirTables) {
  MeshBuildParameters parameters;
  parameters.boundingRadius = 2.0f;
  parameters.buildRadius = 100.0;  // the penalty reads the radius in build units only
  // With a build radius of 100 this is 10 / 50 = 0.2, so the strategy 4 seam penalties below are
  // 0.1 at level 2 and 2.0 at level 5. Reading the bounding radius of 2 instead would give about
  // 0.028 and fail those rows.
  const double r = std::sqrt(100.0) / 50.0;
  struct Case {
    uint32_t strategy, level;
    double cluster, seam, normal, texCoord, skinning;
  };
  // A row holds the strategy, the level, then the five expected results. The seam penalty is a
  // plain number for strategies 0 and 2 but scales with the build radius for strategy 4, which is
  // why the out-of-range rows expect r even under strategy 0.
  const Case cases[] = {
      {0, 0, 0.1, 0.0, 0.25, 0.25, 0.0},      {0, 3, 1.0, 2.0, 1.85, 1.0, 1.0},
      {0, 4, 2.0, 2.0, 1.85, 5.0, 5.0},       {2, 5, 5.0, 3.0, 5.0, 10.0, 10.0},
      {4, 2, 0.5, r / 2, 1.0, 0.75, 0.5},     {4, 5, 5.0, 10 * r, 2.0, 10.0, 10.0},
      // Out of range: the strategy-4 defaults, whatever the strategy.
      {0, 7, 1.0, r, 1.5, 1.0, 1.0},          {0, uint32_t(-1), 1.0, r, 1.5, 1.0, 1.0},
  };
  for (const Case& c : cases) {
    OptimizeSettings s = WithStrategy(c.strategy);
    // One level goes into all three importances, so a single row can check the five mappers
    // together.
    s.ShadingImportance = s.TextureImportance = s.SkinningImportance = c.level;
    EXPECT_DOUBLE_EQ(MapShadingImportanceToClusterWeight(s), c.cluster) << c.strategy << "/" << int(c.level);
    EXPECT_DOUBLE_EQ(MapShadingImportanceToSeamPenalty(s, parameters), c.seam) << c.strategy << "/" << int(c.level);
    EXPECT_DOUBLE_EQ(MapShadingImportanceToNormalWeight(s), c.normal) << c.strategy << "/" << int(c.level);
    EXPECT_DOUBLE_EQ(MapTextureImportanceToTexCoordWeight(s), c.texCoord) << c.strategy << "/" << int(c.level);
    EXPECT_DOUBLE_EQ(MapSkinningImportanceToWeight(s), c.skinning) << c.strategy << "/" << int(c.level);
  }
}

TEST(ImportanceMappers, BorderWeightIsForTheStagedStrategyOnly) {
  OptimizeSettings s = WithStrategy(4);
  s.BorderImportance = 4;
  EXPECT_EQ(MapBorderImportanceToWeight(s), 2500.0);
  s.BorderImportance = 9;
  // Level 9 is out of range and falls back to 100 instead of failing.
  EXPECT_EQ(MapBorderImportanceToWeight(s), 100.0);
  s.AlgorithmStrategy = 2;
  // An empty string means that no fatal error was reported: the unsupported strategy is signalled
  // by an exception, which the block below catches directly.
  EXPECT_EQ(meshtest::FatalErrorText([&] { MapBorderImportanceToWeight(s); }), "");
  bool thrown = false;
  try {
    MapBorderImportanceToWeight(s);
  } catch (std::logic_error* error) {
    thrown = true;
    delete error;
  }
  EXPECT_TRUE(thrown);
}

TEST(VertexAttributeLayout, ChannelsBecomeEntriesInOrder) {
  MeshvaneMesh mesh;
  meshtest::FillValidMesh(mesh, 3, {0, 1, 2});
  // With this channel emptied, the three normal components are the only entries left.
  mesh.WedgeTexCoords[0].clear();
  VertexAttributePresence presence = GetVertexAttributePresence(&mesh);
  EXPECT_EQ(GetVertexAttributeCount(presence), 3u);
  VertexAttributeLayout layout = BuildVertexAttributeLayout(presence);
  ASSERT_EQ(layout.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(layout[i].AttributeIndex, i);
    EXPECT_EQ(layout[i].Kind, VertexAttributeKind::NormalWeight);
    // The normal's components are consecutive floats starting at byte 12, giving 12, 16 and 20.
    EXPECT_EQ(layout[i].Source, 12u + 4 * i);
  }
  EXPECT_TRUE(presence.TangentFrame);

  mesh.WedgeTexCoords[0].resize(3);
  mesh.WedgeTexCoords[5].resize(3);
  mesh.WedgeColors[2].resize(3);
  // The tangent frame needs tangents and binormals together, so losing one of them clears the
  // flag. The entry count does not depend on it.
  mesh.WedgeBinormals.clear();
  presence = GetVertexAttributePresence(&mesh);
  EXPECT_FALSE(presence.TangentFrame);
  layout = BuildVertexAttributeLayout(presence);
  // Three normal components, two texture channels of two floats and one colour channel of four
  // floats: 3 + 4 + 4 = 11.
  ASSERT_EQ(layout.size(), 11u);
  EXPECT_EQ(GetVertexAttributeCount(presence), 11u);
  EXPECT_EQ(layout[3].Source, 112u);
  EXPECT_EQ(layout[4].Source, 116u);
  // Entries are packed without gaps for absent channels, but the source offset still follows the
  // channel number: channel 5 at 8 bytes per channel is 40 past the start at 112.
  EXPECT_EQ(layout[5].Source, 112u + 40u);
  EXPECT_EQ(layout[6].Kind, VertexAttributeKind::Compared | VertexAttributeKind::TexCoordWeight);
  for (uint32_t i = 7; i < 11; ++i) {
    EXPECT_EQ(layout[i].Kind, VertexAttributeKind::ColorWeight);
    // Colour channel 2 starts 2 * 16 = 32 bytes past offset 48, and its four floats follow one
    // another.
    EXPECT_EQ(layout[i].Source, 48u + 32u + 4 * (i - 7));
  }
}

TEST_F(DriverSupport, AttributeWeightsFollowImportanceAndHook) {
  // The last entry is compared but carries no weight kind, which is what provokes the logged error
  // and the fallback weight of 1 below.
  VertexAttributeLayout layout = {{0, VertexAttributeKind::NormalWeight, 12},
                                  {1, VertexAttributeKind::Compared | VertexAttributeKind::TexCoordWeight, 112},
                                  {2, VertexAttributeKind::ColorWeight, 48},
                                  {3, VertexAttributeKind::Compared, 0}};
  OptimizeSettings s = WithStrategy(0);
  s.ShadingImportance = 0;
  s.GeometryImportance = 0;
  std::vector<double> w = BuildAttributeWeights(s, layout, nullptr);
  ASSERT_EQ(w.size(), 4u);
  // Shading level 0 under strategy 0 maps to 0.25, so the normal weight is 0.3. Colour takes a
  // further factor of 0.25, giving 0.075.
  EXPECT_DOUBLE_EQ(w[0], 0.25 * 1.2);
  EXPECT_DOUBLE_EQ(w[1], 1.0 * 1.2);
  EXPECT_DOUBLE_EQ(w[2], 0.25 * 0.25 * 1.2);
  EXPECT_EQ(w[3], 1.0);
  EXPECT_EQ(TakeLog(), "ERROR: Missing weight for attribute at index=3\n");

  IOptimizerDebugHook hook;
  hook.texCoordWeight = 2.0f;
  hook.normalWeightScale = 3.0;
  w = BuildAttributeWeights(s, layout, &hook);
  // The hook's texture weight replaces the computed one outright, without the factor 1.2, while
  // its normal scale multiplies the computed weight: 3 * 0.3 = 0.9.
  EXPECT_EQ(w[1], 2.0);
  EXPECT_DOUBLE_EQ(w[0], 3.0 * 0.25 * 1.2);
  TakeLog();
}

TEST(DecimationDriverSupport, TargetFaceCountIsAtLeastFour) {
  OptimizeSettings s;
  s.TargetTriangleRatio = 0.3f;
  // 10 * 0.3 is 3 faces, raised to the minimum of 4.
  EXPECT_EQ(ComputeTargetFaceCount(10, s), 4u);
  EXPECT_EQ(ComputeTargetFaceCount(1000, s), 300u);
  s.TargetTriangleRatio = 7.0f;
  // A ratio above 1 cannot ask for more faces than the mesh has.
  EXPECT_EQ(ComputeTargetFaceCount(1000, s), 1000u);
  s.TargetTriangleRatio = std::nanf("");
  // NaN fails ordinary range comparisons, so it needs its own expectation; it ends at the minimum.
  EXPECT_EQ(ComputeTargetFaceCount(1000, s), 4u);
  // From here the ratio is still NaN, so 700 below can come only from the explicit count, which
  // takes precedence but obeys the same minimum.
  s.TargetTriangleCount = 2;
  EXPECT_EQ(ComputeTargetFaceCount(1000, s), 4u);
  s.TargetTriangleCount = 700;
  EXPECT_EQ(ComputeTargetFaceCount(1000, s), 700u);
}

TEST_F(DriverSupport, SkinRowsIgnoreEntriesThatDoNotCount) {
  MeshvaneSkinnedVertexData skin;
  skin.Resize(2, 2);
  // Two entries per vertex. Vertex 1 has a negative joint and a zero weight, so neither counts and
  // its dense row stays all zero.
  skin.JointWeights = {{0, 0.5f}, {7, 0.5f}, {-1, 0.9f}, {3, 0.0f}};
  DecimationSkinningData rows;
  ASSERT_TRUE(BuildDecimatorSkinRows(skin, 2, nullptr, rows));
  EXPECT_EQ(rows.InfluencesPerVertex, 2u);
  ASSERT_EQ(rows.RowCount(), 2u);
  EXPECT_EQ(rows.JointCount, 8u);  // joints 0 and 7: 8 entries
  EXPECT_EQ(rows.Weights, (std::vector<float>{0.5f, 0, 0, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0}));

  // A joint the skeleton lacks does not size the rows.
  MeshvaneSkeleton skeleton;
  // With a single joint, the rows shrink from eight entries to one.
  skeleton.AddJoint(-1, 0, MeshvaneVector3<float>(0, 0, 0), MeshvaneQuaternion{0, 0, 0, 1},
                    MeshvaneVector3<float>(1, 1, 1), "root", nullptr);
  skin.JointWeights[1] = {2000000000, 0.5f};
  ASSERT_TRUE(BuildDecimatorSkinRows(skin, 2, &skeleton, rows));
  // The dropped influence is not made up for: vertex 0 keeps 0.5 and is not renormalised here.
  EXPECT_EQ(rows.Weights, (std::vector<float>{0.5f, 0.0f}));
  EXPECT_EQ(TakeLog(), "");

  // Without a skeleton such a joint would need rows of two billion floats.
  EXPECT_FALSE(BuildDecimatorSkinRows(skin, 2, nullptr, rows));
  // The rows filled by the previous call are cleared on failure, so no stale weights remain.
  EXPECT_TRUE(rows.Empty());
  EXPECT_NE(TakeLog().find("ERROR: Skin weights name joint 2000000000"), std::string::npos);

  // A table that covers fewer vertices than the mesh is refused before anything is sized.
  EXPECT_FALSE(BuildDecimatorSkinRows(skin, 3, nullptr, rows));
  // The skin still names the huge joint, yet this is the whole log, so the vertex count is checked
  // before the joints.
  EXPECT_EQ(TakeLog(), "ERROR: Skin weights cover 2 vertices, the mesh has 3; skin weights ignored.\n");
}

TEST(DecimationDriverSupport, OutputSkinWeightsBlendLimitAndWrite) {
  DecimationSkinningData skin;
  skin.InfluencesPerVertex = 3;
  skin.JointCount = 3;
  skin.Weights = {0.2f, 0.8f, 0.0f, 0.6f, 0.4f, 0.0f, 0.0f, 0.2f, 0.8f, 0.1f, 0.1f, 0.8f};
  SkeletonOptimizeSettings limits;
  limits.MaximumInfluencesPerVertex = 2;
  MeshvaneSkinnedVertexData output;
  // The map sends input vertices 0, 1 and 3 to output vertex 0, and vertex 2 to output vertex 1.
  WriteOutputSkinWeights(skin, {0, 0, 1, 0}, 2, 3, limits, output);
  ASSERT_EQ(output.VertexCount, 2u);
  // ((a + b) / 2 + d) / 2 = (0.25, 0.35, 0.4): the two strongest, renormalised.
  const MeshvaneJointWeight* w0 = output.GetVertexWeights(0);
  // Blending is a running halving, so order matters: a plain mean of the three rows would be about
  // (0.3, 0.43, 0.27) and would drop joint 2 instead of joint 0. The kept influences come out in
  // joint order, not by strength, and the unused slot is marked -1.
  EXPECT_EQ(w0[0].JointIndex, 1);
  EXPECT_FLOAT_EQ(w0[0].Weight, 0.35f / 0.75f);
  EXPECT_EQ(w0[1].JointIndex, 2);
  EXPECT_FLOAT_EQ(w0[1].Weight, 0.4f / 0.75f);
  EXPECT_EQ(w0[2].JointIndex, -1);
  const MeshvaneJointWeight* w1 = output.GetVertexWeights(1);
  EXPECT_EQ(w1[0].JointIndex, 1);
  EXPECT_FLOAT_EQ(w1[0].Weight, 0.2f);
  EXPECT_EQ(w1[1].JointIndex, 2);
}

TEST(DecimationProgress, ForwardsToTheOperationAndSpreadsSmartRuns) {
  OptimizeOperation operation(nullptr);
  std::vector<std::vector<double>> calls;
  operation._progressCallback = [&](IOptimizeOperation*, const IMeshvaneMesh*, IMeshvaneMesh*, float p, unsigned live,
                                    unsigned target) { calls.push_back({p, double(live), double(target)}); };
  // Start and target counts of 0 make the decimator's own fraction, live count and target pass
  // through.
  DecimationProgressContext direct{&operation, nullptr, nullptr, 0, 0};
  ForwardDecimationProgress(nullptr, &direct, 0.25f, 750, 0);
  DecimationProgressContext smart{&operation, nullptr, nullptr, 1000, 100};
  // The fraction is recomputed over the whole run as (1000 - 550) / (1000 - 100) = 0.5, so the 0.9
  // passed in is ignored. The callback also sees the overall target of 100, not the 500 of this
  // call.
  ForwardDecimationProgress(nullptr, &smart, 0.9f, 550, 500);
  // A target above the start face count, a live count above the start, a decimator fraction out
  // of range: every value lands in [0, 1].
  DecimationProgressContext above{&operation, nullptr, nullptr, 1000, 5000};
  ForwardDecimationProgress(nullptr, &above, 0.5f, 900, 5000);
  ForwardDecimationProgress(nullptr, &smart, 0.0f, 1200, 100);
  ForwardDecimationProgress(nullptr, &direct, 1.5f, 10, 4);
  ForwardDecimationProgress(nullptr, &direct, std::nanf(""), 10, 4);
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0], (std::vector<double>{0.25, 750, 0}));
  EXPECT_EQ(calls[1], (std::vector<double>{0.5, 550, 100}));
  EXPECT_EQ(calls[2][0], 0.0);
  EXPECT_EQ(calls[3][0], 0.0);
  EXPECT_EQ(calls[4][0], 1.0);
  EXPECT_EQ(calls[5][0], 0.0);
  EXPECT_EQ(meshtest::FatalErrorText([] { ForwardDecimationProgress(nullptr, nullptr, 0.5f, 1, 1); }),
            "helper != nullptr");
}

TEST(OutputMeshFinishing, DeviationIsInMeshUnitsForEveryStrategy) {
  OptimizeOperation operation(nullptr);
  MeshvaneMesh output;
  MeshBuildParameters parameters;
  parameters.meshBuildScaleFactor = 2.0;
  SmartOptimizerState state;
  state.BuildParameters = &parameters;
  for (uint32_t strategy : {3u, 4u}) {
    OptimizeSettings s = WithStrategy(strategy);
    s.HealNormals = 0;  // no normal pass on an empty mesh
    float deviation = 0.8f;
    // The deviation is passed in build units and converted in place: 0.8 / 2.0 = 0.4.
    operation.FinishOutputMesh(&output, s, &deviation, state);
    EXPECT_FLOAT_EQ(deviation, 0.4f) << "strategy " << strategy;
  }
}

TEST(OutputMeshFinishing, NormalsHealedOnlyWhenAskedAndTangentsOnlyWithAFrame) {
  // A quad facing +z whose wedge 0 normal points down: healing replaces it.
  auto flipped = [] {
    MeshvaneMesh mesh = meshtest::MakeQuad();
    mesh.WedgeNormals[0] = meshtest::Vec3(0, 0, -1);
    // Zero tangents make it visible whether the finish computed new ones.
    mesh.WedgeTangents.assign(mesh.WedgeIndices.size(), meshtest::Vec3(0, 0, 0));
    return mesh;
  };
  IOptimizerDebugHook hook;
  meshtest::HookHost host(nullptr);
  MeshBuildParameters parameters;
  // Levels 1 and 2 heal, 0 and 7 do not. A registered hook with healing disabled overrides level
  // 2, as the fifth row shows; hookEnabled has no effect in rows without a hook.
  const struct {
    uint32_t healNormals;
    bool hookEnabled;  // a hook registered with healNormalsEnabled
    bool hasHook;
    bool tangentFrame;
    bool healed;
  } cases[] = {
      {2, true, false, true, true},   {1, true, false, false, true}, {0, true, false, false, false},
      {7, true, false, false, false}, {2, false, true, true, false}, {2, true, true, false, true},
  };
  for (const auto& c : cases) {
    hook.healNormalsEnabled = c.hookEnabled;
    // The host outlives the loop pass, so passing nullptr also removes a hook left by an earlier
    // row.
    host.get()->SetOptimizerDebugHook(c.hasHook ? &hook : nullptr);
    OptimizeOperation operation(host.get());
    SmartOptimizerState state;
    state.BuildParameters = &parameters;
    state.AttributePresence.TangentFrame = c.tangentFrame;
    OptimizeSettings s = WithStrategy(4);
    s.HealNormals = c.healNormals;
    MeshvaneMesh mesh = flipped();
    float deviation = 0.0f;
    operation.FinishOutputMesh(&mesh, s, &deviation, state);
    EXPECT_EQ(mesh.WedgeNormals[0].z > 0.0f, c.healed) << c.healNormals << " hook " << c.hasHook;
    EXPECT_EQ(mesh.WedgeTangents[1].x != 0.0f || mesh.WedgeTangents[1].y != 0.0f, c.tangentFrame)
        << "tangents only for an input with tangents and binormals";
  }
}

TEST(OutputMeshFinishing, EveryWedgeNormalHasADirection) {
  // Face 0 faces +z; face 1 is a sliver of zero area (collinear corners) whose far vertex 3 no
  // face shares. The decimated attributes can leave such a corner (0, 0, 0) whatever smoothing
  // did: the finish gives it a direction.
  MeshvaneMesh mesh = meshtest::MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}}, {0, 1, 2, 0, 3, 1});
  ASSERT_TRUE(mesh.CalculateNormals(120.0f, true));
  // Wedges 3 to 5 are the sliver's corners, and wedge 4 is the one at vertex 3.
  mesh.WedgeNormals[4] = meshtest::Vec3(0, 0, 0);
  GiveWedgeNormalsADirection(mesh);
  // The sliver's corner takes its first corner normal with a direction; a face with area its own.
  EXPECT_EQ(mesh.WedgeNormals[4], mesh.WedgeNormals[3]);
  // A NaN normal counts as having no direction, just like a zero one.
  mesh.WedgeNormals[0] = meshtest::Vec3(std::nanf(""), 0, 0);
  mesh.WedgeNormals[3] = mesh.WedgeNormals[4] = mesh.WedgeNormals[5] = meshtest::Vec3(0, 0, 0);
  GiveWedgeNormalsADirection(mesh);
  EXPECT_EQ(mesh.WedgeNormals[0], meshtest::Vec3(0, 0, 1));
  for (int w = 3; w < 6; ++w) EXPECT_EQ(mesh.WedgeNormals[w], meshtest::Vec3(0, 0, 1)) << "none to take: +z";

  // A smart strategy's finish leaves none without a direction, healed or recalculated.
  for (const bool recalculate : {false, true}) {
    MeshvaneMesh finished = meshtest::MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}}, {0, 1, 2, 0, 3, 1});
    // Face 0 starts without normals too, so the finish has no usable input normal to copy.
    finished.WedgeNormals.assign(6, meshtest::Vec3(0, 0, 0));
    MeshBuildParameters parameters;
    SmartOptimizerState state;
    state.BuildParameters = &parameters;
    OptimizeSettings s = WithStrategy(4);
    s.RecalculateNormals = recalculate;
    OptimizeOperation operation(nullptr);
    float deviation = 0.0f;
    operation.FinishOutputMesh(&finished, s, &deviation, state);
    for (const meshtest::Vec3& n : finished.WedgeNormals) EXPECT_NEAR(n.Length(), 1.0f, 1e-6f) << recalculate;
  }
}

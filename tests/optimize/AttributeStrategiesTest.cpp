// The attribute-aware (0) and geometric (1) strategies end to end through the optimize operation,
// and their driver under a hand-filled smart state: what the output keeps, its quality against the
// input and against strategy 2, determinism across thread counts, and the smart-state column.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <tuple>

#include "DecimationTestSupport.h"
#include "MessageLogCapture.h"
#include "SurfaceDistance.h"
#include "mesh/MeshvaneSkeleton.h"
#include "optimize/DecimationDrivers.h"
#include "optimize/OptimizeOperation.h"
#include "optimize/SmartOptimizerState.h"
#include "optimize/decimation/MeshDecimation.h"

using namespace optimizetest;

namespace {

constexpr uint32_t kAttribute = 0, kGeometric = 1;

OptimizeSettings Strategy(uint32_t strategy, float ratio) {
  OptimizeSettings s;
  s.AlgorithmStrategy = strategy;
  s.TargetTriangleRatio = ratio;
  return s;
}

std::string Name(uint32_t strategy) { return "strategy " + std::to_string(strategy); }

// Texture channels 1 .. texCount - 1 and colour channels 0 .. colorCount - 1, derived from channel
// 0 and the normals, so they are smooth wherever channel 0 is.
void AddChannels(MeshvaneMesh& mesh, uint32_t texCount, uint32_t colorCount) {
  const size_t wedges = mesh.WedgeIndices.size();
  for (uint32_t c = 1; c < texCount; ++c) {
    mesh.WedgeTexCoords[c].resize(wedges);
    for (size_t w = 0; w < wedges; ++w) {
      const MeshvaneVector2<float> uv = mesh.WedgeTexCoords[0][w];
      mesh.WedgeTexCoords[c][w] = MeshvaneVector2<float>(uv.x * c + 0.25f, uv.y * 0.5f + 0.1f * c);
    }
  }
  for (uint32_t c = 0; c < colorCount; ++c) {
    mesh.WedgeColors[c].resize(wedges);
    for (size_t w = 0; w < wedges; ++w) {
      const Vec3f n = mesh.WedgeNormals[w];
      mesh.WedgeColors[c][w] = MeshvaneColorRGBA<float>(0.5f + 0.5f * n.x, 0.5f + 0.5f * n.y, 0.5f + 0.5f * n.z,
                                                        1.0f - 0.2f * c);
    }
  }
}

MeshvaneMesh SeamedSphere(uint32_t slices, uint32_t rings, uint32_t texCount = 1, uint32_t colorCount = 0) {
  MeshvaneMesh mesh;
  generated::FillSeamedUvSphere(&mesh, slices, rings, 1.0f);
  AddChannels(mesh, texCount, colorCount);
  return mesh;
}

// A seamed sphere whose radius varies with direction, with smooth normals.
MeshvaneMesh BumpySphere(uint32_t slices, uint32_t rings) {
  MeshvaneMesh mesh;
  generated::FillSeamedUvSphere(&mesh, slices, rings, 1.0f);
  for (Vec3f& p : mesh.VertexPositions) {
    const double theta = std::acos(std::clamp<double>(p.z, -1.0, 1.0)), phi = std::atan2(p.y, p.x);
    p = p * float(1.0 + 0.08 * std::sin(6.0 * theta) * std::cos(5.0 * phi));
  }
  mesh.CalculateNormals(180.0f, true);
  return mesh;
}

// Output vertices are unique per position (and sub-mesh): indices compared as positions.
std::vector<uint32_t> IndicesByPosition(const MeshvaneMesh& mesh) {
  std::map<std::tuple<float, float, float>, uint32_t> ids;
  std::vector<uint32_t> indices;
  for (uint32_t v : mesh.WedgeIndices) {
    const Vec3f p = mesh.VertexPositions[v];
    indices.push_back(ids.emplace(std::tuple{p.x, p.y, p.z}, uint32_t(ids.size())).first->second);
  }
  return indices;
}

void ExpectSameOutput(const MeshvaneMesh& a, const MeshvaneMesh& b, const std::string& what) {
  EXPECT_EQ(a.VertexPositions, b.VertexPositions) << what;
  EXPECT_EQ(a.WedgeIndices, b.WedgeIndices) << what;
  EXPECT_EQ(a.WedgeNormals, b.WedgeNormals) << what;
  EXPECT_EQ(a.WedgeTangents, b.WedgeTangents) << what;
  for (uint32_t c = 0; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c) EXPECT_EQ(a.WedgeTexCoords[c], b.WedgeTexCoords[c]) << what;
  for (uint32_t c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) EXPECT_EQ(a.WedgeColors[c], b.WedgeColors[c]) << what;
}

// A smart state over build parameters of the given scale, as a strategy fills one before its
// passes.
struct SmartPass {
  MeshBuildParameters parameters;
  SmartOptimizerState state;
  explicit SmartPass(double scale) {
    parameters.meshBuildScaleFactor = scale;
    state.BuildParameters = &parameters;
  }
  SmartPass(const SmartPass&) = delete;
};

class AttributeStrategies : public meshtest::LogTest {};

}  // namespace

TEST_F(AttributeStrategies, LinearTextureCoordinatesStayLinearOnAFlatGrid) {
  // u = x, v = y over the plane: the attribute quadric solves every moved vertex's coordinates
  // exactly from its position.
  MeshvaneMesh input = Grid(24, 2.0f);
  meshtest::MapTexCoordsFromXY(input);
  for (float ratio : {0.5f, 0.1f}) {
    MeshvaneMesh output;
    ASSERT_TRUE(Optimize(input, output, Strategy(kAttribute, ratio)).Success);
    // Never below the target, and no further above it than one collapse removes.
    const uint32_t target = uint32_t(input.GetFaceCount() * ratio);
    ASSERT_GE(output.GetFaceCount(), target);
    ASSERT_LE(output.GetFaceCount(), target + 1);
    for (size_t w = 0; w < output.WedgeIndices.size(); ++w) {
      const Vec3f p = output.VertexPositions[output.WedgeIndices[w]];
      const MeshvaneVector2<float> uv = output.WedgeTexCoords[0][w];
      ASSERT_NEAR(uv.x, p.x, 2e-6f) << "wedge " << w << " ratio " << ratio;
      ASSERT_NEAR(uv.y, p.y, 2e-6f) << "wedge " << w << " ratio " << ratio;
    }
  }
}

TEST_F(AttributeStrategies, GeometricStrategyWithoutOptimalPlacementNeverInventsAttributes) {
  // The geometric variant carries attribute values with their vertex; without optimal placement
  // no value is solved or blended. (A collapse to the edge's midpoint still moves a vertex, so the
  // position is not always an input position.)
  const MeshvaneMesh input = SeamedSphere(32, 16, 2, 1);
  using Wedge = std::tuple<float, float, float, float, float, float, float, float>;
  auto wedgeOf = [](const MeshvaneMesh& m, size_t w) {
    const MeshvaneColorRGBA<float> c = m.WedgeColors[0][w];
    return Wedge{m.WedgeTexCoords[0][w].x, m.WedgeTexCoords[0][w].y, m.WedgeTexCoords[1][w].x,
                 m.WedgeTexCoords[1][w].y, c.r, c.g, c.b, c.a};
  };
  std::set<Wedge> inputWedges;
  for (size_t w = 0; w < input.WedgeIndices.size(); ++w) inputWedges.insert(wedgeOf(input, w));
  OptimizeSettings s = Strategy(kGeometric, 0.2f);
  s.OptimalPlacement = false;
  MeshvaneMesh output;
  ASSERT_TRUE(Optimize(input, output, s).Success);
  ASSERT_GT(output.GetFaceCount(), 0u);
  for (size_t w = 0; w < output.WedgeIndices.size(); ++w)
    ASSERT_TRUE(inputWedges.count(wedgeOf(output, w))) << "wedge " << w;
}

TEST_F(AttributeStrategies, OpenGridKeepsItsOutlineAndLockedBordersStayInPlace) {
  const MeshvaneMesh input = Grid(20, 3.0f);
  std::set<std::pair<float, float>> border;
  for (const Vec3f& p : input.VertexPositions)
    if (p.x == 0 || p.y == 0 || p.x == 3.0f || p.y == 3.0f) border.insert({p.x, p.y});
  for (uint32_t strategy : {kAttribute, kGeometric}) {
    SCOPED_TRACE(Name(strategy));
    MeshvaneMesh output;
    ASSERT_TRUE(Optimize(input, output, Strategy(strategy, 0.1f)).Success);
    ExpectOutlineOfSquare(output, 3.0f);

    OptimizeSettings locked = Strategy(strategy, 0.1f);
    locked.LockBorders = true;
    MeshvaneMesh lockedOutput;
    ASSERT_TRUE(Optimize(input, lockedOutput, locked).Success);
    std::set<std::pair<float, float>> kept;
    for (const Vec3f& p : lockedOutput.VertexPositions)
      if (p.x == 0 || p.y == 0 || p.x == 3.0f || p.y == 3.0f) kept.insert({p.x, p.y});
    EXPECT_EQ(kept, border);
    ExpectOutlineOfSquare(lockedOutput, 3.0f);
  }
}

TEST_F(AttributeStrategies, ClosedMeshWithSeamsComesOutClosedWithUnitNormals) {
  for (const MeshvaneMesh& input : {SeamedSphere(40, 20, 1, 1), meshtest::MakeSphere(3)}) {
    for (uint32_t strategy : {kAttribute, kGeometric}) {
      SCOPED_TRACE(Name(strategy));
      MeshvaneMesh output;
      ASSERT_TRUE(Optimize(input, output, Strategy(strategy, 0.15f)).Success);
      EXPECT_TRUE(output.IsValid());
      MeshvaneMesh byPosition = output;
      byPosition.WedgeIndices = IndicesByPosition(output);
      EXPECT_TRUE(OpenEdges(byPosition).empty()) << OpenEdges(byPosition).size() << " open edges";
      for (const Vec3f& n : output.WedgeNormals) ASSERT_NEAR(n.Length(), 1.0f, 1e-5f);
    }
  }
}

TEST_F(AttributeStrategies, TangentsAreMikkTSpaceUnderStrategyZeroAndTheDefaultFrameUnderStrategyOne) {
  const MeshvaneMesh input = SeamedSphere(32, 16);  // tangents and binormals present
  MeshvaneMesh attribute, geometric;
  ASSERT_TRUE(Optimize(input, attribute, Strategy(kAttribute, 0.25f)).Success);
  ASSERT_TRUE(Optimize(input, geometric, Strategy(kGeometric, 0.25f)).Success);
  MeshvaneMesh recomputed = attribute;
  ASSERT_TRUE(recomputed.CalculateTangentsMikkTSpace(0, 0.0f));
  EXPECT_EQ(attribute.WedgeTangents, recomputed.WedgeTangents);
  EXPECT_EQ(attribute.WedgeBinormals, recomputed.WedgeBinormals);
  ASSERT_EQ(geometric.WedgeTangents.size(), geometric.WedgeIndices.size());
  for (size_t w = 0; w < geometric.WedgeTangents.size(); ++w) {
    ASSERT_EQ(geometric.WedgeTangents[w], Vec3f(1, 0, 0));
    ASSERT_EQ(geometric.WedgeBinormals[w], Vec3f(0, 1, 0));
  }
}

TEST_F(AttributeStrategies, TextureImportanceZeroKeepsTheChannelsAtZero) {
  const MeshvaneMesh input = SeamedSphere(32, 16, 2);
  OptimizeSettings s = Strategy(kAttribute, 0.25f);
  s.TextureImportance = 0;
  MeshvaneMesh output;
  ASSERT_TRUE(Optimize(input, output, s).Success);
  for (uint32_t c : {0u, 1u}) {
    ASSERT_EQ(output.WedgeTexCoords[c].size(), output.WedgeIndices.size());
    for (const MeshvaneVector2<float>& uv : output.WedgeTexCoords[c]) ASSERT_EQ(uv, (MeshvaneVector2<float>(0, 0)));
  }
}

TEST_F(AttributeStrategies, SkinWeightsStayWithinTheSkeletonLimits) {
  // A strip along a chain of joints 0-1-2-3 (x = 0, 1, 2, 3), with joint 4 a stub 0.001 from
  // joint 2 that the pre-pass folds into it. Every vertex is weighted by three joints; the strip is
  // cut at x = 1.5, where the two sides' vertices share positions but not weights.
  std::vector<Vec3f> positions;
  std::vector<uint32_t> indices;
  const uint32_t columns = 24;
  auto column = [&](uint32_t i, float x) {
    const uint32_t base = uint32_t(positions.size());
    for (uint32_t j = 0; j <= 4; ++j) positions.push_back(Vec3f(x, 0.1f * j, 0.05f * std::sin(x * 3.0f)));
    (void)i;
    return base;
  };
  std::vector<uint32_t> left(columns + 1), right(columns + 1);
  for (uint32_t i = 0; i <= columns; ++i) {
    const float x = 3.0f * i / columns;
    left[i] = column(i, x);
    right[i] = x == 1.5f ? column(i, x) : left[i];
  }
  for (uint32_t i = 0; i < columns; ++i) {
    const uint32_t a = right[i], b = left[i + 1];
    for (uint32_t j = 0; j < 4; ++j) indices.insert(indices.end(), {a + j, b + j, b + j + 1, a + j, b + j + 1, a + j + 1});
  }
  MeshvaneMesh input = meshtest::MakeMesh(positions, indices);
  const uint32_t vertexCount = uint32_t(positions.size());
  input.SkinnedVertexData.Resize(vertexCount, 4);
  std::set<uint32_t> cutRight;
  for (uint32_t i = 0; i <= columns; ++i)
    if (right[i] != left[i])
      for (uint32_t j = 0; j <= 4; ++j) cutRight.insert(right[i] + j);
  for (uint32_t v = 0; v < vertexCount; ++v) {
    const float x = positions[v].x;
    const int32_t near = std::min(3, int32_t(std::floor(x)));
    const float t = x - float(near);
    if (x == 1.5f) {
      // The cut: the left side belongs to joint 1 with a little of joint 4, the right to joint 2.
      input.SkinnedVertexData.AssignVertexWeights(
          v, cutRight.count(v) ? std::vector<MeshvaneJointWeight>{{2, 0.9f}, {3, 0.1f}}
                               : std::vector<MeshvaneJointWeight>{{1, 0.7f}, {4, 0.2f}, {0, 0.1f}});
    } else {
      input.SkinnedVertexData.AssignVertexWeights(
          v, {{near, 0.6f * (1.0f - t) + 0.2f}, {std::min(near + 1, 3), 0.3f * t + 0.1f}, {4, 0.05f + 0.05f * t}});
    }
  }
  ASSERT_TRUE(input.IsValid());
  MeshvaneSkeleton skeleton;
  skeleton.SetWorldSpaceTransforms(true);
  const MeshvaneQuaternion identity{0, 0, 0, 1};
  ASSERT_EQ(skeleton.AddJoint(-1, 0, Vec3f(0, 0, 0), identity, Vec3f(1, 1, 1), "hip", nullptr), 0);
  ASSERT_EQ(skeleton.AddJoint(0, 1, Vec3f(1, 0, 0), identity, Vec3f(1, 1, 1), "knee", nullptr), 1);
  ASSERT_EQ(skeleton.AddJoint(1, 2, Vec3f(2, 0, 0), identity, Vec3f(1, 1, 1), "ankle", nullptr), 2);
  ASSERT_EQ(skeleton.AddJoint(2, 3, Vec3f(3, 0, 0), identity, Vec3f(1, 1, 1), "toe", nullptr), 3);
  ASSERT_EQ(skeleton.AddJoint(2, 4, Vec3f(2.001f, 0, 0), identity, Vec3f(1, 1, 1), "stub", nullptr), 4);

  for (uint32_t strategy : {kAttribute, kGeometric}) {
    SCOPED_TRACE(Name(strategy));
    OptimizeSettings s = Strategy(strategy, 0.3f);
    s.Skeleton = &skeleton;
    s.SkeletonOptimization.JointDistanceThreshold = 0.01f;
    s.SkeletonOptimization.MaximumInfluencesPerVertex = 2;
    s.SkeletonOptimization.MinimumInfluenceWeight = 0.25f;
    MeshvaneMesh output;
    ASSERT_TRUE(Optimize(input, output, s).Success);
    TakeLog();  // the remap's warnings about the cut
    ASSERT_TRUE(output.IsValid());
    ASSERT_EQ(output.SkinnedVertexData.VertexCount, output.VertexPositions.size());
    std::map<std::tuple<float, float, float>, std::set<std::vector<int32_t>>> jointsAt;
    for (uint32_t v = 0; v < output.VertexPositions.size(); ++v) {
      const MeshvaneJointWeight* w = output.SkinnedVertexData.GetVertexWeights(v);
      double sum = 0.0;
      std::vector<int32_t> joints;
      for (uint32_t k = 0; k < output.SkinnedVertexData.InfluencesPerVertex; ++k) {
        if (w[k].JointIndex < 0) continue;
        joints.push_back(w[k].JointIndex);
        sum += w[k].Weight;
        EXPECT_NE(w[k].JointIndex, 4) << "vertex " << v << " names the folded joint";
      }
      ASSERT_GE(joints.size(), 1u);
      EXPECT_LE(joints.size(), 2u) << "vertex " << v;
      if (joints.size() > 1) {
        for (uint32_t k = 0; k < joints.size(); ++k) EXPECT_GE(w[k].Weight, 0.25f) << "vertex " << v;
      }
      EXPECT_NEAR(sum, 1.0, 1e-6) << "vertex " << v;
      const Vec3f p = output.VertexPositions[v];
      jointsAt[{p.x, p.y, p.z}].insert(joints);
    }
    // The cut's two sides stay apart: some position carries two vertices with different joints.
    size_t split = 0;
    for (const auto& [position, sets] : jointsAt) split += sets.size() > 1;
    EXPECT_GT(split, 0u);
  }
}

TEST_F(AttributeStrategies, ResultsAreIdenticalForOneAndSixteenThreads) {
  for (uint32_t texCount : {1u, 8u}) {
    const MeshvaneMesh input = SeamedSphere(48, 24, texCount, texCount == 8 ? 4 : 0);  // N = 5 and 35
    for (uint32_t strategy : {kAttribute, kGeometric}) {
      const std::string what = Name(strategy) + " texture channels " + std::to_string(texCount);
      MeshvaneMesh one, sixteen;
      OptimizeResult r1, r16;
      tbb::task_arena(1).execute([&] { r1 = Optimize(input, one, Strategy(strategy, 0.2f)); });
      tbb::task_arena(16).execute([&] { r16 = Optimize(input, sixteen, Strategy(strategy, 0.2f)); });
      ASSERT_TRUE(r1.Success && r16.Success) << what;
      EXPECT_EQ(r1.MeshDeviation, r16.MeshDeviation) << what;
      ExpectSameOutput(one, sixteen, what);
    }
  }
}

TEST_F(AttributeStrategies, HausdorffDistanceIsNoWorseThanStrategyTwos) {
  // Face samples (corners, edge midpoints, centroid) against the other surface's bounding-box
  // tree, both directions. The sampling finds each distance to within a sample spacing, so a
  // strategy passes when it is within 10 % of strategy 2 at the same face count. Figures when
  // written (radius about 1): at 50 % strategy 2 0.0069, 0 0.0073, 1 0.0059; at 10 % strategy 2
  // 0.044, 0 0.027, 1 0.037.
  const MeshvaneMesh input = BumpySphere(80, 40);
  for (float ratio : {0.5f, 0.1f}) {
    MeshvaneMesh positionOnly;
    OptimizeSettings two = Strategy(2, ratio);
    ASSERT_TRUE(Optimize(input, positionOnly, two).Success);
    const double reference = surfacedistance::Hausdorff(input, positionOnly);
    RecordProperty("hausdorff_2_" + std::to_string(int(ratio * 100)), std::to_string(reference));
    for (uint32_t strategy : {kAttribute, kGeometric}) {
      OptimizeSettings s = Strategy(strategy, ratio);
      s.TargetTriangleCount = positionOnly.GetFaceCount();
      MeshvaneMesh output;
      ASSERT_TRUE(Optimize(input, output, s).Success);
      EXPECT_LE(output.GetFaceCount(), positionOnly.GetFaceCount());
      const double distance = surfacedistance::Hausdorff(input, output);
      RecordProperty("hausdorff_" + std::to_string(strategy) + "_" + std::to_string(int(ratio * 100)),
                     std::to_string(distance));
      EXPECT_LE(distance, 1.1 * reference) << Name(strategy) << " ratio " << ratio << " strategy 2 " << reference;
    }
  }
}

TEST_F(AttributeStrategies, AttributeCountThreeRunsThroughTheDriver) {
  // Without texture coordinates a mesh is not valid for Execute, so N = 3 is reached by the driver.
  MeshvaneMesh input = meshtest::MakeSphere(3);
  input.WedgeTexCoords[0].clear();
  ASSERT_EQ(GetVertexAttributeCount(GetVertexAttributePresence(&input)), 3u);
  MeshBuildParameters parameters;
  parameters.meshBuildScaleFactor = BuildScaleOf(input);
  for (bool attributeAware : {true, false}) {
    OptimizeOperation operation(nullptr);
    MeshvaneMesh output;
    float deviation = -1.0f;
    const OptimizeSettings s = Strategy(attributeAware ? kAttribute : kGeometric, 0.25f);
    ASSERT_TRUE(GetDecimationDriver(3, attributeAware)(operation, &input, &output, &deviation, s, parameters, nullptr));
    EXPECT_LE(output.GetFaceCount(), input.GetFaceCount() / 4);
    EXPECT_TRUE(IsClosedManifold(output));
    EXPECT_GE(deviation, 0.0f);
  }
  EXPECT_EQ(GetDecimationDriver(4, true), nullptr);
  EXPECT_EQ(GetStrategyDispatcher(37), nullptr);
}

TEST_F(AttributeStrategies, GeometricBufferMergesWedgesYetKeepsEveryChannel) {
  // Ratio 1 (nothing collapses): the hook sees the decimator's vertices, one per unique vertex of
  // the buffer. Strategy 1 compares no appearance, so the seam copies of a position are one
  // vertex (the buffer's eight workers never join wedges across their ranges: at most 7 more),
  // yet the output has all eight texture channels (19 layout entries).
  struct CountHook : IOptimizerDebugHook {
    uint32_t vertices = 0;
    void BeginReport() override { vertices = 0; }
    void ReportVertexPosition(const MeshvaneVector3<float>*) override { ++vertices; }
  };
  MeshvaneMesh input = SeamedSphere(16, 8, 8);
  for (size_t f = 0; f < input.FaceSmoothingGroups.size(); ++f) input.FaceSmoothingGroups[f] = uint32_t(f % 3);
  ASSERT_EQ(GetVertexAttributeCount(GetVertexAttributePresence(&input)), 19u);
  const uint32_t positions = 2 + 16 * 8;
  std::map<uint32_t, uint32_t> vertices;
  for (uint32_t strategy : {kAttribute, kGeometric}) {
    CountHook hook;
    HookHost host(&hook);
    MeshvaneMesh output;
    ASSERT_TRUE(Optimize(input, output, Strategy(strategy, 1.0f), host.sdk.get()).Success);
    vertices[strategy] = hook.vertices;
    for (uint32_t c = 0; c < 8; ++c) EXPECT_EQ(output.WedgeTexCoords[c].size(), output.WedgeIndices.size());
  }
  EXPECT_GE(vertices[kGeometric], positions);
  EXPECT_LE(vertices[kGeometric], positions + 7);
  EXPECT_GT(vertices[kAttribute], vertices[kGeometric] + 7);
}

TEST_F(AttributeStrategies, DeviationIsInMeshUnitsWithoutAStateAndInBuildUnitsWithOne) {
  struct ErrorHook : IOptimizerDebugHook {
    double errors = 0;
    void ReportErrors(double e, double) override { errors = e; }
  };
  const MeshvaneMesh input = BumpySphere(32, 16);
  const double scale = BuildScaleOf(input);
  for (uint32_t strategy : {kAttribute, kGeometric}) {
    ErrorHook hook;
    HookHost host(&hook);
    MeshvaneMesh output;
    const OptimizeResult r = Optimize(input, output, Strategy(strategy, 0.2f), host.sdk.get());
    ASSERT_TRUE(r.Success);
    ASSERT_GT(hook.errors, 0.0);
    EXPECT_FLOAT_EQ(r.MeshDeviation, float(std::sqrt(hook.errors) / 3.6 / scale)) << Name(strategy);

    // The same pass under a smart state: the sum stays in build units for FinishOutputMesh.
    OptimizeOperation operation(nullptr);
    SmartPass pass(scale);
    SmartOptimizerState& state = pass.state;
    const MeshBuildParameters& parameters = pass.parameters;
    float deviation = 0;
    MeshvaneMesh smartOutput;
    ASSERT_TRUE(GetDecimationDriver(5, strategy == kAttribute)(operation, &input, &smartOutput, &deviation,
                                                                Strategy(strategy, 0.2f), parameters, &state));
    // The state's pass prices unpaired seam partners its own way, so the runs differ a little.
    EXPECT_NEAR(deviation, r.MeshDeviation * scale, 0.1 * r.MeshDeviation * scale) << Name(strategy);
    operation.FinishOutputMesh(&smartOutput, Strategy(strategy, 0.2f), &deviation, state);
    EXPECT_NEAR(deviation, r.MeshDeviation, 0.1 * r.MeshDeviation) << Name(strategy);
  }
}

TEST_F(AttributeStrategies, AStepCallbackRepeatsTheRunAndTheDeviationsAdd) {
  // Strategy 3 with a state whose callback says yes twice: three runs of one decimator, the target
  // never reached (the deviation bound stops each run), the reported deviation their sum.
  const MeshvaneMesh input = BumpySphere(32, 16);
  SmartPass pass(BuildScaleOf(input));
  SmartOptimizerState& state = pass.state;
  const MeshBuildParameters& parameters = pass.parameters;
  state.KeepDeviationBound = true;
  std::vector<double> runDeviations;
  uint32_t calls = 0;
  state.StepCallback = [&](MeshDecimationBase& decimator, uint32_t repeat, SmartOptimizerState&,
                           const OptimizeSettings&) {
    EXPECT_EQ(repeat, ++calls);
    runDeviations.push_back(DeviationOfCost(decimator._highestCost));
    // Each repeat may go a little further.
    decimator._parameters.maximumDeviation *= 2.0;
    return calls <= 2;
  };
  OptimizeSettings s = Strategy(3, 0.01f);
  s.MaximumDeviation = 0.5f;  // build units
  OptimizeOperation operation(nullptr);
  MeshvaneMesh output;
  float deviation = 0;
  ASSERT_TRUE(GetDecimationDriver(5, true)(operation, &input, &output, &deviation, s, parameters, &state));
  ASSERT_EQ(calls, 3u);
  EXPECT_FLOAT_EQ(deviation, float(runDeviations[0] + runDeviations[1] + runDeviations[2]));
  EXPECT_GT(output.GetFaceCount(), 4u);

  // Strategy 0 never repeats, whatever the state's callback says.
  calls = 0;
  runDeviations.clear();
  ASSERT_TRUE(GetDecimationDriver(5, true)(operation, &input, &output, &deviation, Strategy(kAttribute, 0.01f),
                                           parameters, &state));
  EXPECT_EQ(calls, 0u);
}

TEST_F(AttributeStrategies, SmartStepCallbackGrantsWithinItsLimits) {
  MeshBuildParameters parameters;
  parameters.smartErrorStep = 5.0;
  struct Case {
    const char* name;
    uint32_t repeat, stepCount;
    bool stepping, releaseSeams;
    double seamMoveLimit;
    bool granted;
    double limitAfter, squaredAfter;
  };
  const Case cases[] = {
      {"granted", 2, 3, true, false, 1.0, true, 3.0, 9.0},
      {"last repeat", 4, 24, true, true, 0.0, true, 2.0, 4.0},
      {"negative limit stays unlimited", 1, 0, true, false, -10.0, true, -8.0, -1.0},
      {"repeat above the limit", 5, 0, true, false, 1.0, false, 1.0, 0.25},
      {"25 steps granted", 1, 25, true, false, 1.0, false, 1.0, 0.25},
      {"stepping off", 1, 0, false, false, 1.0, false, 1.0, 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshDecimation<5, true> decimator;
    decimator._parameters.seamMoveLimitSquared = 0.25;
    SmartOptimizerState state;
    state.BuildParameters = &parameters;
    state.MaximumRepeats = 4;
    state.StepCount = c.stepCount;
    state.SteppingEnabled = c.stepping;
    state.ReleaseSeamsOnStep = c.releaseSeams;
    state.SeamMoveLimit = c.seamMoveLimit;
    EXPECT_EQ(SmartOptimizerStepCallback(decimator, c.repeat, state, OptimizeSettings{}), c.granted);
    EXPECT_EQ(state.StepCount, c.stepCount + (c.granted ? 1 : 0));
    EXPECT_DOUBLE_EQ(state.SeamMoveLimit, c.limitAfter);
    EXPECT_DOUBLE_EQ(decimator._parameters.seamMoveLimitSquared, c.squaredAfter);
    EXPECT_EQ(decimator._parameters.preserveSeams, !(c.granted && c.releaseSeams));
  }
}

TEST_F(AttributeStrategies, SmartStateSetsItsColumnOfParameters) {
  const MeshvaneMesh input = SeamedSphere(8, 6);
  const VertexAttributeLayout layout = BuildVertexAttributeLayout(GetVertexAttributePresence(&input));
  MeshBuildParameters build;
  build.meshBuildScaleFactor = 2.0;
  const OptimizeOperation operation(nullptr);
  SmartOptimizerState state;
  state.BorderWeight = 10.0;
  state.MinimumFaceWeight = 2e-5;
  state.BorderCollapseLimit = -3.0;
  state.SeamMoveLimit = 3.0;
  state.AccumulatedError = 0.5f;
  state.FaceMinimum = 15000;
  state.StepRatio = 0.25f;
  state.StepFaceThreshold = 900;
  IOptimizerDebugHook hook;
  hook.seamCostFactor = 4.0f;
  for (uint32_t strategy : {3u, 4u, 0u}) {
    for (bool keepBound : {false, true}) {
      SCOPED_TRACE(Name(strategy) + (keepBound ? " keeping the bound" : ""));
      OptimizeSettings s = Strategy(strategy, 0.5f);
      s.MaximumDeviation = 2.0f;
      s.ShadingImportance = 3;
      state.KeepDeviationBound = keepBound;
      DecimationParameters p;
      ASSERT_TRUE(MapDecimationParameters(s, build, operation, &hook, layout, nullptr, p));
      DecimationParameters expected = p;
      expected.borderPlaneWeight = 10.0;
      expected.minimumFaceArea = 2e-5;
      expected.maximumBorderCostPerWeight = 0.0;
      expected.seamMoveLimitSquared = 9.0;
      expected.clusterSeamPenalty = std::max(0.0, p.clusterSeamPenalty - 0.5);
      expected.smartStepCoLocatedShare = 0.25f;
      expected.smartStepFaceThreshold = 900;
      expected.smartStepCallback = [](MeshDecimationBase&, float, unsigned, unsigned, unsigned) { return false; };
      if (strategy == 3) {
        expected.limitFreeFaceCount = 15000;
        if (!keepBound) {
          expected.maximumCostPerWeight = 2.0;
          expected.maximumDeviation = 0.0;
        }
      } else {
        expected.unpairedSeamWeight = 4.0;
      }
      ApplySmartStateParameters(s, &hook, state, p);
      ExpectSameParameters(p, expected);
    }
  }
  // Without a hook the unpaired seam weight of strategy 4 is 9; a negative seam move limit is
  // unlimited.
  state.SeamMoveLimit = -1.0;
  DecimationParameters p;
  ASSERT_TRUE(MapDecimationParameters(Strategy(4, 0.5f), build, operation, nullptr, layout, nullptr, p));
  ApplySmartStateParameters(Strategy(4, 0.5f), nullptr, state, p);
  EXPECT_EQ(p.unpairedSeamWeight, 9.0);
  EXPECT_EQ(p.seamMoveLimitSquared, -1.0);

  // The installed step trigger is SmartThresholdStopCallback on this state.
  MeshDecimation<5, true> decimator;
  EXPECT_FALSE(p.smartStepCallback(decimator, 0.5f, 100, 200, 50));
  EXPECT_EQ(state.StepRatio, 0.0f);
  EXPECT_EQ(state.StepFaceThreshold, 0u);
  EXPECT_TRUE(state.StoppedByThreshold);
}

TEST_F(AttributeStrategies, WithAStateTheDriverLeavesNormalsAndTangentsAlone) {
  // RecalculateNormals and an input tangent frame would make a direct call recompute both; under
  // a state the wedges keep what the write-back gave them and the default frame.
  const MeshvaneMesh input = SeamedSphere(32, 16);
  SmartPass pass(BuildScaleOf(input));
  SmartOptimizerState& state = pass.state;
  const MeshBuildParameters& parameters = pass.parameters;
  OptimizeOperation operation(nullptr);
  OptimizeSettings recalculate = Strategy(kAttribute, 0.25f);
  recalculate.RecalculateNormals = true;
  recalculate.HardAngleThreshold = 10.0f;
  MeshvaneMesh withState, plain, direct;
  float deviation = 0;
  ASSERT_TRUE(GetDecimationDriver(5, true)(operation, &input, &withState, &deviation, recalculate, parameters, &state));
  ASSERT_TRUE(GetDecimationDriver(5, true)(operation, &input, &plain, &deviation, Strategy(kAttribute, 0.25f),
                                           parameters, &state));
  ASSERT_TRUE(GetDecimationDriver(5, true)(operation, &input, &direct, &deviation, recalculate, parameters, nullptr));
  EXPECT_EQ(withState.WedgeNormals, plain.WedgeNormals);
  EXPECT_NE(withState.WedgeNormals, direct.WedgeNormals);
  for (const Vec3f& t : withState.WedgeTangents) ASSERT_EQ(t, Vec3f(1, 0, 0));
}

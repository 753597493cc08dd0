// The position-only strategy end to end through the optimize operation: reduction, borders,
// bounds, determinism across thread counts and the geometric quality of the result.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <new>
#include <set>

#include "DecimationTestSupport.h"
#include "MessageLogCapture.h"
#include "SurfaceDistance.h"
#include "mesh/MeshvaneSkeleton.h"
#include "optimize/OptimizeOperation.h"

using namespace optimizetest;

namespace {

OptimizeSettings PositionOnly(float ratio) {
  OptimizeSettings s;
  s.AlgorithmStrategy = static_cast<uint32_t>(OptimizeAlgorithmStrategy::PositionOnly);
  s.TargetTriangleRatio = ratio;
  return s;
}

// Records the build-unit and mesh-unit positions the driver reports: their ratio is the build
// scale.
struct ScaleHook : IOptimizerDebugHook {
  double buildX = 0;
  void ReportBuildVertexPosition(const MeshvaneVector3<double>* p) override {
    if (std::fabs(p->x) > std::fabs(buildX)) buildX = p->x;
  }
};

float BoundingRadiusOf(const MeshvaneMesh& mesh) {
  MeshvaneVector3<float> centre;
  float radius = 0;
  mesh.CalculateBoundingSphere(centre, radius);
  return radius;
}

// Records the calls of the final report.
struct RecordingHook : IOptimizerDebugHook {
  std::vector<std::string> calls;
  std::vector<Vec3f> positions;
  std::set<unsigned> borderVertices;
  unsigned planeCount = 0, subMeshFaces = 0;
  Vec3f centre{0, 0, 0};
  double radius = 0, errors = -1;
  void BeginReport() override { calls.push_back("begin"); }
  void ReportErrors(double collapseErrors, double) override {
    calls.push_back("errors");
    errors = collapseErrors;
  }
  void ReportMeshBounds(const MeshvaneVector3<float>* c, double r) override {
    calls.push_back("bounds");
    centre = *c;
    radius = r;
  }
  void ReportSubMesh(unsigned faces, const MeshvaneVector3<float>*, float, double) override {
    calls.push_back("submesh");
    subMeshFaces += faces;
  }
  void ReportBorderVertex(unsigned v) override { borderVertices.insert(v); }
  void ReportVertexPosition(const MeshvaneVector3<float>* p) override { positions.push_back(*p); }
  void ReportBorderPlane(unsigned, const MeshvaneVector3<double>* n) override {
    ++planeCount;
    EXPECT_NEAR(n->Length(), 1.0, 1e-9);
  }
};

class StrategyTwo : public meshtest::LogTest {};

}  // namespace

TEST_F(StrategyTwo, ClosedSphereHalvesToAValidClosedManifold) {
  const MeshvaneMesh input = Sphere(100, 100);  // 20000 faces
  MeshvaneMesh output;
  const OptimizeResult r = Optimize(input, output, PositionOnly(0.5f));
  ASSERT_TRUE(r.Success);
  // The loop stops as soon as at most 10000 faces are live; a collapse removes two faces of a
  // closed manifold, so the count is 10000 or one below.
  EXPECT_GE(output.GetFaceCount(), 9999u);
  EXPECT_LE(output.GetFaceCount(), 10000u);
  EXPECT_TRUE(output.IsValid());
  EXPECT_TRUE(IsClosedManifold(output));
  EXPECT_GT(r.MeshDeviation, 0.0f);
  EXPECT_LT(r.MeshDeviation, 0.01f);
  EXPECT_EQ(TakeLog(), "");
}

// A torus taken down as far as it goes, by both geometric decimators: with the remeshing's
// _keepManifold every collapse keeps the link condition, so the result stays a closed 2-manifold
// of genus 1 (at least 14 faces) instead of closing into faces back to back.
TEST_F(StrategyTwo, KeepManifoldTakesATorusDownToAClosedManifold) {
  MeshvaneMesh input;
  generated::FillBumpyTorus(&input, 24);
  for (const uint32_t strategy : {1u, 2u}) {
    OptimizeOperation operation(nullptr);
    operation._keepManifold = true;
    OptimizeSettings settings = PositionOnly(0.0f);
    settings.AlgorithmStrategy = strategy;
    MeshvaneMesh output;
    ASSERT_TRUE(operation.Execute(&input, &output, settings).Success);
    EXPECT_GE(output.GetFaceCount(), 14u) << strategy;
    EXPECT_TRUE(IsClosedManifold(output)) << strategy;
    std::set<std::array<uint32_t, 3>> corners;
    for (uint32_t f = 0; f < output.GetFaceCount(); ++f) {
      std::array<uint32_t, 3> c = {output.WedgeIndices[3 * f], output.WedgeIndices[3 * f + 1], output.WedgeIndices[3 * f + 2]};
      std::sort(c.begin(), c.end());
      EXPECT_TRUE(corners.insert(c).second) << strategy << ": two faces on the same corners";
    }
    // Euler characteristic 0: a torus.
    const int64_t edges = 3 * int64_t(output.GetFaceCount()) / 2;
    EXPECT_EQ(int64_t(output.GetVertexCount()) - edges + int64_t(output.GetFaceCount()), 0) << strategy;
    // The torus cannot go down to 4 faces as a 2-manifold: the log says what held it.
    EXPECT_NE(TakeLog().find("were refused for the surface"), std::string::npos) << strategy;
  }
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(StrategyTwo, OpenGridKeepsItsOutline) {
  const MeshvaneMesh input = Grid(30, 2.0f);
  MeshvaneMesh output;
  ASSERT_TRUE(Optimize(input, output, PositionOnly(0.05f)).Success);
  EXPECT_LE(output.GetFaceCount(), 90u);
  ExpectOutlineOfSquare(output, 2.0f);
}

TEST_F(StrategyTwo, LockBordersLeavesBorderVerticesExactlyInPlace) {
  const MeshvaneMesh input = Grid(30, 2.0f);
  MeshvaneMesh output;
  OptimizeSettings s = PositionOnly(0.05f);
  s.LockBorders = true;
  ASSERT_TRUE(Optimize(input, output, s).Success);
  EXPECT_LT(output.GetFaceCount(), input.GetFaceCount() / 2);
  std::set<std::pair<float, float>> kept;
  for (const Vec3f& p : output.VertexPositions) kept.insert({p.x, p.y});
  size_t border = 0;
  for (const Vec3f& p : input.VertexPositions) {
    if (p.x != 0 && p.x != 2 && p.y != 0 && p.y != 2) continue;
    ++border;
    EXPECT_TRUE(kept.count({p.x, p.y})) << p.x << ", " << p.y;
  }
  EXPECT_EQ(OpenEdges(output).size(), border);
}

TEST_F(StrategyTwo, TightMaximumDeviationStopsEarly) {
  const MeshvaneMesh input = Sphere(100, 100);
  MeshvaneMesh loose, tight;
  ASSERT_TRUE(Optimize(input, loose, PositionOnly(0.1f)).Success);
  EXPECT_LE(loose.GetFaceCount(), 2000u);
  OptimizeSettings s = PositionOnly(0.1f);
  s.MaximumDeviation = 0.05f;  // build units
  const OptimizeResult r = Optimize(input, tight, s);
  ASSERT_TRUE(r.Success);
  EXPECT_GT(tight.GetFaceCount(), 4000u);
  EXPECT_TRUE(IsClosedManifold(tight));
  // Reported in mesh units: the bound divided by the build scale.
  EXPECT_LE(r.MeshDeviation, 0.05 / BuildScaleOf(input));
}

TEST_F(StrategyTwo, ResultIsIdenticalForOneAndSixteenThreads) {
  const MeshvaneMesh input = Sphere(100, 100);
  MeshvaneMesh one, sixteen;
  OptimizeResult r1, r16;
  tbb::task_arena(1).execute([&] { r1 = Optimize(input, one, PositionOnly(0.2f)); });
  tbb::task_arena(16).execute([&] { r16 = Optimize(input, sixteen, PositionOnly(0.2f)); });
  ASSERT_TRUE(r1.Success && r16.Success);
  EXPECT_EQ(r1.MeshDeviation, r16.MeshDeviation);
  EXPECT_EQ(one.VertexPositions, sixteen.VertexPositions);
  EXPECT_EQ(one.WedgeIndices, sixteen.WedgeIndices);
  EXPECT_EQ(one.WedgeNormals, sixteen.WedgeNormals);
}

TEST_F(StrategyTwo, HausdorffDistanceStaysWithinOneAndThreePercent) {
  const MeshvaneMesh input = Sphere(100, 100);
  for (const auto& [ratio, limit] : {std::pair{0.5f, 0.01}, std::pair{0.1f, 0.03}}) {
    MeshvaneMesh output;
    ASSERT_TRUE(Optimize(input, output, PositionOnly(ratio)).Success);
    const double distance = surfacedistance::Hausdorff(input, output);
    EXPECT_LT(distance, limit) << "ratio " << ratio;
    // The reported deviation is a bound of the same order, in the mesh's units.
    RecordProperty("hausdorff_" + std::to_string(int(ratio * 100)), std::to_string(distance));
  }
}

TEST_F(StrategyTwo, BuildScaleNormalisesTheRadiusInEveryStrategy) {
  // Every strategy decimates the mesh scaled to radius 200, whatever its size and MeshScaleFactor
  // (strategy 4 to 250 with NormalizeMeshScale); only the debug hook builds it as it stands.
  const struct {
    const char* name;
    uint32_t strategy;
    float meshScaleFactor;
    bool normalize, hookNormalizes;
    double buildRadius;  // 0: the mesh as it stands, times MeshScaleFactor
  } cases[] = {
      {"strategy 0", 0, 1.0f, false, true, 200.0},
      {"strategy 1", 1, 1.0f, false, true, 200.0},
      {"strategy 2", 2, 1.0f, false, true, 200.0},
      {"strategy 3", 3, 1.0f, false, true, 200.0},
      {"strategy 4", 4, 1.0f, false, true, 200.0},
      {"strategy 4, MeshScaleFactor 8", 4, 8.0f, false, true, 200.0},
      {"strategy 4, NormalizeMeshScale", 4, 8.0f, true, true, 250.0},
      {"strategy 2, hook builds as it stands", 2, 1.0f, false, false, 0.0},
      {"strategy 4, hook builds as it stands", 4, 8.0f, false, false, 0.0},
  };
  for (const auto& c : cases) {
    for (float radius : {1.0f / 1024.0f, 1.0f, 100.0f, 1000.0f, 1024.0f * 1024.0f}) {
      ScaleHook hook;
      hook.normalizeBuildScale = c.hookNormalizes;
      HookHost host(&hook);
      MeshvaneMesh output;
      const MeshvaneMesh input = Sphere(16, 12, radius);
      double inputX = 0.0;  // ratio 1: the decimator holds the input's own positions
      for (const Vec3f& p : input.VertexPositions)
        if (std::fabs(p.x) > std::fabs(inputX)) inputX = p.x;
      OptimizeSettings s = PositionOnly(1.0f);
      s.AlgorithmStrategy = c.strategy;
      s.MeshScaleFactor = c.meshScaleFactor;
      s.NormalizeMeshScale = c.normalize;
      ASSERT_TRUE(Optimize(input, output, s, host.sdk.get()).Success) << c.name;
      const double scale = c.buildRadius > 0.0 ? c.buildRadius / BoundingRadiusOf(input)
                                               : (c.strategy == 4 ? c.meshScaleFactor : 1.0);
      EXPECT_NEAR(hook.buildX / inputX, scale, scale * 1e-6) << c.name << ", radius " << radius;
    }
  }
}

TEST_F(StrategyTwo, ScreenSizeBoundIsOnePixelInMeshUnits) {
  // The bounding sphere seen at 100 pixels across: one pixel is 2 r / 100 mesh units, whatever
  // the build scale.
  const MeshvaneMesh input = Sphere(100, 100, 10.0f);
  const float pixel = BoundingRadiusOf(input) * 2.0f / 100.0f;
  MeshvaneMesh output;
  OptimizeSettings s = PositionOnly(1.0f);  // the ratio is ignored
  s.ScreenSizeInPixels = 100;
  const OptimizeResult r = Optimize(input, output, s);
  ASSERT_TRUE(r.Success);
  EXPECT_LT(output.GetFaceCount(), input.GetFaceCount() / 4);
  EXPECT_LE(r.MeshDeviation, pixel * 1.000001f);
  EXPECT_GT(r.MeshDeviation, pixel / 4);  // the budget is used, not a build-scale fraction of it
  // A smaller bound of the host's own (in build units) wins.
  s.MaximumDeviation = 0.4f;
  const OptimizeResult tighter = Optimize(input, output, s);
  EXPECT_LE(tighter.MeshDeviation, 0.4 / BuildScaleOf(input));
}

TEST_F(StrategyTwo, WeldDerivesTheTargetFromTheFacesBeforeTheWeld) {
  MeshvaneMesh input = Sphere(20, 10);  // 400 faces
  const size_t sphereFaces = input.GetFaceCount();
  // 100 slivers whose corners the weld merges: they become degenerate and go.
  for (uint32_t i = 0; i < 100; ++i) {
    const uint32_t base = static_cast<uint32_t>(input.VertexPositions.size());
    const Vec3f p = input.VertexPositions[1 + i];
    input.VertexPositions.insert(input.VertexPositions.end(), {p, p + Vec3f(1e-4f, 0, 0), p + Vec3f(0, 1e-4f, 0)});
    input.WedgeIndices.insert(input.WedgeIndices.end(), {base, base + 1, base + 2});
  }
  const size_t wedges = input.WedgeIndices.size();
  input.WedgeNormals.resize(wedges, Vec3f(0, 0, 1));
  input.WedgeTangents.resize(wedges, Vec3f(1, 0, 0));
  input.WedgeBinormals.resize(wedges, Vec3f(0, 1, 0));
  input.WedgeTexCoords[0].resize(wedges, MeshvaneVector2<float>(0, 0));
  input.FaceMaterialIndices.resize(wedges / 3, 0);
  input.FaceSmoothingGroups.resize(wedges / 3, 1);
  ASSERT_TRUE(input.IsValid());

  MeshvaneMesh output;
  OptimizeSettings s = PositionOnly(0.5f);
  s.WeldThreshold = 1e-3f;
  ASSERT_TRUE(Optimize(input, output, s).Success);
  EXPECT_GE(output.GetFaceCount(), 249u);  // half of the 500 faces before the weld
  EXPECT_LE(output.GetFaceCount(), 250u);
  EXPECT_LT(output.GetFaceCount(), sphereFaces);

  // Nothing to weld: the input is decimated at its own ratio.
  s.WeldThreshold = 1e-7f;
  const MeshvaneMesh plain = Sphere(20, 10);
  ASSERT_TRUE(Optimize(plain, output, s).Success);
  EXPECT_GE(output.GetFaceCount(), 199u);
  EXPECT_LE(output.GetFaceCount(), 200u);
  TakeLog();
}

TEST_F(StrategyTwo, DebugHookReceivesTheFinalState) {
  RecordingHook hook;
  HookHost host(&hook);
  MeshvaneMesh output;
  ASSERT_TRUE(Optimize(Grid(8, 1.0f), output, PositionOnly(0.5f), host.sdk.get()).Success);
  ASSERT_GE(hook.calls.size(), 4u);
  EXPECT_EQ(hook.calls[0], "errors");
  EXPECT_EQ(hook.calls[1], "begin");
  EXPECT_EQ(hook.calls[2], "submesh");  // one connected part
  EXPECT_EQ(hook.calls.back(), "bounds");
  EXPECT_EQ(hook.calls.size(), 4u);
  EXPECT_EQ(hook.errors, 0.0);  // a flat grid decimates for free
  EXPECT_EQ(hook.positions.size(), output.VertexPositions.size());
  EXPECT_EQ(hook.subMeshFaces, output.GetFaceCount());
  // The grid's outline stays the border; every border vertex has its planes.
  for (unsigned v : hook.borderVertices) {
    const Vec3f p = hook.positions[v];
    EXPECT_TRUE(p.x == 0 || p.x == 1 || p.y == 0 || p.y == 1) << p.x << ", " << p.y;
  }
  EXPECT_GE(hook.planeCount, hook.borderVertices.size());
  EXPECT_NEAR(hook.centre.x, 0.5f, 1e-6f);
  EXPECT_NEAR(hook.centre.y, 0.5f, 1e-6f);
  EXPECT_NEAR(hook.radius, std::sqrt(0.5), 1e-6);
}

TEST_F(StrategyTwo, PrePassesRunBeforeThePositionOnlyRoad) {
  // Skin weights and a skeleton for the skeleton pass, host weights for the feature pass.
  MeshvaneMesh input = Sphere(24, 16);
  input.SkinnedVertexData.Resize(static_cast<uint32_t>(input.VertexPositions.size()), 2);
  for (uint32_t v = 0; v < input.VertexPositions.size(); ++v)
    input.SkinnedVertexData.AssignVertexWeights(v, {{0, 0.6f}, {1, 0.4f}});
  input.VertexOptimizerWeights.assign(input.VertexPositions.size(), 0.0f);
  input.VertexOptimizerWeights[1] = 2.0f;
  MeshvaneSkeleton skeleton;
  skeleton.AddJoint(-1, 0, Vec3f(0, 0, 0), MeshvaneQuaternion{0, 0, 0, 1}, Vec3f(1, 1, 1), "root", nullptr);
  skeleton.AddJoint(0, 1, Vec3f(0, 0.01f, 0), MeshvaneQuaternion{0, 0, 0, 1}, Vec3f(1, 1, 1), "tip", nullptr);
  ASSERT_TRUE(input.IsValid());

  OptimizeSettings s = PositionOnly(0.5f);
  s.Skeleton = &skeleton;
  s.SkeletonOptimization.JointDistanceThreshold = 0.1f;
  s.TJunctionThreshold = 1e-4f;
  s.GeometryImportance = 5;
  MeshvaneMesh output;
  const OptimizeResult r = Optimize(input, output, s);
  ASSERT_TRUE(r.Success);
  EXPECT_LE(output.GetFaceCount(), input.GetFaceCount() / 2);
  EXPECT_TRUE(IsClosedManifold(output));
  // The position-only road writes no skin weights and leaves the host's mesh alone.
  EXPECT_FALSE(output.SkinnedVertexData.IsInitialized());
  EXPECT_EQ(input.VertexOptimizerWeights[1], 2.0f);
  EXPECT_EQ(input.SkinnedVertexData.GetVertexWeights(0)[1].JointIndex, 1);
  TakeLog();
}

TEST_F(StrategyTwo, AFailedRunIntoTheInputLeavesItAsItWas) {
  // The input is also the output, and the run fails half-way: out of memory, or a broken
  // invariant's fatal error. The mesh stays exactly as it was (it used to be emptied before the
  // run), one error line says why, and the result reports failure.
  struct Failure {
    const char* name;
    std::function<void()> raise;
    const char* line;
  };
  const Failure failures[] = {
      {"out of memory", [] { throw std::bad_alloc(); },
       "ERROR: Optimization failed (out of memory); the output mesh is left as it was.\n"},
      {"fatal error", [] { RaiseFatalError(FatalErrorGeneric, "%s", "test condition\nexplanation"); },
       "ERROR: Optimization failed (test condition); the output mesh is left as it was.\n"},
  };
  // The same for the attribute-aware and geometric strategies, whose drivers build aside too.
  for (const uint32_t strategy : {2u, 0u, 1u}) {
    for (const Failure& failure : failures) {
      SCOPED_TRACE(std::string(failure.name) + " strategy " + std::to_string(strategy));
      MeshvaneMesh mesh = Sphere(16, 12);
      mesh.VertexOptimizerWeights.assign(mesh.VertexPositions.size(), 0.5f);
      const MeshvaneMesh before = mesh;
      OptimizeOperation operation(nullptr);
      uint32_t tasks = 0;
      operation._stopPredicate = [&](MeshDecimationBase*, const DecimationCounters&) {
        if (++tasks == 10) failure.raise();
        return false;
      };
      OptimizeSettings settings = PositionOnly(0.5f);
      settings.AlgorithmStrategy = strategy;
      const OptimizeResult r = operation.Execute(&mesh, &mesh, settings);
      EXPECT_FALSE(r.Success);
      EXPECT_EQ(r.MeshDeviation, -1.0f);
      EXPECT_EQ(tasks, 10u);
      EXPECT_EQ(mesh.VertexPositions, before.VertexPositions);
      EXPECT_EQ(mesh.WedgeIndices, before.WedgeIndices);
      EXPECT_EQ(mesh.WedgeNormals, before.WedgeNormals);
      EXPECT_EQ(mesh.VertexOptimizerWeights, before.VertexOptimizerWeights);
      EXPECT_EQ(TakeLog(), failure.line);
    }
  }
}

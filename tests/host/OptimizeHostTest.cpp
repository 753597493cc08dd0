/*
 * Runs the optimize operation the way a host does and checks its defaults, refusals, output
 * layout, progress reports and use from several threads. The fixture gives each test an input
 * mesh, an output mesh and an operation; the tests fill meshes with generated spheres, call
 * Execute and read the output back. Refusals are checked through a marker mesh in the output,
 * whose face count must not change. Progress calls land in a file-scope list that the fixture
 * empties before each test.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "HostLibrary.h"

using namespace Meshvane;
using hosttest::HostTest;

namespace {

using Vec3f = MeshvaneVector3<float>;

// Everything but the strategy and the ratio stays at its default. The ratio is the share of faces
// to keep: 0.1 of 4800 faces gives a target of 480.
OptimizeSettings PositionOnly(float ratio) {
  OptimizeSettings s;
  s.AlgorithmStrategy = static_cast<uint32_t>(OptimizeAlgorithmStrategy::PositionOnly);
  s.TargetTriangleRatio = ratio;
  return s;
}

// A face is three wedges. The count comes back through the parameter, so the returned pointer is
// not needed.
uint64_t FaceCount(const IMeshvaneMesh* mesh) {
  uint64_t wedges = 0;
  mesh->GetWedgeIndices(&wedges);
  return wedges / 3;
}

// Progress calls of the running test.
std::vector<std::vector<double>> gProgress;
// Stores one row per call in the order progress, live faces, target faces. Widening to double is
// exact for these values, so the tests can compare with ==.
void RecordProgress(IOptimizeOperation*, const IMeshvaneMesh*, IMeshvaneMesh*, float progress, unsigned live,
                    unsigned target) {
  gProgress.push_back({progress, double(live), double(target)});
}

class OptimizeHostTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    input = sdk->AllocMesh();
    output = sdk->AllocMesh();
    operation = sdk->AllocOptimizeOperation();
    // The list outlives the fixture, so rows of an earlier test would otherwise be counted in this
    // one.
    gProgress.clear();
  }
  void TearDown() override {
    sdk->DeallocOptimizeOperation(operation);
    sdk->DeallocMesh(input);
    sdk->DeallocMesh(output);
    HostTest::TearDown();
  }

  // Null until SetUp assigns them, because TearDown uses all three.
  IMeshvaneMesh* input = nullptr;
  IMeshvaneMesh* output = nullptr;
  IOptimizeOperation* operation = nullptr;
};

}  // namespace

TEST_F(OptimizeHostTest, DefaultSettings) {
  const OptimizeSettings s;
  EXPECT_EQ(s.AlgorithmStrategy, 4u);
  EXPECT_EQ(s.TargetTriangleRatio, 1.0f);
  EXPECT_EQ(s.TargetTriangleCount, 0u);
  EXPECT_EQ(s.MaximumDeviation, 0.0f);
  EXPECT_EQ(s.WeldThreshold, 0.0f);
  EXPECT_TRUE(s.WeldRespectShells);
  EXPECT_EQ(s.WeldNormalAngleThreshold, 90.0f);
  EXPECT_EQ(s.TJunctionThreshold, 0.0f);
  EXPECT_EQ(s.ScreenSizeInPixels, 0u);
  EXPECT_FALSE(s.UseVertexWeights);
  EXPECT_TRUE(s.OptimalPlacement);
  EXPECT_FALSE(s.RecalculateNormals);
  EXPECT_EQ(s.HardAngleThreshold, 70.0f);
  EXPECT_TRUE(s.NormalRecalculationOption);
  EXPECT_EQ(s.HealNormals, 2u);
  EXPECT_FALSE(s.LockBorders);
  EXPECT_FALSE(s.LockSeams);
  EXPECT_TRUE(s.PreserveSeams);
  EXPECT_TRUE(s.PreserveBorders);
  EXPECT_EQ(s.MeshScaleFactor, 1.0f);
  EXPECT_FALSE(s.NormalizeMeshScale);
  EXPECT_EQ(s.SkeletonOptimization.JointDistanceThreshold, 0.0f);
  EXPECT_EQ(s.SkeletonOptimization.MaximumJointDepth, 0);
  EXPECT_EQ(s.SkeletonOptimization.MaximumInfluencesPerVertex, 0u);
  EXPECT_EQ(s.SkeletonOptimization.MinimumInfluenceWeight, 0.0f);
  EXPECT_EQ(s.SkeletonOptimization.KeepJointIndices, nullptr);
  EXPECT_EQ(s.SkeletonOptimization.KeepJointIndexCount, 0u);
  EXPECT_EQ(s.Skeleton, nullptr);
  for (uint32_t level : {s.BorderImportance, s.TextureImportance, s.ShadingImportance, s.GeometryImportance,
                         s.SkinningImportance})
    EXPECT_EQ(level, static_cast<uint32_t>(MeshFeatureImportance::Normal));
  const OptimizeResult r;
  EXPECT_FALSE(r.Success);
  // -1 stands for "not measured". Refusals before the measurement keep it, while a run that gets
  // as far as measuring reports 0 or more.
  EXPECT_EQ(r.MeshDeviation, -1.0f);
}

TEST_F(OptimizeHostTest, ErrorPathsLogOneLineAndLeaveTheOutputAlone) {
  generated::FillUvSphere(output, 4, 3, 1.0f);  // a marker the failures must not touch
  const uint64_t markerFaces = FaceCount(output);
  IMeshvaneMesh* invalid = sdk->AllocMesh();
  generated::FillUvSphere(invalid, 4, 3, 1.0f);
  // The sphere has 14 vertices, so 1000 is out of range. The expected log names the wedge (5), its
  // value and the valid range 0 to 13.
  invalid->GetWedgeIndices()[5] = 1000;
  IMeshvaneMesh* empty = sdk->AllocMesh();
  // A valid mesh for the rows where only the other pointer or a setting is wrong.
  IMeshvaneMesh* sphere = sdk->AllocMesh();
  generated::FillUvSphere(sphere, 8, 6, 1.0f);
  OptimizeSettings badScale;
  badScale.MeshScaleFactor = 0.0f;
  OptimizeSettings notFinite;
  // NaN makes every ordered comparison false, so a check for "zero or less" alone would let it
  // through. It gets a row of its own.
  notFinite.MeshScaleFactor = std::nanf("");

  // The log column is the complete text expected from one call, so an extra line fails as well.
  struct Case {
    const char* name;
    const IMeshvaneMesh* in;
    IMeshvaneMesh* out;
    OptimizeSettings settings;
    std::string log;
    float deviation;
  };
  const Case cases[] = {
      {"null input", nullptr, output, PositionOnly(0.5f), "ERROR: Input/output mesh pointer is null.\n", -1.0f},
      {"null output", sphere, nullptr, PositionOnly(0.5f), "ERROR: Input/output mesh pointer is null.\n", -1.0f},
      {"invalid input", invalid, output, PositionOnly(0.5f),
       "ERROR: Mesh with invalid wedge index 5 (vertex 1000 out of range [0...13])\nERROR: Invalid input mesh.\n", -1.0f},
      {"empty input", empty, output, PositionOnly(0.5f), "ERROR: Input mesh is empty.\n", -1.0f},
      {"zero scale", sphere, output, badScale, "ERROR: Invalid MeshScaleFactor=0, it must be positive and finite.\n",
       -1.0f},
      {"NaN scale", sphere, output, notFinite,
       "ERROR: Invalid MeshScaleFactor=nan, it must be positive and finite.\n", -1.0f},
  };
  for (const Case& c : cases) {
    // Each row compares the whole log, so it has to start empty.
    sdk->ClearLog();
    const OptimizeResult r = operation->Execute(c.in, c.out, c.settings);
    EXPECT_FALSE(r.Success) << c.name;
    EXPECT_EQ(r.MeshDeviation, c.deviation) << c.name;
    EXPECT_EQ(Log(), c.log) << c.name;
    // Also holds for the row with a null output: the fixture's mesh was not passed there and must
    // still be the marker.
    EXPECT_EQ(FaceCount(output), markerFaces) << c.name;
  }

  // A value outside the enumeration runs the checks and the measurement first (deviation 0).
  for (uint32_t strategy : {5u, 7u}) {
    // 5 is the first value past the highest strategy, 4.
    sdk->ClearLog();
    OptimizeSettings s = PositionOnly(0.5f);
    s.AlgorithmStrategy = strategy;
    // Goes through the main object's own call and not the fixture's operation, so that entry point
    // is covered too.
    const OptimizeResult r = sdk->OptimizeMesh(sphere, output, s);
    EXPECT_FALSE(r.Success) << strategy;
    EXPECT_EQ(r.MeshDeviation, 0.0f) << strategy;
    EXPECT_EQ(FaceCount(output), markerFaces) << strategy;
    EXPECT_EQ(Log(), "ERROR: Invalid algorithm strategy=" + std::to_string(strategy) + "\n");
  }
  sdk->DeallocMesh(invalid);
  sdk->DeallocMesh(empty);
  sdk->DeallocMesh(sphere);
}

TEST_F(OptimizeHostTest, AMeshWhoseFacesAreAllDegenerateFailsForEveryStrategy) {
  // Every corner at one point: a valid mesh, but nothing of it survives the removal of degenerate
  // faces. No strategy may report an empty mesh as a success.
  generated::FillUvSphere(output, 4, 3, 1.0f);
  const uint64_t markerFaces = FaceCount(output);
  IMeshvaneMesh* point = sdk->AllocMesh();
  generated::FillUvSphere(point, 8, 6, 1.0f);
  uint64_t count = 0;
  MeshvaneVector3<float>* p = point->GetVertexPositions(&count);
  // The indices stay in range while each triangle shrinks to a point, so the mesh passes IsValid()
  // and the failure has to come from the removal of degenerate faces.
  for (uint64_t v = 0; v < count; ++v) p[v] = MeshvaneVector3<float>(1.0f, 2.0f, 3.0f);
  ASSERT_TRUE(point->IsValid());
  for (uint32_t strategy = 0; strategy <= 4; ++strategy) {
    sdk->ClearLog();
    OptimizeSettings s = PositionOnly(0.5f);
    s.AlgorithmStrategy = strategy;
    const OptimizeResult r = operation->Execute(point, output, s);
    EXPECT_FALSE(r.Success) << strategy;
    EXPECT_EQ(FaceCount(output), markerFaces) << strategy;
    // The smart strategies warn of the removed faces first.
    const std::string error =
        "ERROR: No face is left after removing the degenerate and duplicate faces; the output mesh is left as it "
        "was.\n";
    const std::string log = Log();
    // Compares only the end of the log, since warnings may come first. std::min keeps the
    // subtraction from wrapping: a log of 10 characters gives 10 - 10 = 0 and is compared whole,
    // where 10 minus the longer error text would become a huge offset and make substr throw.
    EXPECT_EQ(log.substr(log.size() - std::min(log.size(), error.size())), error) << strategy;
  }
  sdk->DeallocMesh(point);
}

// The input gets colours, texture coordinates, materials, smoothing groups and skin weights that
// differ from what the output must hold, so data carried over from it would be noticed.
TEST_F(OptimizeHostTest, PositionOnlyOutputSignature) {
  generated::FillUvSphere(input, 24, 16, 2.0f);
  const uint64_t wedges = 3 * FaceCount(input);
  input->ResizeWedgeColors(1, wedges);
  input->ResizeWedgeTexCoords(2, wedges);
  // Not zero, so the zeros expected in the output cannot be copies of the input.
  for (uint64_t w = 0; w < wedges; ++w) input->GetWedgeTexCoords(0)[w] = MeshvaneVector2<float>(0.25f, 0.75f);
  for (uint64_t f = 0; f < wedges / 3; ++f) {
    input->GetFaceMaterialIndices()[f] = 5;
    input->GetFaceSmoothingGroups()[f] = 3;
  }
  uint64_t vertices = 0;
  input->GetVertexPositions(&vertices);
  input->GetSkinnedVertexData()->Resize(static_cast<uint32_t>(vertices), 1);
  // One influence per vertex with the full weight of 1, which keeps the skinned input valid for
  // the check below.
  for (uint32_t v = 0; v < vertices; ++v) input->GetSkinnedVertexData()->GetVertexWeights(v)[0] = {0, 1.0f};
  ASSERT_TRUE(input->IsValid());

  const OptimizeResult r = operation->Execute(input, output, PositionOnly(0.5f));
  ASSERT_TRUE(r.Success);
  EXPECT_GE(r.MeshDeviation, 0.0f);
  EXPECT_EQ(Log(), "");
  EXPECT_TRUE(output->IsValid());
  const uint64_t faces = FaceCount(output);
  // The ratio sets an upper limit, so the result may have fewer faces than half.
  EXPECT_LE(faces, FaceCount(input) / 2);
  const Vec3f* positions = output->GetVertexPositions();
  const uint32_t* indices = output->GetWedgeIndices();
  uint64_t count = 0;
  for (uint64_t f = 0; f < faces; ++f) {
    EXPECT_EQ(output->GetFaceMaterialIndices()[f], 0);
    EXPECT_EQ(output->GetFaceSmoothingGroups()[f], 1u);
    // Flat: every corner carries the face's own unit normal.
    Vec3f n = (positions[indices[3 * f + 1]] - positions[indices[3 * f]])
                  .Cross(positions[indices[3 * f + 2]] - positions[indices[3 * f]]);
    // The cross product's length is twice the triangle's area, so it has to be normalised before
    // the dot product can be compared with 1.
    n.Normalize();
    for (int k = 0; k < 3; ++k) {
      const Vec3f wn = output->GetWedgeNormals()[3 * f + k];
      EXPECT_NEAR(wn.Dot(n), 1.0f, 1e-4f);
      // Exact equality with the first corner: the three normals must be one value, not just three
      // close ones.
      EXPECT_EQ(wn, output->GetWedgeNormals()[3 * f]);
    }
  }
  output->GetWedgeTexCoords(0, &count);
  // Fatal on a mismatch, because the loop below reads 3 * faces entries.
  ASSERT_EQ(count, 3 * faces);
  for (uint64_t w = 0; w < 3 * faces; ++w) {
    EXPECT_EQ(output->GetWedgeTexCoords(0)[w], MeshvaneVector2<float>(0.0f, 0.0f));
    EXPECT_EQ(output->GetWedgeTangents()[w], Vec3f(1, 0, 0));
    EXPECT_EQ(output->GetWedgeBinormals()[w], Vec3f(0, 1, 0));
  }
  // Starts at 1 because channel 0 stays, filled with zeros. Channel 2, which the input has, must
  // be gone.
  for (uint64_t t = 1; t < MESHVANE_MAX_MESH_TEXCOORDS; ++t) {
    output->GetWedgeTexCoords(t, &count);
    EXPECT_EQ(count, 0u) << "texture channel " << t;
  }
  for (uint64_t c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) {
    output->GetWedgeColors(c, &count);
    EXPECT_EQ(count, 0u) << "colour channel " << c;
  }
  EXPECT_FALSE(output->GetSkinnedVertexData()->IsInitialized());
}

// With nothing to remove the deviation is exactly 0, and the single report has live faces equal to
// the target.
TEST_F(OptimizeHostTest, RatioOneKeepsEveryFaceWithOneProgressCall) {
  generated::FillUvSphere(input, 24, 16, 1.0f);
  const uint64_t faces = FaceCount(input);
  operation->SetProgressCallback(RecordProgress);
  const OptimizeResult r = operation->Execute(input, output, PositionOnly(1.0f));
  ASSERT_TRUE(r.Success);
  EXPECT_EQ(r.MeshDeviation, 0.0f);
  EXPECT_EQ(FaceCount(output), faces);
  // Fatal, because the next line reads the first row.
  ASSERT_EQ(gProgress.size(), 1u);
  EXPECT_EQ(gProgress[0], (std::vector<double>{1.0, double(faces), double(faces)}));
}

TEST_F(OptimizeHostTest, ProgressRisesAndEndsAtOne) {
  generated::FillUvSphere(input, 60, 40, 1.0f);  // 4800 faces
  operation->SetProgressCallback(RecordProgress);
  const OptimizeResult r = operation->Execute(input, output, PositionOnly(0.1f));
  ASSERT_TRUE(r.Success);
  // A run that reported only at its end would pass the checks on order, so a minimum number of
  // calls is required.
  ASSERT_GE(gProgress.size(), 10u);
  // Written as i + 1 < size() because size() - 1 would wrap round on an empty list.
  for (size_t i = 0; i + 1 < gProgress.size(); ++i) {
    // Strictly rising, so a repeated value fails too.
    EXPECT_LT(gProgress[i][0], gProgress[i + 1][0]);
    EXPECT_GT(gProgress[i][1], gProgress[i + 1][1]);  // live faces fall
    EXPECT_EQ(gProgress[i][2], 480.0);
  }
  EXPECT_EQ(gProgress.back()[0], 1.0);

  // Removing the callback silences the next run.
  gProgress.clear();
  // Null removes the callback; the list was emptied first, so one stray call is enough to fail.
  operation->SetProgressCallback(nullptr);
  operation->Execute(input, output, PositionOnly(0.5f));
  EXPECT_TRUE(gProgress.empty());
}

TEST_F(OptimizeHostTest, OneMainObjectServesManyThreadsAtOnce) {
  // What the header promises: threads sharing one main object, each with its own operation and
  // meshes, get what one thread gets alone.
  generated::FillUvSphere(input, 40, 30, 1.0f);
  // The reference result, made by one thread before the others start.
  ASSERT_TRUE(operation->Execute(input, output, PositionOnly(0.3f)).Success);
  uint64_t positionCount = 0, wedgeCount = 0;
  const Vec3f* positions = output->GetVertexPositions(&positionCount);
  const uint32_t* wedges = output->GetWedgeIndices(&wedgeCount);
  // Copies, so the workers compare against plain vectors and do not touch the fixture's meshes.
  const std::vector<Vec3f> expectedPositions(positions, positions + positionCount);
  const std::vector<uint32_t> expectedWedges(wedges, wedges + wedgeCount);

  constexpr int kThreads = 8;
  // One int per thread: each worker writes only its own element and the vector is not resized, so
  // no lock is needed. A vector<bool> packs its elements into shared words and would not allow
  // this.
  std::vector<int> matches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the thread runs. What is captured
    // by reference outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      IMeshvaneMesh* mine = sdk->AllocMesh();
      IMeshvaneMesh* result = sdk->AllocMesh();
      IOptimizeOperation* op = sdk->AllocOptimizeOperation();
      generated::FillUvSphere(mine, 40, 30, 1.0f);
      // Repeated on the same operation and result mesh, so state left over from one run would show
      // as a mismatch in the next.
      for (int run = 0; run < 3; ++run) {
        // A failed run is just not counted; the thread then ends below 3 and is reported after the
        // join.
        if (!op->Execute(mine, result, PositionOnly(0.3f)).Success) continue;
        uint64_t p = 0, w = 0;
        const Vec3f* rp = result->GetVertexPositions(&p);
        const uint32_t* rw = result->GetWedgeIndices(&w);
        // Compares values and order exactly, with no tolerance: the result must not depend on what
        // other threads do.
        if (std::vector<Vec3f>(rp, rp + p) == expectedPositions && std::vector<uint32_t>(rw, rw + w) == expectedWedges)
          ++matches[t];
      }
      sdk->DeallocOptimizeOperation(op);
      sdk->DeallocMesh(result);
      sdk->DeallocMesh(mine);
    });
  }
  // The counts may be read only after every worker has finished.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(matches[t], 3) << "thread " << t;
  EXPECT_EQ(Log(), "");
}

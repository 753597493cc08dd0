// Execute of the unwrap operation: the working settings, every refusal with its lines and the
// output as it was, the reoriented path for clockwise meshes, the final scale, the refinement and
// repack after the strategy, input and output as one mesh, and the progress a host sees.
#include "uv/UnwrapOperation.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MessageLogCapture.h"
#include "UnwrapTestSupport.h"
#include "sdk/MeshvaneSDK.h"

using namespace Meshvane;
using namespace unwraptest;

namespace {

class UnwrapOperationTest : public meshtest::LogTest {};

UnwrapSettings SmallChartSettings() {
  UnwrapSettings settings;
  settings.UnwrapStrategy = static_cast<uint32_t>(UnwrapStrategyType::ChartPartition);
  settings.TextureWidth = settings.TextureHeight = 256;
  settings.GutterSize = 2;
  return settings;
}

const Vec3 kCustomAxes[1] = {{0, 1, 0}};
const Vec3 kNaNAxes[2] = {{0, 1, 0}, {0, std::numeric_limits<float>::quiet_NaN(), 1}};

// A mesh of `faceCount` faces on three vertices: AutoSelect looks only at the count.
MeshvaneMesh FacesOnOneTriangle(uint32_t faceCount) {
  MeshvaneMesh mesh;
  mesh.VertexPositions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)};
  mesh.WedgeIndices.resize(3 * uint64_t(faceCount));
  for (uint64_t w = 0; w < mesh.WedgeIndices.size(); ++w) mesh.WedgeIndices[w] = uint32_t(w % 3);
  return mesh;
}

// The mesh as stored with clockwise front faces: the same surface, every face's corners reversed.
MeshvaneMesh Clockwise(const MeshvaneMesh& mesh) {
  MeshvaneMesh clockwise = mesh;
  clockwise.FlipWindingOrder(false);
  clockwise.FrontFaceWindingOrder = 0;
  return clockwise;
}

}  // namespace

TEST_F(UnwrapOperationTest, WorkingSettingsRaiseSizesAndResolveAutoSelectByFaceCount) {
  struct Case {
    const char* name;
    uint32_t strategy, width, height, faces;
    uint32_t expectedStrategy, expectedWidth, expectedHeight;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"AutoSelect, 149,999 faces", 3, 1024, 1024, 149999, 0, 1024, 1024, {}},
      {"AutoSelect, 150,000 faces", 3, 1024, 1024, 150000, 1, 1024, 1024, {}},
      {"ChartPartition asked for, 150,000 faces", 0, 1024, 1024, 150000, 0, 1024, 1024, {}},
      {"HardSurfaceAxial asked for", 2, 1024, 1024, 10, 2, 1024, 1024, {}},
      {"an unknown strategy is left to the dispatch", 7, 1024, 1024, 10, 7, 1024, 1024, {}},
      {"width 0 and height 3",
       0,
       0,
       3,
       10,
       0,
       8,
       8,
       {"WARNING: Texture width=0 below minimum size=8. Enforcing minimum size.",
        "WARNING: Texture height=3 below minimum size=8. Enforcing minimum size."}},
      {"height 7", 0, 8, 7, 10, 0, 8, 8, {"WARNING: Texture height=7 below minimum size=8. Enforcing minimum size."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MeshvaneMesh mesh = FacesOnOneTriangle(c.faces);
    UnwrapSettings settings;
    settings.UnwrapStrategy = c.strategy;
    settings.TextureWidth = c.width;
    settings.TextureHeight = c.height;
    const UnwrapSettings working = MakeWorkingUnwrapSettings(mesh, settings);
    EXPECT_EQ(working.UnwrapStrategy, c.expectedStrategy);
    EXPECT_EQ(working.TextureWidth, c.expectedWidth);
    EXPECT_EQ(working.TextureHeight, c.expectedHeight);
    EXPECT_EQ(TakeLogLines(), c.log);
    EXPECT_EQ(settings.UnwrapStrategy, c.strategy);
    EXPECT_EQ(settings.TextureWidth, c.width);
  }
}

// Every refusal: its lines, Success false, and the output exactly as it was passed (on the
// clockwise path too, where the strategy is refused inside the inner call).
TEST_F(UnwrapOperationTest, RefusalsLogTheirLinesAndLeaveTheOutputAlone) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::function<void(MeshvaneMesh&, UnwrapSettings&)> change;
    std::vector<std::string> log;
    bool nullInput = false, nullOutput = false;
  };
  const Case cases[] = {
      {"null input", [](MeshvaneMesh&, UnwrapSettings&) {}, {"ERROR: Input/output mesh pointer is null."}, true},
      {"null output", [](MeshvaneMesh&, UnwrapSettings&) {}, {"ERROR: Input/output mesh pointer is null."}, false, true},
      {"a corner naming no vertex",
       [](MeshvaneMesh& m, UnwrapSettings&) { m.WedgeIndices[4] = 99; },
       {"ERROR: Mesh with invalid wedge index 4 (vertex 99 out of range [0...41])",
        "ERROR: Invalid input mesh indices."}},
      {"a NaN position",
       [nan](MeshvaneMesh& m, UnwrapSettings&) { m.VertexPositions[5].y = nan; },
       {"ERROR: Invalid input mesh: non-finite vertex position."}},
      {"an infinite position, also in a vertex no face uses",
       [inf](MeshvaneMesh& m, UnwrapSettings&) { m.VertexPositions.push_back(Vec3(0, -inf, 0)); },
       {"ERROR: Invalid input mesh: non-finite vertex position."}},
      {"output set 8",
       [](MeshvaneMesh&, UnwrapSettings& s) { s.TexCoordIndexOutput = 8; },
       {"ERROR: Invalid output texture coordinate set index."}},
      {"UVScale NaN", [nan](MeshvaneMesh&, UnwrapSettings& s) { s.UVScale = nan; }, {"ERROR: Invalid UVScale=nan, it must be finite."}},
      {"UVScale -inf", [inf](MeshvaneMesh&, UnwrapSettings& s) { s.UVScale = -inf; }, {"ERROR: Invalid UVScale=-inf, it must be finite."}},
      {"HardSurfaceAxial, custom axes with a count of 0",
       [](MeshvaneMesh&, UnwrapSettings& s) {
         s.UnwrapStrategy = 2;
         s.CustomHardSurfaceAxialNormals = kCustomAxes;
       },
       {"ERROR: CustomHardSurfaceAxialNormals set, but CustomHardSurfaceAxialNormalCount is set to 0."}},
      {"HardSurfaceAxial, a NaN custom axis",
       [](MeshvaneMesh&, UnwrapSettings& s) {
         s.UnwrapStrategy = 2;
         s.CustomHardSurfaceAxialNormals = kNaNAxes;
         s.CustomHardSurfaceAxialNormalCount = 2;
       },
       {"ERROR: CustomHardSurfaceAxialNormals holds an axis that is zero or not finite."}},

      {"an unknown strategy",
       [](MeshvaneMesh&, UnwrapSettings& s) { s.UnwrapStrategy = 4; },
       {"ERROR: Invalid unwrap strategy."}},
      {"a mesh without vertices or faces",
       [](MeshvaneMesh& m, UnwrapSettings&) { m = MeshvaneMesh(); },
       {"ERROR: Failed to calculate mesh adjancency."}},
      {"no texture size fits",
       [](MeshvaneMesh& m, UnwrapSettings& s) {
         m = SeparateTriangles(3000);
         s.TextureWidth = s.TextureHeight = 8;
       },
       {"WARNING: UV packing failed, adjusting texture size to 16x16",
        "WARNING: UV packing failed, adjusting texture size to 32x32",
        "WARNING: UV packing failed, adjusting texture size to 64x64",
        "WARNING: UV packing failed, adjusting texture size to 128x128", "ERROR: UV operation failed"}},
  };
  for (const bool clockwise : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (clockwise ? ", clockwise" : ""));
      MeshvaneMesh input = meshtest::MakeSeamedCube();
      input.VertexPositions.resize(42, Vec3(0, 0, 0));
      UnwrapSettings settings = SmallChartSettings();
      c.change(input, settings);
      if (clockwise) {
        // (FlipWindingOrder refuses a mesh with a bad corner: the order stays, the flag changes.)
        input = Clockwise(input);
        TakeLog();
      }
      const MeshvaneMesh sentinel = SentinelOutput();
      MeshvaneMesh output = sentinel;
      output.UserPointer = &output;
      UnwrapOperation operation(nullptr);
      EXPECT_FALSE(operation.Execute(c.nullInput ? nullptr : &input, c.nullOutput ? nullptr : &output, settings).Success);
      EXPECT_EQ(TakeLogLines(), c.log);
      EXPECT_EQ(MeshDifference(output, sentinel), "");
      EXPECT_EQ(output.UserPointer, &output) << "the output's user pointer";
    }
  }
}

// A clockwise mesh is unwrapped on a reoriented copy: the output keeps the input's winding flag,
// face order and corner order, and its new set is exactly the set of the same surface stored
// counter-clockwise, read in the clockwise corner order. Reports name the caller's meshes.
TEST_F(UnwrapOperationTest, ClockwiseMeshesKeepTheirOrderAndGetTheSameLayout) {
  MeshvaneMesh counterClockwise = Torus();
  AddKeptArrays(counterClockwise);
  const MeshvaneMesh clockwise = Clockwise(counterClockwise);
  UnwrapSettings settings = SmallChartSettings();
  settings.TexCoordIndexOutput = 2;

  MeshvaneMesh expected;
  UnwrapOperation operation(nullptr);
  ASSERT_TRUE(operation.Execute(&counterClockwise, &expected, settings).Success);
  expected.FlipWindingOrder(false);
  expected.FrontFaceWindingOrder = 0;

  std::set<std::tuple<IUnwrapOperation*, const IMeshvaneMesh*, IMeshvaneMesh*>> named;
  std::mutex mutex;
  MeshvaneMesh output;
  operation.SetProgressFunction([&](IUnwrapOperation* op, const IMeshvaneMesh* in, IMeshvaneMesh* out, float) {
    std::lock_guard<std::mutex> lock(mutex);
    named.insert({op, in, out});
  });
  output.UserPointer = &output;
  ASSERT_TRUE(operation.Execute(&clockwise, &output, settings).Success);
  EXPECT_EQ(TakeLog(), "");
  EXPECT_EQ(MeshDifference(output, expected), "");
  EXPECT_EQ(MeshDifference(output, clockwise, 2), "");
  EXPECT_EQ(output.UserPointer, &output);
  EXPECT_EQ(named, (std::set<std::tuple<IUnwrapOperation*, const IMeshvaneMesh*, IMeshvaneMesh*>>{
                       {&operation, &clockwise, &output}}));

  // In the front-face order (the corners reversed) the layout is clean.
  MeshvaneMesh frontFaceOrder = output;
  frontFaceOrder.FlipWindingOrder(false);
  const uvcheck::UvLayoutReport report = CheckWelded(frontFaceOrder, 2, 256, 256);
  EXPECT_TRUE(report.IsClean(2.0 - 1e-3)) << report.Summary();
}

// UVScale multiplies the output set only, after the strategy; 1.0 leaves the strategy's values
// bit for bit.
TEST_F(UnwrapOperationTest, ScaleAfterTheStrategy) {
  MeshvaneMesh input = Sphere();
  AddKeptArrays(input);
  const UnwrapSettings settings = SmallChartSettings();
  UnwrapOperation operation(nullptr);
  MeshvaneMesh strategyOutput;
  ASSERT_TRUE(UnwrapWithCharts(operation, &input, &strategyOutput, settings).Success);

  for (const float scale : {1.0f, 2.0f, -0.5f}) {
    SCOPED_TRACE(scale);
    UnwrapSettings scaled = settings;
    scaled.UVScale = scale;
    MeshvaneMesh output;
    ASSERT_TRUE(operation.Execute(&input, &output, scaled).Success);
    EXPECT_EQ(TakeLog(), "");
    EXPECT_EQ(MeshDifference(output, strategyOutput, 0), "");
    std::vector<Vec2> expected = strategyOutput.WedgeTexCoords[0];
    for (Vec2& t : expected) t = Vec2(t.x * scale, t.y * scale);
    EXPECT_TRUE(SameBits(output.WedgeTexCoords[0], expected));
  }
}

namespace {

// A torus of 512 faces: at importance 5 the chart engine cuts it into many small charts.
MeshvaneMesh SmallTorus() {
  MeshvaneMesh mesh;
  generated::FillBumpyTorus(&mesh, 16);
  return mesh;
}

}  // namespace

// With RefineUVComponents the strategy's charts are refined and repacked: the layout stays clean,
// no chart is added, and every array but the set is the input's. A repack that fails puts the
// strategy's coordinates back with a warning; the result stays the strategy's.
TEST_F(UnwrapOperationTest, RefinementAfterTheStrategy) {
  MeshvaneSDK host;
  struct Case {
    Fixture fixture;
    uint32_t importance;
    UnwrapStrategyType strategy = UnwrapStrategyType::ChartPartition;
  };
  // The shell strategies' layouts are refined the same way.
  const Case cases[] = {{{"cube", Cube}, 5},
                        {{"sphere", Sphere}, 3},
                        {{"torus", SmallTorus}, 5},
                        {{"torus", SmallTorus}, 5, UnwrapStrategyType::ShellGrowing},
                        {{"sphere", Sphere}, 0, UnwrapStrategyType::ShellGrowing},
                        {{"cube", Cube}, 3, UnwrapStrategyType::HardSurfaceAxial},
                        {{"torus", SmallTorus}, 3, UnwrapStrategyType::HardSurfaceAxial}};
  for (const Case& c : cases) {
    MeshvaneMesh input = c.fixture.make();
    AddKeptArrays(input);
    {
      const uint32_t importance = c.importance;
      SCOPED_TRACE(std::string(c.fixture.name) + " at importance " + std::to_string(importance) + ", strategy " +
                   std::to_string(uint32_t(c.strategy)));
      UnwrapSettings settings = SmallChartSettings();
      settings.UnwrapStrategy = static_cast<uint32_t>(c.strategy);
      settings.TextureWidth = settings.TextureHeight = 512;
      settings.ShadingImportance = importance;
      UnwrapOperation operation(&host);
      MeshvaneMesh plain, refined;
      ASSERT_TRUE(operation.Execute(&input, &plain, settings).Success);
      settings.RefineUVComponents = true;
      ASSERT_TRUE(operation.Execute(&input, &refined, settings).Success);
      EXPECT_EQ(TakeLog(), "");
      EXPECT_EQ(MeshDifference(refined, input, 0), "");
      const uvcheck::UvLayoutReport before = CheckWelded(plain, 0, 512, 512);
      const uvcheck::UvLayoutReport after = CheckWelded(refined, 0, 512, 512);
      EXPECT_TRUE(after.IsClean(2.0 - 1e-3)) << after.Summary();
      EXPECT_LE(after.chartCount, before.chartCount);
    }
  }

  MeshvaneMesh input = SmallTorus();
  UnwrapSettings settings = SmallChartSettings();
  settings.ShadingImportance = 5;
  UnwrapOperation operation(&host);
  MeshvaneMesh strategyOutput;
  ASSERT_TRUE(operation.Execute(&input, &strategyOutput, settings).Success);
  settings.RefineUVComponents = true;
  operation.SetRepackFailureForTesting(true);
  for (const bool clockwise : {false, true}) {
    MeshvaneMesh failed;
    const MeshvaneMesh source = clockwise ? Clockwise(input) : input;
    MeshvaneMesh expected;
    if (clockwise) {
      UnwrapSettings plain = settings;
      plain.RefineUVComponents = false;
      ASSERT_TRUE(operation.Execute(&source, &expected, plain).Success);
    }
    ASSERT_TRUE(operation.Execute(&source, &failed, settings).Success);
    EXPECT_EQ(TakeLog(),
              "WARNING: Repacking the refined UV components failed; the unwrap keeps its strategy's texture "
              "coordinates.\n");
    EXPECT_EQ(MeshDifference(failed, clockwise ? expected : strategyOutput), "") << "clockwise " << clockwise;
  }
}

// The refined output is the same for one and sixteen threads.
TEST_F(UnwrapOperationTest, RefinedOutputDoesNotDependOnTheThreadCount) {
  MeshvaneSDK host;
  MeshvaneMesh input = SmallTorus();
  UnwrapSettings settings = SmallChartSettings();
  settings.ShadingImportance = 5;
  settings.RefineUVComponents = true;
  std::vector<MeshvaneMesh> outputs(2);
  const int threads[2] = {1, 16};
  for (int i = 0; i < 2; ++i) {
    tbb::task_arena arena(threads[i]);
    arena.execute([&] {
      UnwrapOperation operation(&host);
      ASSERT_TRUE(operation.Execute(&input, &outputs[i], settings).Success);
    });
  }
  EXPECT_EQ(MeshDifference(outputs[0], outputs[1]), "");
}

TEST_F(UnwrapOperationTest, InputAndOutputMayBeOneMesh) {
  MeshvaneMesh input = Scan();
  AddKeptArrays(input);
  const UnwrapSettings settings = SmallChartSettings();
  UnwrapOperation operation(nullptr);
  MeshvaneMesh separate;
  ASSERT_TRUE(operation.Execute(&input, &separate, settings).Success);
  MeshvaneMesh inPlace = input;
  inPlace.UserPointer = &inPlace;
  ASSERT_TRUE(operation.Execute(&inPlace, &inPlace, settings).Success);
  EXPECT_EQ(MeshDifference(inPlace, separate), "");
  EXPECT_EQ(inPlace.UserPointer, &inPlace);
}

// The host's callback sees 0.01, 0.1, the atlas inside 0.1 to 0.9 and 1.0, never a value below an
// earlier one, and never two threads at once, although the chart engine reports from its workers.
// After the callback is set to null, nothing is reported.
TEST_F(UnwrapOperationTest, ProgressRisesAndComesFromOneThreadAtATime) {
  struct Record {
    std::vector<float> values;
    std::atomic<int> inside{0};
    bool overlapped = false;
    std::set<std::thread::id> threads;
    const IUnwrapOperation* operation = nullptr;
    bool samePointers = true;
  };
  static Record* record = nullptr;
  Record current;
  record = &current;
  const MeshvaneMesh input = Torus();
  MeshvaneMesh output;
  UnwrapOperation operation(nullptr);
  current.operation = &operation;
  operation.SetProgressCallback([](IUnwrapOperation* op, const IMeshvaneMesh*, IMeshvaneMesh*, float value) {
    if (record->inside.fetch_add(1) != 0) record->overlapped = true;
    record->values.push_back(value);
    record->threads.insert(std::this_thread::get_id());
    record->samePointers = record->samePointers && op == record->operation;
    // Long enough for a second thread to arrive while this one is inside.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    record->inside.fetch_sub(1);
  });
  UnwrapSettings settings = SmallChartSettings();
  settings.ShadingImportance = 5;
  ASSERT_TRUE(operation.Execute(&input, &output, settings).Success);
  EXPECT_FALSE(current.overlapped);
  EXPECT_TRUE(current.samePointers);
  ASSERT_GE(current.values.size(), 4u);
  EXPECT_EQ(current.values[0], 0.01f);
  EXPECT_EQ(current.values[1], 0.1f);
  EXPECT_EQ(current.values.back(), 1.0f);
  for (size_t i = 1; i < current.values.size(); ++i) EXPECT_GE(current.values[i], current.values[i - 1]);
  for (size_t i = 2; i + 1 < current.values.size(); ++i) {
    EXPECT_GT(current.values[i], 0.1f);
    EXPECT_LE(current.values[i], 0.9f + 1e-6f);
  }
  RecordProperty("reporting threads", std::to_string(current.threads.size()));

  current.values.clear();
  operation.SetProgressCallback(nullptr);
  ASSERT_TRUE(operation.Execute(&input, &output, SmallChartSettings()).Success);
  EXPECT_TRUE(current.values.empty());
  record = nullptr;
}

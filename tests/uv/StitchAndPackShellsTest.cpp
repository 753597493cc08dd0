// The common end of the shell strategies: the progress of its steps, the sizes and gutters of the
// two packs, the seam snapping tolerance, a first pack that fails, the texel density of shells
// grown along different directions, and the same output for any thread count.
#include "uv/StitchAndPackShells.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "MessageLogCapture.h"
#include "UnwrapTestSupport.h"
#include "uv/UnwrapOperation.h"

using namespace Meshvane;
using namespace unwraptest;

namespace {

class StitchAndPackShellsTest : public meshtest::LogTest {};

UnwrapSettings ShellSettings(UnwrapStrategyType strategy, uint32_t width = 256, uint32_t height = 256) {
  UnwrapSettings settings;
  settings.UnwrapStrategy = static_cast<uint32_t>(strategy);
  settings.TextureWidth = width;
  settings.TextureHeight = height;
  settings.GutterSize = 2;
  return settings;
}

bool AnyIn(const std::vector<float>& values, float low, float high) {
  return std::any_of(values.begin(), values.end(), [&](float v) { return v > low && v < high; });
}

// p turned by `degrees` about the x axis, then about the y axis.
Vec3 Turn(const Vec3& p, double aboutX, double aboutY) {
  const double a = aboutX * M_PI / 180.0, b = aboutY * M_PI / 180.0;
  const double y = p.y * std::cos(a) - p.z * std::sin(a), z = p.y * std::sin(a) + p.z * std::cos(a);
  return Vec3(float(p.x * std::cos(b) + z * std::sin(b)), float(y), float(-p.x * std::sin(b) + z * std::cos(b)));
}

}  // namespace

TEST_F(StitchAndPackShellsTest, SeamSnapToleranceByLevel) {
  const float expected[] = {1.0f, 0.1f, 0.05f, 0.01f, 0.005f, 0.0001f, 0.01f, 0.01f};
  UnwrapSettings settings;
  for (uint32_t level = 0; level < 8; ++level) {
    settings.ShadingImportance = level;
    EXPECT_EQ(MapImportanceToSeamSnapTolerance(settings), expected[level]) << level;
  }
  settings.ShadingImportance = 1000;
  EXPECT_EQ(MapImportanceToSeamSnapTolerance(settings), 0.01f);
  EXPECT_EQ(TakeLog(), "");

  // Level 7 unwraps; the only line is the strategy's reading of the level.
  const MeshvaneMesh input = Torus();
  UnwrapSettings invalid = ShellSettings(UnwrapStrategyType::ShellGrowing);
  invalid.ShadingImportance = 7;
  UnwrapOperation operation(nullptr);
  MeshvaneMesh output;
  EXPECT_TRUE(UnwrapByShellGrowing(operation, &input, &output, invalid).Success);
  EXPECT_EQ(TakeLog(), "ERROR: MapShadingImportanceToFloat: Invalid mesh feature importance=7\n");
}

// Growth up to 0.3, the first stitching 0.3 to 0.5, the first pack 0.5 to 0.7, the second
// stitching 0.7 to 0.8, the second pack 0.8 to 0.99, then 1.0; without stitching nothing between
// 0.3 and 0.5 nor between 0.7 and 0.8. Values never fall; without a callback nothing is reported.
TEST_F(StitchAndPackShellsTest, ProgressOfTheSteps) {
  const MeshvaneMesh input = Torus();
  for (const UnwrapStrategyType strategy : {UnwrapStrategyType::ShellGrowing, UnwrapStrategyType::HardSurfaceAxial}) {
    for (const bool stitch : {true, false}) {
      SCOPED_TRACE(std::string(strategy == UnwrapStrategyType::ShellGrowing ? "shell growing" : "hard surface") +
                   (stitch ? ", stitched" : ", not stitched"));
      UnwrapSettings settings = ShellSettings(strategy);
      settings.StitchShells = stitch;
      std::vector<float> values;
      UnwrapOperation operation(nullptr);
      operation.SetProgressFunction(
          [&](IUnwrapOperation* op, const IMeshvaneMesh* in, IMeshvaneMesh* out, float value) {
            EXPECT_EQ(op, &operation);
            EXPECT_EQ(in, &input);
            values.push_back(value);
            (void)out;
          });
      MeshvaneMesh output;
      ASSERT_TRUE(operation.Execute(&input, &output, settings).Success);
      ASSERT_FALSE(values.empty());
      EXPECT_EQ(values.back(), 1.0f);
      EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
      EXPECT_TRUE(AnyIn(values, 0.0f, 0.3f + 1e-6f));
      EXPECT_TRUE(AnyIn(values, 0.5f, 0.7f + 1e-6f));
      EXPECT_TRUE(AnyIn(values, 0.8f, 0.99f + 1e-6f));
      EXPECT_EQ(AnyIn(values, 0.3f + 1e-6f, 0.5f - 1e-6f), stitch);
      EXPECT_EQ(AnyIn(values, 0.7f + 1e-6f, 0.8f - 1e-6f), stitch);
      EXPECT_FALSE(AnyIn(values, 0.99f + 1e-6f, 1.0f));

      values.clear();
      operation.SetProgressFunction(nullptr);
      ASSERT_TRUE(operation.Execute(&input, &output, settings).Success);
      EXPECT_TRUE(values.empty());
    }
  }
}

// The first pack lays the shells out in a square of the larger side, the second in the settings'
// size; a gutter of 0 packs as 1 in both.
TEST_F(StitchAndPackShellsTest, PackSizesAndGutters) {
  const MeshvaneMesh input = Scan();
  UnwrapSettings settings = ShellSettings(UnwrapStrategyType::HardSurfaceAxial, 1024, 256);
  UnwrapOperation operation(nullptr);
  MeshvaneMesh output;
  ASSERT_TRUE(UnwrapHardSurface(operation, &input, &output, settings).Success);
  const UnwrapStatistics& statistics = operation.GetLastStatistics();
  EXPECT_EQ(statistics.firstPackWidth, 1024u);
  EXPECT_EQ(statistics.firstPackHeight, 1024u);
  EXPECT_EQ(statistics.width, 1024u);
  EXPECT_EQ(statistics.height, 256u);
  const uvcheck::UvLayoutReport report = CheckWelded(output, 0, 1024, 256);
  EXPECT_TRUE(report.IsClean(2.0 - 1e-3)) << report.Summary();

  for (const UnwrapStrategyType strategy : {UnwrapStrategyType::ShellGrowing, UnwrapStrategyType::HardSurfaceAxial}) {
    UnwrapSettings gutter = ShellSettings(strategy);
    MeshvaneMesh zero, one;
    gutter.GutterSize = 0;
    ASSERT_TRUE(operation.Execute(&input, &zero, gutter).Success);
    gutter.GutterSize = 1;
    ASSERT_TRUE(operation.Execute(&input, &one, gutter).Success);
    EXPECT_EQ(MeshDifference(zero, one), "");
    const uvcheck::UvLayoutReport gutterReport = CheckWelded(zero, 0, 256, 256);
    EXPECT_TRUE(gutterReport.IsClean(1.0 - 1e-3)) << gutterReport.Summary();
  }
}

// When the first pack fails at every size, nothing after it runs and no 1.0 is reported; the
// output holds the input's arrays with the projected set.
TEST_F(StitchAndPackShellsTest, FailedFirstPackEndsTheStrategy) {
  const MeshvaneMesh input = SeparateTriangles(3000);
  UnwrapSettings settings = ShellSettings(UnwrapStrategyType::ShellGrowing, 8, 8);
  std::vector<float> values;
  UnwrapOperation operation(nullptr);
  operation.SetProgressFunction(
      [&](IUnwrapOperation*, const IMeshvaneMesh*, IMeshvaneMesh*, float value) { values.push_back(value); });
  MeshvaneMesh output;
  EXPECT_FALSE(operation.Execute(&input, &output, settings).Success);
  EXPECT_EQ(TakeLogLines(), (std::vector<std::string>{"WARNING: UV packing failed, adjusting texture size to 16x16",
                                                      "WARNING: UV packing failed, adjusting texture size to 32x32",
                                                      "WARNING: UV packing failed, adjusting texture size to 64x64",
                                                      "WARNING: UV packing failed, adjusting texture size to 128x128",
                                                      "ERROR: UV operation failed"}));
  ASSERT_FALSE(values.empty());
  EXPECT_LE(values.back(), 0.7f + 1e-6f);
  EXPECT_EQ(operation.GetLastStatistics().secondPackSeconds, 0.0);
  EXPECT_EQ(MeshDifference(output, input, 0), "");
}

// A cube turned by 30 and 20 degrees about two axes: its six sides face six directions, none along
// a coordinate axis. Grown as six shells and packed with one scale, every side keeps the same
// ratio of UV area to 3D area (unnormalised frames gave up to a factor 2 between them).
TEST_F(StitchAndPackShellsTest, ShellsOfAllDirectionsGetOneTexelDensity) {
  MeshvaneMesh cube = Cube();
  for (Vec3& p : cube.VertexPositions) p = Turn(p, 30.0, 20.0);
  UnwrapSettings settings = ShellSettings(UnwrapStrategyType::ShellGrowing);
  settings.StitchShells = false;
  UnwrapOperation operation(nullptr);
  MeshvaneMesh output;
  ASSERT_TRUE(UnwrapByShellGrowing(operation, &cube, &output, settings).Success);
  EXPECT_EQ(operation.GetLastStatistics().shellCount, 6u);
  std::vector<Vec3> normals;
  std::vector<float> areas;
  cube.CalculateFaceNormals(normals, areas, Vec3(0, 0, 0));
  const std::vector<Vec2>& uv = output.WedgeTexCoords[0];
  std::vector<double> ratios;
  for (uint32_t side = 0; side < 6; ++side) {
    double uvArea = 0.0, area = 0.0;
    for (const uint32_t f : {2 * side, 2 * side + 1}) {
      const Vec2* c = &uv[3 * f];
      uvArea += 0.5 * ((double(c[1].x) - c[0].x) * (double(c[2].y) - c[0].y) - (double(c[2].x) - c[0].x) * (double(c[1].y) - c[0].y));
      area += areas[f];
    }
    ratios.push_back(uvArea / area);
  }
  const auto [smallest, largest] = std::minmax_element(ratios.begin(), ratios.end());
  EXPECT_GT(*smallest, 0.0);
  EXPECT_LT(*largest / *smallest, 1.0 + 1e-3);
}

// The same output bit for bit on one thread and on sixteen, and on a repeated run.
TEST_F(StitchAndPackShellsTest, OutputDoesNotDependOnTheThreadCount) {
  const MeshvaneMesh input = Torus();
  for (const UnwrapStrategyType strategy : {UnwrapStrategyType::ShellGrowing, UnwrapStrategyType::HardSurfaceAxial}) {
    UnwrapSettings settings = ShellSettings(strategy);
    settings.ShadingImportance = 5;
    auto unwrap = [&](int threads) {
      MeshvaneMesh output;
      tbb::task_arena arena(threads);
      arena.execute([&] {
        UnwrapOperation operation(nullptr);
        EXPECT_TRUE(operation.Execute(&input, &output, settings).Success);
      });
      return output;
    };
    const MeshvaneMesh single = unwrap(1), many = unwrap(16), again = unwrap(16);
    EXPECT_EQ(MeshDifference(single, many), "");
    EXPECT_EQ(MeshDifference(many, again), "");
    EXPECT_GT(CheckWelded(single, 0, 256, 256).chartCount, 10u);
  }
}

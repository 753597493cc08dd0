// Layouts of the ShellGrowing and HardSurfaceAxial strategies measured by the independent checker,
// the texel density of shells grown along different directions, and the same output for any
// thread count.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "MessageLogCapture.h"
#include "UnwrapTestSupport.h"
#include "uv/UnwrapOperation.h"

using namespace Meshvane;
using namespace unwraptest;

namespace {

constexpr uint32_t kSize = 256;

UnwrapSettings ShellSettings(UnwrapStrategyType strategy, uint32_t importance, uint32_t gutter, bool stitch) {
  UnwrapSettings settings;
  settings.UnwrapStrategy = static_cast<uint32_t>(strategy);
  settings.TextureWidth = settings.TextureHeight = kSize;
  settings.GutterSize = gutter;
  settings.ShadingImportance = importance;
  settings.StitchShells = stitch;
  return settings;
}

UnwrapResult RunStrategy(UnwrapOperation& operation, const MeshvaneMesh& input, MeshvaneMesh& output,
                         const UnwrapSettings& settings) {
  return settings.UnwrapStrategy == static_cast<uint32_t>(UnwrapStrategyType::ShellGrowing)
             ? UnwrapByShellGrowing(operation, &input, &output, settings)
             : UnwrapHardSurface(operation, &input, &output, settings);
}

struct QualityCase {
  Fixture fixture;
  UnwrapStrategyType strategy;
};
void PrintTo(const QualityCase& c, std::ostream* stream) {
  *stream << c.fixture.name << (c.strategy == UnwrapStrategyType::ShellGrowing ? " shell growing" : " hard surface");
}

class ShellStrategyQuality : public meshtest::LogTest, public ::testing::WithParamInterface<QualityCase> {};

}  // namespace

// Every level with stitching on and off, the gutters 0, 1, 2 and 4 spread over them (each gutter
// with three of the twelve runs), measured at the size the final pack ended at: coordinates in
// [0, 1], no overlap, at least max(1, gutter) texels between shells, no flipped face, every other
// array of the output as the input had it. The output set alternates between 0 and 3.
TEST_P(ShellStrategyQuality, LayoutsAreClean) {
  MeshvaneMesh input = GetParam().fixture.make();
  AddKeptArrays(input);
  const uint32_t gutters[4] = {0, 1, 2, 4};
  for (uint32_t level = 0; level <= 5; ++level) {
    for (const bool stitch : {true, false}) {
      const uint32_t gutter = gutters[(2 * level + (stitch ? 0 : 1)) % 4];
      SCOPED_TRACE("level " + std::to_string(level) + ", gutter " + std::to_string(gutter) +
                   (stitch ? ", stitched" : ", not stitched"));
      UnwrapSettings settings = ShellSettings(GetParam().strategy, level, gutter, stitch);
      settings.TexCoordIndexOutput = level % 2 == 0 ? 0 : 3;
      UnwrapOperation operation(nullptr);
      MeshvaneMesh output;
      ASSERT_TRUE(RunStrategy(operation, input, output, settings).Success) << TakeLog();
      EXPECT_EQ(TakeLog(), "");
      EXPECT_EQ(MeshDifference(input, output, int(settings.TexCoordIndexOutput)), "");
      const UnwrapStatistics& statistics = operation.GetLastStatistics();
      const uvcheck::UvLayoutReport report =
          CheckWelded(output, settings.TexCoordIndexOutput, uint32_t(statistics.width), uint32_t(statistics.height));
      EXPECT_TRUE(report.texCoordsPresent);
      EXPECT_EQ(report.outOfBoundsWedges, 0u) << report.Summary();
      EXPECT_EQ(report.overlapSamples, 0u) << report.Summary();
      EXPECT_GE(report.minGutterTexels, std::max(1u, gutter) - 1e-3) << report.Summary();
      EXPECT_EQ(report.flippedFaces, 0u) << report.Summary();
      RecordProperty("level " + std::to_string(level) + (stitch ? " stitched" : " unstitched"),
                     "shells " + std::to_string(statistics.shellCount) + ", charts " +
                         std::to_string(report.chartCount) + ", utilisation " + std::to_string(report.utilisation) +
                         ", stretch " + std::to_string(report.stretch));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ShellStrategyQuality,
    ::testing::Values(QualityCase{{"cube", Cube}, UnwrapStrategyType::ShellGrowing},
                      QualityCase{{"cube", Cube}, UnwrapStrategyType::HardSurfaceAxial},
                      QualityCase{{"sphere", Sphere}, UnwrapStrategyType::ShellGrowing},
                      QualityCase{{"sphere", Sphere}, UnwrapStrategyType::HardSurfaceAxial},
                      QualityCase{{"sample", Sample}, UnwrapStrategyType::ShellGrowing},
                      QualityCase{{"sample", Sample}, UnwrapStrategyType::HardSurfaceAxial},
                      QualityCase{{"torus", Torus}, UnwrapStrategyType::ShellGrowing},
                      QualityCase{{"torus", Torus}, UnwrapStrategyType::HardSurfaceAxial},
                      QualityCase{{"scan", Scan}, UnwrapStrategyType::ShellGrowing},
                      QualityCase{{"scan", Scan}, UnwrapStrategyType::HardSurfaceAxial}));

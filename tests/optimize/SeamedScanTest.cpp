// A scan-like closed shape with the texture a host's box projection gives it (many short seams
// around small charts) and smooth normals, every strategy to a tenth: the seams hold no strategy
// above its target, and none ends further from the input than the library did before its surface
// rules (pinches, folds, parts below four faces) were added. Those rules once read every seam as
// a cut and its small charts as holes: strategy 0 stopped 6 % above the target, 15 times as far
// from the input.
// And a result that stays far above its target says in the log what held it there.
#include <gtest/gtest.h>

#include <string>

#include "../../examples/GeneratedMeshes.h"
#include "MessageLogCapture.h"
#include "SurfaceDistance.h"
#include "mesh/MeshvaneMesh.h"
#include "optimize/OptimizeOperation.h"

using namespace Meshvane;

namespace {

class SeamedScan : public meshtest::LogTest {};

}  // namespace

TEST_F(SeamedScan, EveryStrategyMeetsItsTargetAndKeepsItsError) {
  MeshvaneMesh input;
  generated::FillBumpyBlob(&input, 5);
  ASSERT_TRUE(input.IsValid());
  ASSERT_EQ(input.GetFaceCount(), 20480u);
  const double diagonal = surfacedistance::BoxDiagonal(input);
  const uint32_t target = 2048;
  // The RMS distance to the input over the box diagonal that the library gave before its surface
  // rules, strategy by strategy.
  const double before[5] = {9.0862e-4, 6.3825e-4, 6.3825e-4, 7.0877e-4, 6.7922e-4};
  for (uint32_t strategy = 0; strategy < 5; ++strategy) {
    SCOPED_TRACE(::testing::Message() << "strategy " << strategy);
    OptimizeSettings s;
    s.AlgorithmStrategy = strategy;
    s.TargetTriangleRatio = 0.1f;
    OptimizeOperation operation(nullptr);
    MeshvaneMesh output;
    ASSERT_TRUE(operation.Execute(&input, &output, s).Success);
    EXPECT_TRUE(output.IsValid());
    EXPECT_GE(output.GetFaceCount(), target);
    EXPECT_LE(output.GetFaceCount(), target + target / 100);
    const double rms = surfacedistance::SymmetricRms(input, output) / diagonal;
    EXPECT_LE(rms, before[strategy] * 1.001) << rms;
  }
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(SeamedScan, AResultFarAboveItsTargetNamesWhatHeldIt) {
  // A grid with its border locked keeps the faces its outline needs.
  MeshvaneMesh input;
  generated::FillGrid(&input, 8, 1.0f);
  OptimizeSettings s;
  s.AlgorithmStrategy = 0;
  s.LockBorders = true;
  s.TargetTriangleRatio = 0.1f;
  OptimizeOperation operation(nullptr);
  MeshvaneMesh output;
  ASSERT_TRUE(operation.Execute(&input, &output, s).Success);
  ASSERT_GT(output.GetFaceCount(), 12u);
  const std::string log = TakeLog();
  EXPECT_NE(log.find("WARNING: The optimized mesh keeps " + std::to_string(output.GetFaceCount()) +
                     " faces for a target of 12"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("refused for the borders"), std::string::npos) << log;
  // Within a tenth of the target, nothing is said.
  s.TargetTriangleRatio = static_cast<float>(output.GetFaceCount()) / static_cast<float>(input.GetFaceCount());
  ASSERT_TRUE(operation.Execute(&input, &output, s).Success);
  EXPECT_EQ(TakeLog(), "");
}

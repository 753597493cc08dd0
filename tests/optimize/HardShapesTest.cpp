// Small shapes on which the strategies once lost the mesh or most of it, each strategy to a tenth
// and to half: a slab with three holes (genus 3), a cross of boxes, a cube with every face
// repeated, a box whose side is padded with degenerate and repeated faces, and a twisted bar. A
// result is either a failure or a valid mesh with unit wedge normals, never below the target nor
// below the faces the input really has, and where several strategies meet the target, none is far
// further from the input than the best of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "MessageLogCapture.h"
#include "SurfaceDistance.h"
#include "mesh/MeshvaneMesh.h"
#include "optimize/OptimizeOperation.h"

using namespace Meshvane;

namespace {

struct Shape {
  const char* name;
  void (*fill)(IMeshvaneMesh*);
  uint32_t ownFaces;  // the faces left once degenerate and repeated ones are gone
  bool compareErrors;
};

void PrintTo(const Shape& shape, std::ostream* os) { *os << shape.name; }

struct Outcome {
  bool success = false;
  uint32_t faces = 0;
  double error = 0.0;  // largest distance to the input over its box diagonal
};

class HardShapes : public meshtest::LogTest, public ::testing::WithParamInterface<Shape> {};

}  // namespace

TEST_P(HardShapes, EveryStrategyKeepsAValidMeshAtOrAboveTheTarget) {
  const Shape& shape = GetParam();
  MeshvaneMesh input;
  shape.fill(&input);
  ASSERT_TRUE(input.IsValid()) << shape.name;
  const double diagonal = surfacedistance::BoxDiagonal(input);
  for (const float ratio : {0.1f, 0.5f}) {
    const uint32_t target = std::max(4u, static_cast<uint32_t>(input.GetFaceCount() * ratio));
    Outcome outcomes[5];
    for (uint32_t strategy = 0; strategy < 5; ++strategy) {
      SCOPED_TRACE(::testing::Message() << shape.name << ", ratio " << ratio << ", strategy " << strategy);
      OptimizeSettings s;
      s.AlgorithmStrategy = strategy;
      s.TargetTriangleRatio = ratio;
      OptimizeOperation operation(nullptr);
      MeshvaneMesh output;
      const OptimizeResult r = operation.Execute(&input, &output, s);
      Outcome& o = outcomes[strategy];
      o.success = r.Success;
      if (!r.Success) continue;
      o.faces = output.GetFaceCount();
      EXPECT_TRUE(output.IsValid());
      EXPECT_GE(o.faces, std::min(target, shape.ownFaces));
      for (const MeshvaneVector3<float>& n : output.WedgeNormals) EXPECT_NEAR(n.Length(), 1.0f, 1e-4f);
      o.error = surfacedistance::Hausdorff(input, output) / diagonal;
    }
    // Among the strategies that met the target (at most one collapse above it), the largest
    // error is within 1.5 times the best one's. On the slab no strategy keeps its genus at a
    // tenth, and the ways they leave it are not comparable.
    if (!shape.compareErrors) continue;
    const uint32_t met = std::min(target, shape.ownFaces) + 6;
    double best = INFINITY;
    for (const Outcome& o : outcomes)
      if (o.success && o.faces <= met) best = std::min(best, o.error);
    for (uint32_t strategy = 0; strategy < 5; ++strategy) {
      const Outcome& o = outcomes[strategy];
      if (!o.success || o.faces > met) continue;
      EXPECT_LE(o.error, 1.5 * best + 1e-9)
          << shape.name << ", ratio " << ratio << ", strategy " << strategy << ": " << o.error << " against " << best;
    }
  }
  TakeLog();
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, HardShapes,
    ::testing::Values(Shape{"GenusThreeSlab", generated::FillGenusThreeSlab, 72, false},
                      Shape{"BoxCross", generated::FillBoxCross, 60, true},
                      Shape{"CubeEveryFaceTenTimes", [](IMeshvaneMesh* m) { generated::FillRepeatedCube(m, 10); }, 12, true},
                      Shape{"CubeEveryFaceFortyTimes", [](IMeshvaneMesh* m) { generated::FillRepeatedCube(m, 40); }, 12,
                            true},
                      Shape{"BoxPaddedWithDegenerateFaces", [](IMeshvaneMesh* m) { generated::FillPaddedBox(m, 60); }, 12,
                            true},
                      Shape{"TwistedBar", [](IMeshvaneMesh* m) { generated::FillTwistedBar(m, 6, 24); }, 288, true}),
    [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

// One scan-like mesh stored in four units (2^-10, 2^-3, 1 and 2^10 times its size: powers of two
// scale float positions exactly) optimizes alike through the public header: a library that
// measures lengths and areas against the mesh gives the same result up to the scale, and reports
// MeshDeviation in the mesh's own units. So do the small hard shapes (a slab with three holes, a
// cross of boxes, a cube with repeated faces, a padded box, a twisted bar) with every strategy, at
// 2^-10, 1, 2^10 and 2^17.
#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "HostLibrary.h"
#include "PointTriangleDistance.h"

using namespace Meshvane;

namespace {

using V3 = MeshvaneVector3<float>;

struct Outcome {
  bool success = false;
  uint64_t faces = 0;
  double errorShare = 0.0;  // the output's largest distance to the input over the input's box diagonal
  double error = 0.0;       // the same distance in mesh units
  float deviation = 0.0f;
  double worstNormalLengthError = 0.0;
  uint64_t normalsAway = 0;  // wedge normals facing away from their face
};

// A closed bumpy torus of about 50,000 faces with smooth normals, one texture channel and a tangent
// frame, scaled by `scale`, reduced to a tenth by `strategy` with otherwise default settings.
Outcome Optimize(IMeshvane* sdk, uint32_t strategy, float scale) {
  IMeshvaneMesh* input = sdk->AllocMesh();
  generated::FillBumpyTorus(input, 158);
  uint64_t vertexCount = 0;
  V3* positions = input->GetVertexPositions(&vertexCount);
  for (uint64_t v = 0; v < vertexCount; ++v) positions[v] = positions[v] * scale;
  IMeshvaneMesh* output = sdk->AllocMesh();
  IOptimizeOperation* operation = sdk->AllocOptimizeOperation();
  OptimizeSettings settings;
  settings.AlgorithmStrategy = strategy;
  settings.TargetTriangleRatio = 0.1f;
  const OptimizeResult result = operation->Execute(input, output, settings);

  Outcome outcome;
  outcome.success = result.Success;
  outcome.deviation = result.MeshDeviation;
  uint64_t wedgeCount = 0;
  const uint32_t* indices = output->GetWedgeIndices(&wedgeCount);
  const V3* p = output->GetVertexPositions();
  const V3* normals = output->GetWedgeNormals();
  outcome.faces = wedgeCount / 3;
  for (uint64_t w = 0; w < wedgeCount; ++w) {
    outcome.worstNormalLengthError = std::max(outcome.worstNormalLengthError, std::fabs(normals[w].Length() - 1.0));
    const uint64_t f = w / 3;
    const V3 a = p[indices[3 * f]], b = p[indices[3 * f + 1]], c = p[indices[3 * f + 2]];
    if ((b - a).Cross(c - a).Dot(normals[w]) < 0.0f) ++outcome.normalsAway;
  }
  outcome.error = surfacedistance::DirectedDistance(output, input);
  outcome.errorShare = outcome.error / surfacedistance::BoxDiagonalOf(input);
  sdk->DeallocOptimizeOperation(operation);
  sdk->DeallocMesh(output);
  sdk->DeallocMesh(input);
  return outcome;
}

struct StrategyCase {
  const char* name;
  uint32_t strategy;
};

void PrintTo(const StrategyCase& c, std::ostream* os) { *os << c.name; }

class UnitScaleOptimizeHostTest : public hosttest::HostTest, public ::testing::WithParamInterface<StrategyCase> {};

}  // namespace

TEST_P(UnitScaleOptimizeHostTest, EveryScaleGivesTheSameResultUpToTheScale) {
  const uint32_t strategy = GetParam().strategy;
  const Outcome reference = Optimize(sdk, strategy, 1.0f);
  ASSERT_TRUE(reference.success);
  EXPECT_LT(reference.errorShare, 0.01);
  EXPECT_LE(reference.worstNormalLengthError, 1e-5);
  EXPECT_LE(reference.normalsAway, reference.faces * 3 / 1000);
  for (const int exponent : {-10, -3, 10}) {
    const float scale = std::ldexp(1.0f, exponent);
    SCOPED_TRACE(::testing::Message() << "scale 2^" << exponent);
    const Outcome o = Optimize(sdk, strategy, scale);
    ASSERT_TRUE(o.success);
    EXPECT_NEAR(double(o.faces), double(reference.faces), 0.01 * double(reference.faces));
    EXPECT_NEAR(o.errorShare, reference.errorShare, 0.1 * reference.errorShare);
    EXPECT_LE(o.worstNormalLengthError, 1e-5);
    EXPECT_LE(o.normalsAway, reference.normalsAway);
    const double expected = double(reference.deviation) * scale;
    EXPECT_NEAR(o.deviation, expected, 0.01 * expected);
    // The report is a bound of the same order as the error the output really shows.
    EXPECT_GE(o.deviation, 0.5 * o.error);
  }
  EXPECT_EQ(Log(), "");
}

INSTANTIATE_TEST_SUITE_P(Strategies, UnitScaleOptimizeHostTest,
                         ::testing::Values(StrategyCase{"DefaultStagedStrategy", 4},
                                           StrategyCase{"AttributeQuadricStrategy", 0}),
                         [](const ::testing::TestParamInfo<StrategyCase>& info) { return std::string(info.param.name); });

namespace {

struct ShapeCase {
  const char* name;
  void (*fill)(IMeshvaneMesh*);
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class UnitScaleHardShapesHostTest : public hosttest::HostTest, public ::testing::WithParamInterface<ShapeCase> {};

struct Result {
  bool success = false;
  float deviation = 0.0f;
  std::vector<V3> positions;
  std::vector<uint32_t> indices;
};

Result OptimizeShape(IMeshvane* sdk, const ShapeCase& shape, uint32_t strategy, float ratio, float scale) {
  IMeshvaneMesh* input = sdk->AllocMesh();
  shape.fill(input);
  uint64_t count = 0;
  V3* p = input->GetVertexPositions(&count);
  for (uint64_t v = 0; v < count; ++v) p[v] = p[v] * scale;
  IMeshvaneMesh* output = sdk->AllocMesh();
  OptimizeSettings settings;
  settings.AlgorithmStrategy = strategy;
  settings.TargetTriangleRatio = ratio;
  const OptimizeResult r = sdk->OptimizeMesh(input, output, settings);
  Result result;
  result.success = r.Success;
  result.deviation = r.MeshDeviation;
  const V3* positions = output->GetVertexPositions(&count);
  result.positions.assign(positions, positions + count);
  const uint32_t* indices = output->GetWedgeIndices(&count);
  result.indices.assign(indices, indices + count);
  sdk->DeallocMesh(output);
  sdk->DeallocMesh(input);
  return result;
}

}  // namespace

TEST_P(UnitScaleHardShapesHostTest, EveryStrategyGivesTheSameResultUpToTheScale) {
  for (uint32_t strategy = 0; strategy < 5; ++strategy) {
    for (const float ratio : {0.1f, 0.5f}) {
      const Result reference = OptimizeShape(sdk, GetParam(), strategy, ratio, 1.0f);
      ASSERT_TRUE(reference.success) << "strategy " << strategy << " ratio " << ratio;
      for (const int exponent : {-10, 10, 17}) {
        const float scale = std::ldexp(1.0f, exponent);
        SCOPED_TRACE(::testing::Message() << "strategy " << strategy << " ratio " << ratio << " scale 2^" << exponent);
        const Result o = OptimizeShape(sdk, GetParam(), strategy, ratio, scale);
        ASSERT_TRUE(o.success);
        EXPECT_EQ(o.indices, reference.indices);
        ASSERT_EQ(o.positions.size(), reference.positions.size());
        for (size_t v = 0; v < o.positions.size(); ++v)
          EXPECT_EQ(o.positions[v], reference.positions[v] * scale) << "vertex " << v;
        EXPECT_EQ(o.deviation, reference.deviation * scale);
      }
    }
  }
  sdk->ClearLog();
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, UnitScaleHardShapesHostTest,
    ::testing::Values(ShapeCase{"GenusThreeSlab", generated::FillGenusThreeSlab},
                      ShapeCase{"BoxCross", generated::FillBoxCross},
                      ShapeCase{"CubeWithFacesTenTimes", [](IMeshvaneMesh* m) { generated::FillRepeatedCube(m, 10); }},
                      ShapeCase{"PaddedBox", [](IMeshvaneMesh* m) { generated::FillPaddedBox(m, 60); }},
                      ShapeCase{"TwistedBar", [](IMeshvaneMesh* m) { generated::FillTwistedBar(m, 6, 24); }},
                      ShapeCase{"PinnedSlab", generated::FillPinnedSlab}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

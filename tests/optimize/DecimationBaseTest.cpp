#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "MessageLogCapture.h"
#include "optimize/decimation/MeshDecimationBase.h"
#include "optimize/decimation/PositionOnlyDecimation.h"
#include "optimize/decimation/Quadric.h"
#include "optimize/decimation/SkinWeightHelpers.h"

using namespace Meshvane;

namespace {

Quadric PlaneQuadric(double a, double b, double c, double d) {
  DecimationVector n(a, b, c);
  n.Normalize();
  return Quadric::FromPlane(n, d);
}

// The minimiser is the last column of the full 4 x 4 inverse, found exactly where that inverse's
// determinant is above 1e-8; elsewhere the position is left alone. Returns whether it was found.
bool ExpectOptimalPositionOfTheFullInverse(const Quadric& q, int trial) {
  const double m[4][4] = {{q.q[0], q.q[1], q.q[2], q.q[3]},
                          {q.q[1], q.q[4], q.q[5], q.q[6]},
                          {q.q[2], q.q[5], q.q[7], q.q[8]},
                          {0, 0, 0, 1}};
  double inverse[4][4];
  const double determinant = InvertMatrix4x4(m, inverse);
  DecimationVector p(7, 7, 7);
  const bool found = q.FindOptimalPosition(p);
  EXPECT_EQ(found, std::fabs(determinant) > 1e-8) << trial;
  if (!found) {
    EXPECT_EQ(p, DecimationVector(7, 7, 7)) << trial;
    return false;
  }
  // Equal values: where the solution is 0 the two forms may give it different signs.
  EXPECT_EQ(p.x, inverse[0][3]) << trial;
  EXPECT_EQ(p.y, inverse[1][3]) << trial;
  EXPECT_EQ(p.z, inverse[2][3]) << trial;
  return true;
}

}  // namespace

TEST(Quadric, OptimalPositionOfOneTriangleFailsAsThePlaneIsSingular) {
  const Quadric q = Quadric::FromTriangle(DecimationVector(0, 0, 0), DecimationVector(1, 0, 0), DecimationVector(0, 1, 0));
  EXPECT_EQ(q.Weight(), 1.0);
  EXPECT_EQ(q.Evaluate(DecimationVector(5, -3, 0)), 0.0);
  EXPECT_DOUBLE_EQ(q.Evaluate(DecimationVector(0, 0, 2)), 4.0);
  DecimationVector p(9, 9, 9);
  EXPECT_FALSE(q.FindOptimalPosition(p));
}

TEST(Quadric, OptimalPositionOfThreePlanesIsTheirIntersection) {
  Quadric q = PlaneQuadric(1, 0, 0, -1);  // x = 1
  q.Add(PlaneQuadric(0, 1, 0, 2));         // y = -2
  q.Add(PlaneQuadric(1, 1, 1, -3));        // x + y + z = 3 * sqrt(3) / sqrt(3)
  DecimationVector p;
  ASSERT_TRUE(q.FindOptimalPosition(p));
  EXPECT_NEAR(p.x, 1.0, 1e-12);
  EXPECT_NEAR(p.y, -2.0, 1e-12);
  EXPECT_NEAR(p.x + p.y + p.z, 3.0 * std::sqrt(3.0), 1e-12);
  EXPECT_NEAR(q.Evaluate(p), 0.0, 1e-12);
}

TEST(Quadric, SetSumGivesTheBitsOfACopyWithTheOtherAdded) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> value(-2.0, 2.0);
  for (int trial = 0; trial < 50; ++trial) {
    Quadric a, b;
    for (double& t : a.q) t = value(random);
    for (double& t : b.q) t = value(random) * 1e-9;
    Quadric added = a;
    added.Add(b);
    Quadric set = Quadric::FromPoint(DecimationVector(1, 2, 3));
    set.SetSum(a, b);
    EXPECT_EQ(std::memcmp(set.q, added.q, sizeof set.q), 0);
  }
}

TEST(Quadric, PointQuadricMeasuresSquaredDistanceWithoutWeight) {
  const Quadric q = Quadric::FromPoint(DecimationVector(1, 2, 3));
  EXPECT_DOUBLE_EQ(q.Evaluate(DecimationVector(1, 2, 3)), 0.0);
  EXPECT_DOUBLE_EQ(q.Evaluate(DecimationVector(2, 4, 5)), 9.0);
  EXPECT_EQ(q.Weight(), 0.0);
}

TEST(Quadric, OptimalPositionIsTheLastColumnOfTheFullInverseBitForBit) {
  // The solver runs the 4 x 4 elimination on the 3 x 4 block only; it must give the same numbers.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> value(-2.0, 2.0);
  for (int trial = 0; trial < 200; ++trial) {
    Quadric q;
    for (int k = 0; k < 4; ++k) q.Add(PlaneQuadric(value(random), value(random), value(random), value(random)));
    ExpectOptimalPositionOfTheFullInverse(q, trial);
  }
}

TEST(Quadric, OptimalPositionMatchesTheFullInverseOnTiedAndZeroPivots) {
  // Entries drawn from a few values, so that candidate pivots tie in magnitude (the earlier row
  // keeps the pivot), differ only in sign, or are 0 at any step; the answer and the position must
  // be those of the full inverse all the same.
  std::mt19937 random(8);
  const double values[] = {-2.0, -1.0, -0.5, 0.0, 0.0, 0.5, 1.0, 2.0, 3.0};
  std::uniform_int_distribution<int> pick(0, 8);
  int found = 0;
  for (int trial = 0; trial < 5000; ++trial) {
    Quadric q;
    for (int k = 0; k < 10; ++k) q.q[k] = values[pick(random)];
    found += ExpectOptimalPositionOfTheFullInverse(q, trial);
  }
  EXPECT_GT(found, 1000);
}

TEST(Quadric, InvertMatrixInvertsAndReportsSingularity) {
  double m[4][4] = {{2, 1, 0, 0}, {1, 3, 1, 0}, {0, 1, 4, 1}, {1, 0, 0, 5}};
  double inverse[4][4];
  const double determinant = InvertMatrix4x4(m, inverse);
  EXPECT_NEAR(determinant, 89.0, 1e-9);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += m[r][k] * inverse[k][c];
      EXPECT_NEAR(sum, r == c ? 1.0 : 0.0, 1e-12);
    }
  // Input and output may be the same storage.
  InvertMatrix4x4(m, m);
  EXPECT_NEAR(m[0][0], inverse[0][0], 1e-15);

  const double zeroColumn[4][4] = {{1, 0, 2, 3}, {4, 0, 5, 6}, {7, 0, 8, 9}, {1, 0, 1, 1}};
  EXPECT_EQ(InvertMatrix4x4(zeroColumn, inverse), 0.0);
}

TEST(OptimizationTaskQueue, CheapestItemComesOutFirstWhateverThePushOrder) {
  for (bool cheapFirst : {true, false}) {
    OptimizationTaskQueue queue;
    const OptimizationTaskItem cheap{kTaskTypeFace, 1, 1.0, 0}, dear{kTaskTypeFace, 2, 2.0, 0};
    queue.Push(cheapFirst ? cheap : dear);
    queue.Push(cheapFirst ? dear : cheap);
    EXPECT_EQ(queue.Top().Cost, 1.0);
    queue.Pop();
    EXPECT_EQ(queue.Top().Cost, 2.0);
    queue.Pop();
    EXPECT_TRUE(queue.Empty());
  }
}

TEST(SkinWeightHelpers, LimitSkinInfluencesKeepsTheStrongestAndRenormalises) {
  struct Case {
    std::vector<float> in;
    uint32_t maxInfluences;
    float minWeight;
    std::vector<float> out;
  };
  const Case cases[] = {
      {{0.5f, 0.3f, 0.2f, 0.0f}, 2, 0.0f, {0.625f, 0.375f, 0.0f, 0.0f}},
      // Everything under the floor: the strongest joint stays, alone and at full weight.
      {{0.05f, 0.02f}, 4, 0.1f, {1.0f, 0.0f}},
      // Out-of-range weights are clamped first.
      {{1.5f, -0.5f, 0.0f}, 4, 0.0f, {1.0f, 0.0f, 0.0f}},
      {{0.0f, 0.0f}, 4, 0.0f, {0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    std::vector<float> row = c.in;
    LimitSkinInfluences(row, c.maxInfluences, c.minWeight);
    for (size_t j = 0; j < c.out.size(); ++j) EXPECT_FLOAT_EQ(row[j], c.out[j]) << "joint " << j;
  }
}

TEST(SkinWeightHelpers, InterpolateAndCompareRowsOfATable) {
  DecimationSkinningData table;
  table.Assign(3, 3);
  const float rows[3][3] = {{0.2f, 0.8f, 0.0f}, {0.6f, 0.4f, 0.0f}, {1.0f, 0.0f, 0.0f}};
  for (uint32_t v = 0; v < 3; ++v) std::copy_n(rows[v], 3, table.Row(v).begin());
  InterpolateSkinWeights(table.Row(0), table.Row(1), 0.5f);
  EXPECT_FLOAT_EQ(table.Row(0)[0], 0.4f);
  EXPECT_FLOAT_EQ(table.Row(0)[1], 0.6f);
  InterpolateSkinWeights(table.Row(0), table.Row(2), 1.0f);
  EXPECT_EQ(std::vector<float>(table.Row(0).begin(), table.Row(0).end()), (std::vector<float>{1.0f, 0.0f, 0.0f}));
  InterpolateSkinWeights(table.Row(0), table.Row(1), 0.0f);
  EXPECT_EQ(std::vector<float>(table.Row(0).begin(), table.Row(0).end()), (std::vector<float>{1.0f, 0.0f, 0.0f}));
  // The other rows are untouched.
  EXPECT_EQ(table.Row(1)[0], 0.6f);
  EXPECT_EQ(table.RowCount(), 3u);

  using Row = std::vector<float>;
  EXPECT_FALSE(AreSkinWeightsEqual(Row{0.5f, 0.0f}, Row{0.5f, 0.001f}, 1.0f));  // zero patterns differ
  EXPECT_TRUE(AreSkinWeightsEqual(Row{0.5f, 0.5f}, Row{0.50005f, 0.5f}, 1e-4f));
  EXPECT_FALSE(AreSkinWeightsEqual(Row{0.5f, 0.5f}, Row{0.5002f, 0.5f}, 1e-4f));
  EXPECT_TRUE(AreSkinWeightsEqual(Row{}, Row{0.3f}, 1e-4f));
}

TEST(MeshDecimationBase, SkinInfluenceCountAndBorderPlanesWithoutData) {
  PositionOnlyDecimation base;
  EXPECT_EQ(base.GetSkinInfluenceCount(12345), 0u);
  EXPECT_TRUE(base.GetVertexBorderPlanes(3).empty());
  base._skinningData.Assign(1, 3);
  base._skinningData.Row(0)[1] = base._skinningData.Row(0)[2] = 0.5f;
  EXPECT_EQ(base.GetSkinInfluenceCount(0), 2u);
  EXPECT_EQ(meshtest::FatalErrorText([&] { base.GetSkinInfluenceCount(1); }),
            "vertexIndex < _skinningData.VertexData.size()");
}

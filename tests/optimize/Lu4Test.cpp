// The 4 x 4 LU solver of the attribute-aware quadric.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "optimize/decimation/Lu4.h"

using namespace Meshvane;

namespace {

void Multiply(const double m[16], const double x[4], double out[4]) {
  for (int i = 0; i < 4; ++i)
    out[i] = m[4 * i] * x[0] + m[4 * i + 1] * x[1] + m[4 * i + 2] * x[2] + m[4 * i + 3] * x[3];
}

TEST(LuDecompose4, IdentitySucceedsWithoutExchangesAndSolvesToTheRightSide) {
  const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  double lu[16];
  int32_t pivots[4];
  ASSERT_TRUE(LuDecompose4(identity, lu, pivots, 1e-16));
  for (int j = 0; j < 4; ++j) EXPECT_EQ(pivots[j], j);
  const double rhs[4] = {1.5, -2, 0.25, 7};
  double x[4];
  LuBackSubstitute4(lu, pivots, rhs, x);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(x[i], rhs[i]);
}

TEST(LuDecompose4, ExchangesRowsForAZeroCornerAndSolvesTheUnpermutedSystem) {
  const double matrix[16] = {0, 2, 1, 0, 3, 1, 0, 1, 1, 0, 4, 2, 2, 1, 1, 5};
  double copy[16];
  std::memcpy(copy, matrix, sizeof copy);
  double lu[16];
  int32_t pivots[4];
  ASSERT_TRUE(LuDecompose4(matrix, lu, pivots, 1e-16));
  EXPECT_EQ(std::memcmp(copy, matrix, sizeof copy), 0);  // the input stays
  // Column 0 scaled by each row's largest entry: 0, 1, 1/4, 2/5: row 1 is the pivot.
  EXPECT_EQ(pivots[0], 1);
  // Leading zeros of the right side, and a zero right side.
  for (const auto& rhs :
       {std::vector<double>{0, 0, 1, 2}, std::vector<double>{0, 0, 0, 1}, std::vector<double>{0, 0, 0, 0}}) {
    double x[4], back[4];
    LuBackSubstitute4(lu, pivots, rhs.data(), x);
    Multiply(matrix, x, back);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(back[i], rhs[i], 1e-14);
    if (rhs[3] == 0) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(x[i], 0.0);
    }
  }
}

TEST(LuDecompose4, OfEqualScaledCandidatesTheLaterRowBecomesThePivot) {
  // Rows 0 and 2 both scale column 0 to 1; row 2 wins.
  const double matrix[16] = {1, 0, 0, 0, 0, 2, 0, 0, 3, 0, 1, 0, 0, 0, 0, 1};
  double lu[16];
  int32_t pivots[4];
  ASSERT_TRUE(LuDecompose4(matrix, lu, pivots, 1e-16));
  EXPECT_EQ(pivots[0], 2);
}

TEST(LuDecompose4, FailsOnAZeroRowASmallPivotAndANaNColumn) {
  double lu[16];
  int32_t pivots[4];
  const double zeroRow[16] = {1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 9, 1, 0, 0, 1};
  EXPECT_FALSE(LuDecompose4(zeroRow, lu, pivots, 1e-16));
  EXPECT_FALSE(LuDecompose4(zeroRow, lu, pivots, 0.0));
  // The threshold: a pivot of exactly 1e-16 fails, twice that passes.
  const double tiny[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1e-16};
  double scaled[16];
  std::memcpy(scaled, tiny, sizeof scaled);
  EXPECT_FALSE(LuDecompose4(tiny, lu, pivots, 1e-16));
  scaled[15] = 2e-16;
  EXPECT_TRUE(LuDecompose4(scaled, lu, pivots, 1e-16));
  // A column of NaN gives no pivot candidate at all: a clean failure, no exchange with a row
  // never chosen (the sanitizer build watches the indices).
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double nanColumn[16] = {nan, 1, 0, 0, nan, 0, 1, 0, nan, 0, 0, 1, nan, 1, 1, 1};
  EXPECT_FALSE(LuDecompose4(nanColumn, lu, pivots, 1e-16));
  const double infinite[16] = {std::numeric_limits<double>::infinity(), 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_FALSE(LuDecompose4(infinite, lu, pivots, 1e-16));
}

}  // namespace

#include <gtest/gtest.h>

#include "core/SparseMatrix.h"

using namespace Meshvane;

TEST(SparseMatrixTest, RowsStaySortedAndEntriesAreSetNotAdded) {
  SparseMatrix a(2, 5);
  a.Set(0, 4, 1.0);
  a.Set(0, 1, 2.0);
  a.Set(0, 3, 3.0);
  a.Set(0, 1, 5.0);
  ASSERT_EQ(a.Row(0)._entries.size(), 3u);
  EXPECT_EQ(a.Row(0)._entries[0]._column, 1u);
  EXPECT_EQ(a.Row(0)._entries[1]._column, 3u);
  EXPECT_EQ(a.Row(0)._entries[2]._column, 4u);
  EXPECT_EQ(a.Get(0, 1), 5.0);
  EXPECT_EQ(a.Get(0, 2), 0.0);
  EXPECT_EQ(a.Row(1)._index, 1u);
}

TEST(SparseMatrixTest, NormalMatrixAndProducts) {
  // A = [[1, 2], [0, 3], [4, 0]]
  SparseMatrix a(3, 2);
  a.Set(0, 0, 1);
  a.Set(0, 1, 2);
  a.Set(1, 1, 3);
  a.Set(2, 0, 4);
  const SparseMatrix n = a.ComputeNormalMatrix();
  EXPECT_EQ(n.Get(0, 0), 17.0);
  EXPECT_EQ(n.Get(0, 1), 2.0);
  EXPECT_EQ(n.Get(1, 0), 2.0);
  EXPECT_EQ(n.Get(1, 1), 13.0);
  DenseVector b(3);
  b[0] = 1;
  b[1] = 2;
  b[2] = 3;
  const DenseVector atb = a.MultiplyTransposed(b);
  EXPECT_EQ(atb[0], 13.0);
  EXPECT_EQ(atb[1], 8.0);
  DenseVector x(2);
  x[0] = 1;
  x[1] = -1;
  const DenseVector ax = a.Multiply(x);
  EXPECT_EQ(ax.Size(), 3u);
  EXPECT_EQ(ax[0], -1.0);
  EXPECT_EQ(ax[1], -3.0);
  EXPECT_EQ(ax[2], 4.0);

  // The normal equations solve to the least-squares answer.
  DenseVector solution(2);
  n.SolveConjugateGradient(solution, atb, 1e-24);
  EXPECT_NEAR(solution[0], (13.0 * 13 - 8.0 * 2) / (17.0 * 13 - 4), 1e-12);
  EXPECT_NEAR(solution[1], (17.0 * 8 - 2.0 * 13) / (17.0 * 13 - 4), 1e-12);
}

TEST(SparseMatrixTest, ConjugateGradientStopsAtOnceOnAZeroResidual) {
  SparseMatrix identity(3, 3);
  for (uint32_t i = 0; i < 3; ++i) identity.Set(i, i, 1.0);
  DenseVector x(3, 2.0);
  const DenseVector b(3, 2.0);
  EXPECT_EQ(identity.SolveConjugateGradient(x, b, 1e-10), 0u);
  EXPECT_EQ(x[1], 2.0);
}

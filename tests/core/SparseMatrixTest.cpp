/*
 * Checks the sparse matrix, its rows, the vector operations and the conjugate gradient solvers,
 * mostly on systems small enough to work out by hand. Larger grid systems are built in compressed
 * row form and copied over by ToSparse. On these the solver is compared once with a direct PARDISO
 * solve, within a tolerance, and once with ReferenceConjugateGradient, which must agree exactly in
 * both result and iteration count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "SparseTestSystems.h"
#include "core/SparseMatrix.h"
#include "core/platform/Pardiso.h"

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
  // A transposed times A: the diagonal is 1*1 + 4*4 = 17 and 2*2 + 3*3 = 13, and the columns meet
  // only in row 0, giving 1*2 = 2.
  const SparseMatrix n = a.ComputeNormalMatrix();
  EXPECT_EQ(n.Get(0, 0), 17.0);
  EXPECT_EQ(n.Get(0, 1), 2.0);
  EXPECT_EQ(n.Get(1, 0), 2.0);
  EXPECT_EQ(n.Get(1, 1), 13.0);
  DenseVector b(3);
  b[0] = 1;
  b[1] = 2;
  b[2] = 3;
  // Column 0 gives 1*1 + 4*3 = 13 and column 1 gives 2*1 + 3*2 = 8.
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
  // Cramer's rule on [[17, 2], [2, 13]] with right-hand side (13, 8): the determinant is 217, so
  // the answers are 153/217 and 110/217.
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

TEST(SparseMatrixTest, RowSetReplacesAndReturnsThePositionAddAccumulates) {
  SparseRow row;
  // Set returns the place of the entry within the row, not its column; column 7 moves from place 0
  // to 1 once column 2 is inserted.
  EXPECT_EQ(row.Set(7, 1.0), 0);
  EXPECT_EQ(row.Set(2, 2.0), 0);  // sorted in before column 7
  EXPECT_EQ(row.Set(7, 5.0), 1);  // replaced where it stands
  ASSERT_EQ(row._entries.size(), 2u);
  EXPECT_EQ(row._entries[1]._value, 5.0);
  // Add sums into an entry that exists (2.0 + 0.5) and inserts a missing one in column order, so
  // column 4 lands between 2 and 7.
  EXPECT_TRUE(row.Add(2, 0.5));
  EXPECT_TRUE(row.Add(4, 3.0));
  ASSERT_EQ(row._entries.size(), 3u);
  EXPECT_EQ(row._entries[0]._value, 2.5);
  EXPECT_EQ(row._entries[1]._column, 4u);
  EXPECT_EQ(row._entries[1]._value, 3.0);
}

TEST(SparseMatrixTest, ResizeKeepsTheRowsThatStayAndNumbersNewOnes) {
  SparseMatrix a(2, 2);
  a.Set(0, 0, 1.0);
  a.Set(1, 1, 2.0);
  ASSERT_TRUE(a.Resize(4, 6));
  EXPECT_EQ(a.RowCount(), 4u);
  EXPECT_EQ(a.ColumnCount(), 6u);
  EXPECT_EQ(a.Get(1, 1), 2.0);
  EXPECT_TRUE(a.Row(3)._entries.empty());
  EXPECT_EQ(a.Row(3)._index, 3u);
  // Shrinking drops row 1 with its entry at (1, 1), which growing again must not bring back.
  ASSERT_TRUE(a.Resize(1, 1));
  EXPECT_EQ(a.Get(0, 0), 1.0);
  ASSERT_TRUE(a.Resize(2, 2));
  EXPECT_TRUE(a.Row(1)._entries.empty());  // the dropped row does not come back
}

TEST(SparseMatrixTest, NormalMatrixOfADiagonalAndTheVectorOperations) {
  SparseMatrix a(2, 2);
  a.Set(0, 0, 2.0);
  a.Set(1, 1, 3.0);
  SparseMatrix n(5, 5);
  n.Set(4, 4, 1.0);  // replaced, not added to
  ASSERT_TRUE(n.BuildNormalMatrix(a));
  EXPECT_EQ(n.RowCount(), 2u);
  EXPECT_EQ(n.Get(0, 0), 4.0);
  EXPECT_EQ(n.Get(1, 1), 9.0);
  // The zero product of the two columns is not stored, so the row holds just its diagonal entry.
  EXPECT_EQ(n.Row(0)._entries.size(), 1u);

  DenseVector x(2), y;
  x[0] = 1.0;
  x[1] = -2.0;
  ASSERT_TRUE(Multiply(a, x, y));
  EXPECT_EQ(y[0], 2.0);
  EXPECT_EQ(y[1], -6.0);
  // The matrix is diagonal, so the values scale once more: 2*2 = 4 and 3*-6 = -18. Writing into y
  // before reading all of it would spoil the result.
  ASSERT_TRUE(MultiplyTransposed(a, y, y));  // output may be the input
  EXPECT_EQ(y[0], 4.0);
  EXPECT_EQ(y[1], -18.0);
  DenseVector z;
  ASSERT_TRUE(SubtractVectors(y, x, z));
  // -18 - (-2) = -16; adding x back in place then gives -18 again, and z[0] goes 3, 4, -2 through
  // the subtraction, addition and scaling.
  EXPECT_EQ(z[1], -16.0);
  ASSERT_TRUE(AddVectors(z, x, z));
  EXPECT_EQ(z[1], -18.0);
  ASSERT_TRUE(ScaleVector(z, -0.5, z));
  EXPECT_EQ(z[0], -2.0);
  ASSERT_TRUE(CopyVector(x, z));
  EXPECT_EQ(z[1], -2.0);
  EXPECT_EQ(DotProduct(x, z), 5.0);
}

TEST(SparseMatrixTest, ChartConjugateGradientCases) {
  SparseMatrix diagonal(2, 2);
  diagonal.Set(0, 0, 4.0);
  diagonal.Set(1, 1, 9.0);
  DenseVector b(2);
  b[0] = 8.0;
  b[1] = 27.0;
  DenseVector x;  // sized by the solve
  // A value the solve cannot leave by chance, so the checks below show that it really writes the
  // count.
  uint64_t iterations = 99;
  ASSERT_TRUE(SolveConjugateGradient(diagonal, b, 1e-8, x, iterations));
  // Two distinct eigenvalues, 4 and 9, let conjugate gradients finish in two steps, apart from
  // rounding.
  EXPECT_LE(iterations, 2u);
  EXPECT_GE(iterations, 1u);
  EXPECT_NEAR(x[0], 2.0, 1e-12);
  EXPECT_NEAR(x[1], 3.0, 1e-12);

  // A zero right-hand side from a start that already solves it: nothing to do.
  DenseVector zero(2), start(2);
  start[0] = 0.0;
  iterations = 99;
  ASSERT_TRUE(SolveConjugateGradient(diagonal, zero, 1e-8, start, iterations));
  EXPECT_EQ(iterations, 0u);
  EXPECT_EQ(start[0], 0.0);
  EXPECT_EQ(start[1], 0.0);

  // A start of the wrong length is replaced by zeros, so the same count follows.
  DenseVector wrong(5, 7.0);
  ASSERT_TRUE(SolveConjugateGradient(diagonal, zero, 1e-8, wrong, iterations));
  EXPECT_EQ(wrong.Size(), 2u);
  EXPECT_EQ(iterations, 0u);

  // An inconsistent singular system never converges: the solve stops at the limit and still
  // reports success, the count telling the caller what happened.
  SparseMatrix singular(2, 2);
  // Row 1 stays empty, so its equation reads 0 = 1 and its residual stays 1 for any finite x.
  singular.Set(0, 0, 1.0);
  DenseVector ones(2, 1.0), y;
  ASSERT_TRUE(SolveConjugateGradient(singular, ones, 1e-8, y, iterations));
  EXPECT_EQ(iterations, kConjugateGradientIterationLimit);
}

namespace {

void ToSparse(const sparsetest::CsrMatrix& csr, SparseMatrix& a) {
  a.Resize(uint32_t(csr.n), uint32_t(csr.n));
  for (int i = 0; i < csr.n; ++i) {
    // Row i owns the entries from rowStart[i] up to, not including, rowStart[i + 1]; row starts
    // and columns count from 0. Set replaces, so a column repeated within a row would keep its
    // last value rather than the sum.
    for (int k = csr.rowStart[size_t(i)]; k < csr.rowStart[size_t(i) + 1]; ++k) {
      a.Set(uint32_t(i), uint32_t(csr.columns[size_t(k)]), csr.values[size_t(k)]);
    }
  }
}

// The solve written step by step with the vector operations.
uint64_t ReferenceConjugateGradient(const SparseMatrix& a, const DenseVector& b, double tolerance, DenseVector& x) {
  // x is the starting guess on entry and the solution on return. r is the residual, d the search
  // direction, q the product of A and d, and t scratch space.
  DenseVector r, d, q, t;
  Multiply(a, x, t);
  SubtractVectors(b, t, r);
  CopyVector(r, d);
  double delta = DotProduct(r, r);
  const double delta0 = delta;
  uint64_t count = 0;
  for (;;) {
    // delta is a squared length, hence the squared tolerance. With <= a zero starting residual
    // returns 0 here, before the division below could become 0/0.
    if (delta <= delta0 * (tolerance * tolerance)) return count;
    Multiply(a, d, q);
    const double alpha = delta / DotProduct(d, q);
    ScaleVector(d, alpha, t);
    AddVectors(x, t, x);
    // Normally the residual is updated from q, which saves a product with A but gathers rounding
    // error. At counts 0, 10, 20 and so on it is recomputed as b - A*x. Moving this schedule
    // changes the last bits, and the exact comparison would fail.
    if (count % 10 != 0) {
      ScaleVector(q, alpha, t);
      SubtractVectors(r, t, r);
    } else {
      Multiply(a, x, t);
      SubtractVectors(b, t, r);
    }
    const double next = DotProduct(r, r);
    // The new direction is the new residual plus the old direction scaled by next / delta, so
    // delta must keep the previous value until this is done.
    ScaleVector(d, next / delta, t);
    AddVectors(r, t, d);
    if (++count == kConjugateGradientIterationLimit) return count;
    delta = next;
  }
}

}  // namespace

TEST(SparseMatrixTest, ChartConjugateGradientMatchesADirectSolveOnAPinnedGrid) {
  // 50 x 50 grid Laplacian with two pinned corners, the system a flattening solves.
  const int side = 50;
  const sparsetest::CsrMatrix csr = sparsetest::GridNormalEquations(side, side, {0, side * side - 1});
  const std::vector<double> rhs = sparsetest::PseudoRandomVector(csr.n, 7);
  SparseMatrix a;
  ToSparse(csr, a);
  DenseVector b(uint64_t(csr.n));
  for (int i = 0; i < csr.n; ++i) b[uint64_t(i)] = rhs[size_t(i)];
  DenseVector x;
  uint64_t iterations = 0;
  ASSERT_TRUE(SolveConjugateGradient(a, b, 1e-8, x, iterations));
  EXPECT_GT(iterations, 10u);
  EXPECT_LT(iterations, kConjugateGradientIterationLimit);

  void* pt[kPardisoHandleSize];
  int iparm[kPardisoParameterCount];
  const int mtype = 1, maxfct = 1, mnum = 1, msglvl = 0, nrhs = 1;
  pardisoinit(pt, &mtype, iparm);
  // Selects zero-based indices, matching the row starts and columns of csr. It has to follow
  // pardisoinit, which fills iparm with defaults.
  iparm[34] = 1;
  std::vector<double> direct(rhs.size()), rhsCopy = rhs;
  int error = 0;
  // Phase 13 analyses, factorizes and solves in one call; phase -1 then releases the memory held
  // through pt, so both calls need the same handle.
  for (const int phase : {13, -1}) {
    pardiso(pt, &maxfct, &mnum, &mtype, &phase, &csr.n, csr.values.data(), csr.rowStart.data(), csr.columns.data(),
            nullptr, &nrhs, iparm, &msglvl, rhsCopy.data(), direct.data(), &error);
    ASSERT_EQ(error, 0);
  }
  double difference = 0.0, norm = 0.0;
  for (int i = 0; i < csr.n; ++i) {
    difference += (x[uint64_t(i)] - direct[size_t(i)]) * (x[uint64_t(i)] - direct[size_t(i)]);
    norm += direct[size_t(i)] * direct[size_t(i)];
  }
  // Looser than the solver's 1e-8, since that limits the residual, and a small residual can go
  // with a larger error in x.
  EXPECT_LT(std::sqrt(difference / norm), 1e-5);
}

// The solve's fused loops do exactly what the vector operations do, bit for bit.
TEST(SparseMatrixTest, ChartConjugateGradientIsTheSequenceOfVectorOperations) {
  const sparsetest::CsrMatrix csr = sparsetest::GridNormalEquations(23, 17, {5}, 0.5);
  const std::vector<double> rhs = sparsetest::PseudoRandomVector(csr.n, 3);
  SparseMatrix a;
  ToSparse(csr, a);
  DenseVector b(uint64_t(csr.n)), start(uint64_t(csr.n));
  for (int i = 0; i < csr.n; ++i) {
    b[uint64_t(i)] = rhs[size_t(i)];
    // A start away from zero makes the first residual depend on the product with A.
    start[uint64_t(i)] = 0.01 * i;
  }
  DenseVector x = start, reference = start;
  uint64_t iterations = 0;
  ASSERT_TRUE(SolveConjugateGradient(a, b, 1e-10, x, iterations));
  EXPECT_EQ(iterations, ReferenceConjugateGradient(a, b, 1e-10, reference));
  // More than 20 iterations take the solve through both residual updates, including the recomputed
  // ones at counts 10 and 20.
  EXPECT_GT(iterations, 20u);
  // Compares doubles exactly: reordering a sum in the solver can be enough to fail here.
  for (int i = 0; i < csr.n; ++i) ASSERT_EQ(x[uint64_t(i)], reference[uint64_t(i)]) << i;
}

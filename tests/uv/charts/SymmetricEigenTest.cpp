/*
 * Checks SolveSymmetricEigen against LAPACK on random and distance-based matrices, then against
 * hand-worked answers for small, diagonal and invalid input. Matrices are row-major, eigenvalues
 * come out in descending order, and row j of the vector array belongs to value j. An eigenvector
 * is defined only up to sign, and not even that far when eigenvalues nearly coincide, so the
 * comparisons allow for both.
 */
#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "uv/charts/SymmetricEigen.h"

using namespace Meshvane;

namespace {

// Passed to the solver in every call; the comparisons with LAPACK use wider margins of their own.
constexpr float kTolerance = 1e-6f;

struct Reference {
  std::vector<float> values;   // descending
  std::vector<float> vectors;  // row j: the eigenvector of values[j]
};

// LAPACK's ssyev, reordered to descending values with one eigenvector per row.
Reference SolveWithLapack(const std::vector<float>& matrix, int n) {
  // ssyev overwrites its input with the eigenvectors, so it gets a copy and the caller's matrix
  // stays usable for the solver under test.
  std::vector<float> a = matrix, w(n);
  EXPECT_EQ(LAPACKE_ssyev(LAPACK_ROW_MAJOR, 'V', 'L', n, a.data(), n, w.data()), 0);
  Reference r;
  // ssyev returns ascending values, so walking back from n - 1 makes them descending.
  for (int j = n - 1; j >= 0; --j) {
    r.values.push_back(w[j]);
    // In the row-major result, eigenvector j is column j. For n = 3 and j = 2 this gathers
    // elements 2, 5 and 8 into one row.
    for (int k = 0; k < n; ++k) r.vectors.push_back(a[k * n + j]);
  }
  return r;
}

// Compares with LAPACK: values within 1e-4 of the largest magnitude, in descending order;
// vectors up to sign where their value stands apart from its neighbours.
void ExpectMatchesLapack(const std::vector<float>& matrix, int n, const char* name) {
  const Reference reference = SolveWithLapack(matrix, n);
  std::vector<float> values(n), vectors(size_t(n) * n);
  ASSERT_TRUE(SolveSymmetricEigen(n, matrix.data(), values.data(), vectors.data(), n, kTolerance)) << name;
  // The largest magnitude may belong to the most negative value, at the end of the list, so all
  // values are scanned and not just the first.
  float scale = 0.0f;
  for (const float v : reference.values) scale = std::max(scale, std::fabs(v));
  for (int j = 0; j < n; ++j) {
    EXPECT_NEAR(values[j], reference.values[j], 1e-4f * scale) << name << " value " << j;
    if (j > 0) {
      EXPECT_GE(values[j - 1], values[j]) << name;
    }
  }
  for (int j = 0; j < n; ++j) {
    // The first and last values lack a neighbour on one side; using scale there leaves the
    // decision to the gap that exists.
    const float gapBelow = j + 1 < n ? reference.values[j] - reference.values[j + 1] : scale;
    const float gapAbove = j > 0 ? reference.values[j - 1] - reference.values[j] : scale;
    // Near-equal eigenvalues let their vectors rotate freely within a shared subspace, so both
    // solvers can be right and still disagree. With scale 10, the values 5.00 and 4.95 are 0.05
    // apart, under the limit of 0.1, and both vectors are skipped.
    if (std::min(gapBelow, gapAbove) < 1e-2f * scale) continue;
    double dot = 0.0, norm = 0.0;
    for (int k = 0; k < n; ++k) {
      dot += double(vectors[j * n + k]) * reference.vectors[j * n + k];
      norm += double(vectors[j * n + k]) * vectors[j * n + k];
    }
    EXPECT_NEAR(norm, 1.0, 1e-4) << name << " vector " << j;
    // The absolute value accepts a flipped vector. The norm is checked separately because a vector
    // of the wrong length could also reach this dot product.
    EXPECT_GE(std::fabs(dot), 0.999) << name << " vector " << j;
  }
}

std::vector<float> RandomSymmetric(int n, std::mt19937& rng) {
  std::uniform_real_distribution<float> value(-10.0f, 10.0f);
  std::vector<float> m(size_t(n) * n);
  for (int i = 0; i < n; ++i) {
    // One draw fills both mirrored entries, so the matrix is exactly symmetric.
    for (int j = 0; j <= i; ++j) m[i * n + j] = m[j * n + i] = value(rng);
  }
  return m;
}

// The double-centred squared distances of random points in the plane lifted onto a bumpy surface:
// what the embedding decomposes (a few large eigenvalues, the rest near zero).
std::vector<float> CentredDistances(int n, std::mt19937& rng) {
  std::uniform_real_distribution<float> coordinate(-250.0f, 250.0f);
  std::vector<float> x(n), y(n), z(n);
  for (int i = 0; i < n; ++i) {
    x[i] = coordinate(rng);
    y[i] = coordinate(rng);
    z[i] = 40.0f * std::sin(x[i] / 60.0f) * std::cos(y[i] / 80.0f);
  }
  std::vector<float> m(size_t(n) * n), means(n, 0.0f);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const float dx = x[i] - x[j], dy = y[i] - y[j], dz = z[i] - z[j];
      m[i * n + j] = dx * dx + dy * dy + dz * dz;
    }
  }
  for (int j = 0; j < n; ++j) {
    // These are column means, but the matrix is symmetric, so means[i] serves as the mean of row i
    // below.
    for (int i = 0; i < n; ++i) means[j] += m[i * n + j] / n;
  }
  float total = 0.0f;
  for (int j = 0; j < n; ++j) total += means[j] / n;
  for (int i = 0; i < n; ++i) {
    // Turns squared distances into dot products of the points about their centroid. Points 0 and 2
    // on a line give distances 0 and 4, means 2 and 2, and total 2; the diagonal becomes 1 and the
    // other entries -1, the products of the centred coordinates -1 and 1.
    for (int j = 0; j < n; ++j) m[i * n + j] = -0.5f * (m[i * n + j] - means[i] - means[j] + total);
  }
  return m;
}

}  // namespace

TEST(SymmetricEigen, MatchesLapackOnRandomMatricesOfOrderOneToSixty) {
  std::mt19937 rng(17);
  for (int n = 1; n <= 60; ++n) {
    const std::vector<float> m = RandomSymmetric(n, rng);
    ExpectMatchesLapack(m, n, ("random order " + std::to_string(n)).c_str());
  }
}

TEST(SymmetricEigen, MatchesLapackOnCentredDistanceMatrices) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 10; ++trial) ExpectMatchesLapack(CentredDistances(25, rng), 25, "centred distances");
}

TEST(SymmetricEigen, ReadsOnlyTheLowerTriangleAndLeavesTheMatrix) {
  std::mt19937 rng(3);
  const int n = 7;
  std::vector<float> m = RandomSymmetric(n, rng);
  std::vector<float> lowerOnly = m;
  for (int i = 0; i < n; ++i) {
    // NaN spreads through arithmetic, so an upper entry that entered the computation would show up
    // in the results.
    for (int j = i + 1; j < n; ++j) lowerOnly[i * n + j] = std::numeric_limits<float>::quiet_NaN();
  }
  const std::vector<float> before = lowerOnly;
  std::vector<float> a(n), b(n), va(n * n), vb(n * n);
  ASSERT_TRUE(SolveSymmetricEigen(n, m.data(), a.data(), va.data(), n, kTolerance));
  ASSERT_TRUE(SolveSymmetricEigen(n, lowerOnly.data(), b.data(), vb.data(), n, kTolerance));
  // Exact equality is intended, since both calls see the same lower triangle. It also rejects NaN
  // in the results, because NaN never equals itself.
  EXPECT_EQ(a, b);
  EXPECT_EQ(va, vb);
  for (int i = 0; i < n * n; ++i) {
    if (std::isnan(before[i])) {
      EXPECT_TRUE(std::isnan(lowerOnly[i]));
    } else {
      EXPECT_EQ(lowerOnly[i], before[i]);
    }
  }
}

TEST(SymmetricEigen, SmallAndDiagonalCases) {
  // Order 1: the entry itself and the vector (1).
  float value = 0.0f, vector = 0.0f;
  const float single = -3.5f;
  ASSERT_TRUE(SolveSymmetricEigen(1, &single, &value, &vector, 1, kTolerance));
  EXPECT_EQ(value, -3.5f);
  EXPECT_EQ(vector, 1.0f);

  // A diagonal matrix: the diagonal sorted descending, unit vectors, all of them when count = n.
  const float diagonal[16] = {2, 0, 0, 0, 0, -1, 0, 0, 0, 0, 7, 0, 0, 0, 0, 3};
  float values[4], vectors[16];
  ASSERT_TRUE(SolveSymmetricEigen(4, diagonal, values, vectors, 4, kTolerance));
  const float expectedValues[4] = {7, 3, 2, -1};
  // The column holding each sorted value: 7 stands at diagonal position 2, 3 at position 3, 2 at
  // position 0 and -1 at position 1.
  const int expectedAxis[4] = {2, 3, 0, 1};
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(values[j], expectedValues[j]);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(std::fabs(vectors[j * 4 + k]), k == expectedAxis[j] ? 1.0f : 0.0f) << j << k;
  }

  // Fewer vectors than the order: only those rows are written.
  float two[8];
  // The marker 99 cannot pass for a unit component, so the checks below show that both rows were
  // written. The array has room for exactly two rows of four.
  for (float& v : two) v = 99.0f;
  float partial[4];
  ASSERT_TRUE(SolveSymmetricEigen(4, diagonal, partial, two, 2, kTolerance));
  EXPECT_EQ(std::fabs(two[2]), 1.0f);
  EXPECT_EQ(std::fabs(two[4 + 3]), 1.0f);
}

TEST(SymmetricEigen, RefusesBadArgumentsWithoutWriting) {
  const float m[4] = {1, 2, 2, 1};
  float values[2] = {42, 42}, vectors[4] = {42, 42, 42, 42};
  struct Case {
    const char* name;
    uint64_t order;
    const float* matrix;
    float* values;
    float* vectors;
    uint64_t count;
  };
  // The values and vectors start at 42 so that a write before the refusal shows. Each row breaks
  // one argument, except that order 0 also puts count 1 above the order, as no positive count fits
  // it.
  const Case cases[] = {
      {"null matrix", 2, nullptr, values, vectors, 2}, {"null values", 2, m, nullptr, vectors, 2},
      {"null vectors", 2, m, values, nullptr, 2},      {"count 0", 2, m, values, vectors, 0},
      {"order 0", 0, m, values, vectors, 1},           {"count above order", 2, m, values, vectors, 3},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(SolveSymmetricEigen(c.order, c.matrix, c.values, c.vectors, c.count, kTolerance)) << c.name;
    EXPECT_EQ(values[0], 42.0f) << c.name;
    EXPECT_EQ(vectors[3], 42.0f) << c.name;
  }
}

TEST(SymmetricEigen, NaNDiagonalBecomesZeroWithoutFailing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float m[9] = {1, 0, 0, 0, nan, 0, 0, 0, 3};
  float values[3], vectors[9];
  ASSERT_TRUE(SolveSymmetricEigen(3, m, values, vectors, 3, kTolerance));
  // With the NaN taken as 0, the diagonal is 1, 0, 3, which sorts to 3, 1, 0.
  EXPECT_EQ(values[0], 3.0f);
  EXPECT_EQ(values[1], 1.0f);
  EXPECT_EQ(values[2], 0.0f);
}

/*
 * Calls the dense and sparse solvers behind GetLinearAlgebraInterface and checks them on systems
 * small enough to work out by hand, or by multiplying the solution back. The dense calls overwrite
 * their input arrays with results, so a test that needs the input again keeps a copy. The sparse
 * solver carries its state in pt and iparm from call to call, so its phases must run in order and
 * end with a release.
 */
#include <stdexcept>
#include <vector>

#include "HostLibrary.h"

using namespace Meshvane;
using hosttest::HostTest;

// A host sees only the public header: the interface must answer with real results.
TEST_F(HostTest, LinearAlgebraInvertsAMatrix) {
  IMeshvaneLinearAlgebra* la = sdk->GetLinearAlgebraInterface();
  ASSERT_NE(la, nullptr);
  const std::vector<double> matrix = {4, -1, 2, 3, 5, -2, 1, 2, 6};
  for (const MatrixStorageType storage : {MatrixStorageType::RowMajor, MatrixStorageType::ColumnMajor}) {
    std::vector<double> inverse = matrix;
    std::vector<int32_t> ipiv(3);
    ASSERT_EQ(la->Dgetrf(storage, 3, 3, inverse.data(), 3, ipiv.data()), 0);
    // Dgetri works on the factors and pivots that Dgetrf left in the same arrays, so the two calls
    // must use the same storage order.
    ASSERT_EQ(la->Dgetri(storage, 3, inverse.data(), 3, ipiv.data()), 0);
    // The same layout for both factors: the product is the identity either way.
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int k = 0; k < 3; ++k) sum += matrix[size_t(r * 3 + k)] * inverse[size_t(k * 3 + c)];
        EXPECT_NEAR(sum, r == c ? 1.0 : 0.0, 1e-14);
      }
    }
  }
  EXPECT_EQ(Log(), "");
}

TEST_F(HostTest, LinearAlgebraEigenvaluesAndLeastSquares) {
  IMeshvaneLinearAlgebra* la = sdk->GetLinearAlgebraInterface();
  std::vector<double> a = {2, 1, 1, 2}, w(2);
  // 'N' asks for eigenvalues alone. They come in ascending order: 2 - 1 = 1, then 2 + 1 = 3.
  ASSERT_EQ(la->Dsyev(MatrixStorageType::RowMajor, 'N', 'U', 2, a.data(), 2, w.data()), 0);
  EXPECT_NEAR(w[0], 1.0, 1e-14);
  EXPECT_NEAR(w[1], 3.0, 1e-14);

  // Fit y = c0 + c1 t through (0, 1), (1, 3), (2, 5): exactly c0 = 1, c1 = 2.
  std::vector<float> design = {1, 0, 1, 1, 1, 2}, y = {1, 3, 5}, s(2);
  int32_t rank = 0;
  // Each design row is (1, t). The solution replaces the first two entries of y, and a negative
  // threshold means machine precision decides the rank.
  ASSERT_EQ(la->Sgelss(MatrixStorageType::RowMajor, 3, 2, 1, design.data(), 2, y.data(), 1, s.data(), -1.0f, &rank),
            0);
  EXPECT_EQ(rank, 2);
  EXPECT_NEAR(y[0], 1.0f, 1e-5f);
  EXPECT_NEAR(y[1], 2.0f, 1e-5f);
}

TEST_F(HostTest, LinearAlgebraSparseSolveInFloat) {
  IMeshvaneLinearAlgebra* la = sdk->GetLinearAlgebraInterface();
  // 1D Laplacian with both ends pinned, zero-based, single precision.
  const int32_t n = 50, mtype = 1, maxfct = 1, mnum = 1, nrhs = 1, msglvl = 0;
  std::vector<int32_t> ia = {0}, ja;
  std::vector<float> a;
  // Compressed rows: row i owns entries ia[i] up to ia[i + 1]. Row 0 has columns 0 and 1, row 1
  // has 0, 1 and 2, so ia starts 0, 2, 5.
  for (int32_t i = 0; i < n; ++i) {
    if (i > 0) ja.push_back(i - 1), a.push_back(-1);
    ja.push_back(i), a.push_back(i == 0 || i == n - 1 ? 3.0f : 2.0f);
    if (i + 1 < n) ja.push_back(i + 1), a.push_back(-1);
    ia.push_back(int32_t(ja.size()));
  }
  std::vector<float> b(size_t(n), 1.0f), x(size_t(n), 0.0f);
  void* pt[64];
  int32_t iparm[64];
  la->PardisoInit(pt, &mtype, iparm);
  // These must follow PardisoInit, which fills iparm with defaults.
  iparm[34] = 1;
  iparm[27] = 1;
  iparm[26] = 1;
  for (const int32_t phase : {11, 22, 33, -1}) {
    // Starting at 99 makes a call that never writes its error fail the check.
    int32_t error = 99;
    la->Pardiso(pt, &maxfct, &mnum, &mtype, &phase, &n, a.data(), ia.data(), ja.data(), nullptr, &nrhs, iparm,
                &msglvl, b.data(), x.data(), &error);
    ASSERT_EQ(error, 0) << "phase " << phase;
  }
  for (int32_t i = 0; i < n; ++i) {
    double ax = 0;
    for (int32_t k = ia[size_t(i)]; k < ia[size_t(i) + 1]; ++k) ax += double(a[size_t(k)]) * x[size_t(ja[size_t(k)])];
    EXPECT_NEAR(ax, 1.0, 1e-4) << i;
  }

  // A wrong structure is the solver's error, not a crash.
  ja[1] = 0;
  // Row 0 now names column 0 twice, while columns must ascend within a row.
  int32_t error = 0;
  const int32_t analyse = 11, release = -1;
  la->Pardiso(pt, &maxfct, &mnum, &mtype, &analyse, &n, a.data(), ia.data(), ja.data(), nullptr, &nrhs, iparm,
              &msglvl, b.data(), x.data(), &error);
  EXPECT_EQ(error, -1);
  la->Pardiso(pt, &maxfct, &mnum, &mtype, &release, &n, a.data(), ia.data(), ja.data(), nullptr, &nrhs, iparm,
              &msglvl, b.data(), x.data(), &error);
  EXPECT_EQ(error, 0);
}

TEST_F(HostTest, LinearAlgebraInvalidStorageIsAFatalError) {
  IMeshvaneLinearAlgebra* la = sdk->GetLinearAlgebraInterface();
  try {
    la->Dgetrf(static_cast<MatrixStorageType>(2), 2, 2, nullptr, 2, nullptr);
    FAIL() << "accepted storage 2";
  } catch (std::logic_error* error) {
    EXPECT_STREQ(error->what(), "Invalid matrix storage type");
    // The exception is thrown as a pointer, so the catcher has to delete it.
    delete error;
  }
}

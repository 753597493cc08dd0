/*
 * Checks MeshvaneLinearAlgebra against LAPACKE itself and against fixed expectations. The first
 * test runs each routine twice on equal input, once through the interface and once directly, and
 * asks for identical arrays, rank and info in both storage orders. The next two pass wrong
 * arguments and wrong storage selectors, and look at the outcome as well as the text printed to
 * stdout. The last one takes the sparse solver through its phases on a system whose solution is
 * known. Each test builds its own arrays; what outlives a test is a flag that an exit handler
 * reads.
 */
#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/LinearAlgebra.h"

using namespace Meshvane;

namespace {

// Also makes selectors outside the two valid ones, such as 2 and 0xffffffff, which the invalid
// storage test needs.
MatrixStorageType Storage(uint32_t value) { return static_cast<MatrixStorageType>(value); }

// The arrays one routine works on, run once through the interface and once directly.
struct Arrays {
  // The double arrays serve the D routines and the float arrays the S routines. Those a case
  // leaves alone stay empty in both runs and so compare equal.
  std::vector<double> a, b, s;
  std::vector<float> af, bf, sf;
  std::vector<int32_t> ipiv;
  // No matrix has rank -7, so if the interface left rank unwritten, it would differ from the value
  // the direct call stored.
  int32_t rank = -7;
  int32_t info = -99;

  // Compares exactly, without a tolerance, because both runs get the same input and are expected
  // to do the same arithmetic. A NaN in either result makes them unequal, even if both hold it in
  // the same place.
  bool operator==(const Arrays& other) const {
    return a == other.a && b == other.b && s == other.s && af == other.af && bf == other.bf && sf == other.sf &&
           ipiv == other.ipiv && rank == other.rank && info == other.info;
  }
};

// A 4 x 3 matrix without symmetry, so a wrong layout shows, in either storage.
std::vector<double> Matrix(bool rowMajor, int rows, int columns) {
  static const double kValues[4][3] = {{4, -1, 2}, {3, 5, -2}, {1, 2, 6}, {-3, 1, 1}};
  std::vector<double> m;
  // Takes the leading block of kValues, so rows may be at most 4 and columns at most 3. A 2 x 2
  // request gives 4, -1, 3, 5 by rows and 4, 3, -1, 5 by columns.
  if (rowMajor) {
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < columns; ++c) m.push_back(kValues[r][c]);
  } else {
    for (int c = 0; c < columns; ++c)
      for (int r = 0; r < rows; ++r) m.push_back(kValues[r][c]);
  }
  return m;
}

// Being symmetric, it reads the same by rows and by columns, which is why the eigenvalue cases
// ignore the storage flag.
std::vector<double> Symmetric3() { return {4, 1, -2, 1, 3, 0.5, -2, 0.5, 5}; }

std::vector<float> ToFloat(const std::vector<double>& v) { return std::vector<float>(v.begin(), v.end()); }

using Routine = std::function<void(Arrays&, MatrixStorageType storage, int layout, bool direct)>;

}  // namespace

TEST(LinearAlgebra, RoutinesThroughTheInterfaceEqualDirectLapackeCalls) {
  MeshvaneLinearAlgebra la;
  struct Case {
    const char* name;
    std::function<Arrays(bool rowMajor)> input;
    Routine run;
  };
  const Case cases[] = {
      {"Dgetrf 4x3",
       [](bool rowMajor) {
         Arrays x;
         x.a = Matrix(rowMajor, 4, 3);
         // One pivot for each of the min(4, 3) = 3 elimination steps.
         x.ipiv.assign(3, 0);
         return x;
       },
       [&](Arrays& x, MatrixStorageType storage, int layout, bool direct) {
         // The values are packed without gaps, so the stride is the 3 columns of a row or the 4
         // rows of a column.
         const int lda = layout == LAPACK_ROW_MAJOR ? 3 : 4;
         x.info = direct ? LAPACKE_dgetrf(layout, 4, 3, x.a.data(), lda, x.ipiv.data())
                         : la.Dgetrf(storage, 4, 3, x.a.data(), lda, x.ipiv.data());
       }},
      {"Sgetrf 2x2",
       [](bool rowMajor) {
         Arrays x;
         x.af = ToFloat(Matrix(rowMajor, 2, 2));
         x.ipiv.assign(2, 0);
         return x;
       },
       [&](Arrays& x, MatrixStorageType storage, int layout, bool direct) {
         x.info = direct ? LAPACKE_sgetrf(layout, 2, 2, x.af.data(), 2, x.ipiv.data())
                         : la.Sgetrf(storage, 2, 2, x.af.data(), 2, x.ipiv.data());
       }},
      {"Dgetrf then Dgetri 3x3",
       [](bool rowMajor) {
         Arrays x;
         x.a = Matrix(rowMajor, 3, 3);
         x.ipiv.assign(3, 0);
         return x;
       },
       [&](Arrays& x, MatrixStorageType storage, int layout, bool direct) {
         // Both runs factor with LAPACKE directly, so a difference can come only from the Dgetri
         // call, which needs these factors and pivots. The 3 x 3 block has determinant 158, so an
         // inverse exists and info is 0.
         LAPACKE_dgetrf(layout, 3, 3, x.a.data(), 3, x.ipiv.data());
         x.info = direct ? LAPACKE_dgetri(layout, 3, x.a.data(), 3, x.ipiv.data())
                         : la.Dgetri(storage, 3, x.a.data(), 3, x.ipiv.data());
       }},
      {"Sgetrf then Sgetri 3x3",
       [](bool rowMajor) {
         Arrays x;
         x.af = ToFloat(Matrix(rowMajor, 3, 3));
         x.ipiv.assign(3, 0);
         return x;
       },
       [&](Arrays& x, MatrixStorageType storage, int layout, bool direct) {
         LAPACKE_sgetrf(layout, 3, 3, x.af.data(), 3, x.ipiv.data());
         x.info = direct ? LAPACKE_sgetri(layout, 3, x.af.data(), 3, x.ipiv.data())
                         : la.Sgetri(storage, 3, x.af.data(), 3, x.ipiv.data());
       }},
      {"Dgelss 4x3, one right-hand side",
       [](bool rowMajor) {
         Arrays x;
         x.a = Matrix(rowMajor, 4, 3);
         // One right-hand side of max(4, 3) = 4 values, which the routine overwrites with the
         // solution. A single column lies in memory the same way in both layouts; only ldb
         // differs.
         x.b = {1, -2, 3, 0.5};
         x.s.assign(3, 0);
         return x;
       },
       [&](Arrays& x, MatrixStorageType storage, int layout, bool direct) {
         // By rows, ldb is the distance between rows of one value each, so 1. By columns it has to
         // span all 4 values.
         const int lda = layout == LAPACK_ROW_MAJOR ? 3 : 4, ldb = layout == LAPACK_ROW_MAJOR ? 1 : 4;
         x.info = direct ? LAPACKE_dgelss(layout, 4, 3, 1, x.a.data(), lda, x.b.data(), ldb, x.s.data(), 1e-12, &x.rank)
                         : la.Dgelss(storage, 4, 3, 1, x.a.data(), lda, x.b.data(), ldb, x.s.data(), 1e-12, &x.rank);
       }},
      {"Sgelss 4x3, one right-hand side",
       [](bool rowMajor) {
         Arrays x;
         x.af = ToFloat(Matrix(rowMajor, 4, 3));
         x.bf = {1, -2, 3, 0.5f};
         x.sf.assign(3, 0);
         return x;
       },
       [&](Arrays& x, MatrixStorageType storage, int layout, bool direct) {
         const int lda = layout == LAPACK_ROW_MAJOR ? 3 : 4, ldb = layout == LAPACK_ROW_MAJOR ? 1 : 4;
         // The cut-off for the rank is relative to the largest singular value. Float rounds at
         // about 1e-7, so it needs a coarser limit than the 1e-12 of the double case.
         x.info = direct
                      ? LAPACKE_sgelss(layout, 4, 3, 1, x.af.data(), lda, x.bf.data(), ldb, x.sf.data(), 1e-6f, &x.rank)
                      : la.Sgelss(storage, 4, 3, 1, x.af.data(), lda, x.bf.data(), ldb, x.sf.data(), 1e-6f, &x.rank);
       }},
      {"Dsyev vectors, upper",
       [](bool) {
         Arrays x;
         x.a = Symmetric3();
         x.s.assign(3, 0);
         return x;
       },
       [&](Arrays& x, MatrixStorageType storage, int layout, bool direct) {
         // With 'V' the eigenvectors replace the matrix, so comparing a checks the vectors and
         // comparing s checks the eigenvalues.
         x.info = direct ? LAPACKE_dsyev(layout, 'V', 'U', 3, x.a.data(), 3, x.s.data())
                         : la.Dsyev(storage, 'V', 'U', 3, x.a.data(), 3, x.s.data());
       }},
      {"Ssyev values, lower",
       [](bool) {
         Arrays x;
         x.af = ToFloat(Symmetric3());
         x.sf.assign(3, 0);
         return x;
       },
       [&](Arrays& x, MatrixStorageType storage, int layout, bool direct) {
         x.info = direct ? LAPACKE_ssyev(layout, 'N', 'L', 3, x.af.data(), 3, x.sf.data())
                         : la.Ssyev(storage, 'N', 'L', 3, x.af.data(), 3, x.sf.data());
       }},
  };
  for (const Case& c : cases) {
    for (const uint32_t storage : {0u, 1u}) {
      const int layout = storage == 0 ? LAPACK_ROW_MAJOR : LAPACK_COL_MAJOR;
      // Two separate copies, since the routines overwrite their input and the second run must not
      // start from the first one's results.
      Arrays viaInterface = c.input(storage == 0), direct = c.input(storage == 0);
      c.run(viaInterface, Storage(storage), layout, false);
      c.run(direct, Storage(storage), layout, true);
      // Without this check two runs that fail in the same way would still pass the comparison.
      EXPECT_EQ(viaInterface.info, 0) << c.name << ", storage " << storage;
      EXPECT_TRUE(viaInterface == direct) << c.name << ", storage " << storage;
    }
  }

  // The selector really reaches LAPACKE as a layout: the 4 x 3 row-major matrix with lda 3 is
  // invalid as column-major, which LAPACKE reports as a bad fifth argument.
  std::vector<double> a = Matrix(true, 4, 3);
  std::vector<int32_t> ipiv(3);
  // By columns, 4 rows need an lda of at least 4. The layout counts as argument 1, followed by m,
  // n, a and lda, hence -5.
  EXPECT_EQ(la.Dgetrf(MatrixStorageType::ColumnMajor, 4, 3, a.data(), 3, ipiv.data()), -5);
  // By rows the same lda of 3 just covers the 3 columns.
  EXPECT_EQ(la.Dgetrf(MatrixStorageType::RowMajor, 4, 3, a.data(), 3, ipiv.data()), 0);
}

// LAPACK's own error handler may end the process with status 0, which the test runner counts as a
// pass; an exit while the calls below run fails instead.
std::atomic<bool> gInsideRejectedCalls{false};

// Runs at process exit; a normal end finds the flag false and keeps its status. It uses std::_Exit
// because calling exit again from an exit handler is undefined, and status 1 then replaces the one
// the process was ending with.
void FailIfEndedInsideRejectedCalls() {
  if (gInsideRejectedCalls.load()) {
    std::fputs("the process ended inside a LAPACK call given a wrong argument\n", stderr);
    std::_Exit(1);
  }
}

TEST(LinearAlgebra, WrongArgumentsAreAnsweredWithTheirPlaceInEitherStorage) {
  // Static, so repeating the test within one process doesn't register the handler again.
  static const bool registered = std::atexit(FailIfEndedInsideRejectedCalls) == 0;
  ASSERT_TRUE(registered);
  MeshvaneLinearAlgebra la;
  // Sixteen values cover the largest stride used below: four rows, or four columns, spaced 4
  // apart. That holds for b as well, when ldb is 4 and the storage is row-major.
  std::vector<double> a(16, 1.0), b(16, 1.0), s(4), w(4);
  std::vector<float> af(16, 1.0f), bf(16, 1.0f), sf(4), wf(4);
  std::vector<int32_t> ipiv(4);
  int32_t rank = 0;
  struct Case {
    const char* name;
    std::function<int32_t(MatrixStorageType)> call;
    int32_t rowMajor, columnMajor;  // the expected info in each storage
  };
  // A rejected call returns minus the position of the argument, with the storage selector as
  // number 1, so a missing rank in Dgelss gives -11. Lowercase 'v' and 'l' are valid letters;
  // those calls get past them and fail at a later argument. A 0 x 0 matrix needs no arrays, so
  // null pointers are accepted there.
  const Case cases[] = {
      {"Dgetrf m < 0", [&](MatrixStorageType t) { return la.Dgetrf(t, -1, 3, a.data(), 4, ipiv.data()); }, -2, -2},
      {"Dgetrf n < 0", [&](MatrixStorageType t) { return la.Dgetrf(t, 3, -1, a.data(), 4, ipiv.data()); }, -3, -3},
      // lda 3 suits 4 x 3 row-major but not column-major, and lda 2 neither.
      {"Dgetrf lda", [&](MatrixStorageType t) { return la.Dgetrf(t, 4, 3, a.data(), 3, ipiv.data()); }, 0, -5},
      {"Sgetrf lda", [&](MatrixStorageType t) { return la.Sgetrf(t, 4, 3, af.data(), 2, ipiv.data()); }, -5, -5},
      {"Dgetrf no matrix", [&](MatrixStorageType t) { return la.Dgetrf(t, 2, 2, nullptr, 2, ipiv.data()); }, -4, -4},
      {"Dgetrf no pivots", [&](MatrixStorageType t) { return la.Dgetrf(t, 2, 2, a.data(), 2, nullptr); }, -6, -6},
      {"Dgetrf empty", [&](MatrixStorageType t) { return la.Dgetrf(t, 0, 0, nullptr, 1, nullptr); }, 0, 0},
      {"Dgetri n < 0", [&](MatrixStorageType t) { return la.Dgetri(t, -2, a.data(), 2, ipiv.data()); }, -2, -2},
      {"Sgetri lda", [&](MatrixStorageType t) { return la.Sgetri(t, 3, af.data(), 2, ipiv.data()); }, -4, -4},
      {"Dgetri no pivots", [&](MatrixStorageType t) { return la.Dgetri(t, 2, a.data(), 2, nullptr); }, -5, -5},
      {"Dsyev job", [&](MatrixStorageType t) { return la.Dsyev(t, 'X', 'U', 2, a.data(), 2, w.data()); }, -2, -2},
      {"Ssyev triangle", [&](MatrixStorageType t) { return la.Ssyev(t, 'v', 'Q', 2, af.data(), 2, wf.data()); }, -3, -3},
      {"Dsyev lda", [&](MatrixStorageType t) { return la.Dsyev(t, 'N', 'l', 3, a.data(), 2, w.data()); }, -6, -6},
      {"Dsyev no values", [&](MatrixStorageType t) { return la.Dsyev(t, 'N', 'U', 2, a.data(), 2, nullptr); }, -7, -7},
      {"Dgelss nrhs < 0",
       [&](MatrixStorageType t) { return la.Dgelss(t, 4, 3, -1, a.data(), 4, b.data(), 4, s.data(), 0, &rank); }, -4,
       -4},
      // ldb 1 holds one right-hand side row-major, but column-major needs max(m, n) rows.
      {"Dgelss ldb",
       [&](MatrixStorageType t) { return la.Dgelss(t, 4, 3, 1, a.data(), 4, b.data(), 1, s.data(), 0, &rank); }, 0,
       -8},
      {"Sgelss lda",
       [&](MatrixStorageType t) { return la.Sgelss(t, 4, 3, 1, af.data(), 2, bf.data(), 4, sf.data(), 0, &rank); },
       -6, -6},
      {"Dgelss no rank",
       [&](MatrixStorageType t) { return la.Dgelss(t, 4, 3, 1, a.data(), 4, b.data(), 4, s.data(), 0, nullptr); },
       -11, -11},
  };
  // Set only around the calls, so an exit at another point keeps its own status.
  gInsideRejectedCalls = true;
  for (const Case& c : cases) {
    // Refilled before each call, because a call that succeeds, such as the row-major one with lda
    // 3, overwrites the matrix with its factors.
    const auto fill = [&] {
      std::fill(a.begin(), a.end(), 1.0);
      std::fill(af.begin(), af.end(), 1.0f);
      // With a stride of 4 the indices 0, 5, 10 and 15 are the diagonal. With lda 3 by rows, 0, 5
      // and 10 land on (0, 0), (1, 2) and (3, 1), which still leaves the three columns
      // independent.
      for (size_t i = 0; i < a.size(); i += 5) a[i] = af[i] = 4.0f;  // well conditioned where it runs
    };
    for (const auto& [storage, expected] : {std::pair{MatrixStorageType::RowMajor, c.rowMajor},
                                            std::pair{MatrixStorageType::ColumnMajor, c.columnMajor}}) {
      fill();
      // Captures around this one call, so the text searched below can't come from another case.
      testing::internal::CaptureStdout();
      const int32_t info = c.call(storage);
      const std::string printed = testing::internal::GetCapturedStdout();
      EXPECT_EQ(info, expected) << c.name << ", storage " << uint32_t(storage);
      // The printed position has to agree with the result: -5 goes with "Wrong parameter 5".
      // Accepted calls are not checked for output.
      if (expected < 0) {
        EXPECT_NE(printed.find("Wrong parameter " + std::to_string(-expected)), std::string::npos)
            << c.name << ": " << printed;
      }
    }
  }
  gInsideRejectedCalls = false;
}

TEST(LinearAlgebra, InvalidStorageIsFatalBeforeTouchingArrays) {
  MeshvaneLinearAlgebra la;
  // Null arrays: any access would crash, so reaching the catch shows nothing was touched.
  const std::vector<std::pair<const char*, std::function<void(MatrixStorageType)>>> calls = {
      {"Sgelss", [&](MatrixStorageType s) { la.Sgelss(s, 2, 2, 1, nullptr, 2, nullptr, 2, nullptr, 0, nullptr); }},
      {"Dgelss", [&](MatrixStorageType s) { la.Dgelss(s, 2, 2, 1, nullptr, 2, nullptr, 2, nullptr, 0, nullptr); }},
      {"Ssyev", [&](MatrixStorageType s) { la.Ssyev(s, 'V', 'U', 2, nullptr, 2, nullptr); }},
      {"Dsyev", [&](MatrixStorageType s) { la.Dsyev(s, 'V', 'U', 2, nullptr, 2, nullptr); }},
      {"Sgetrf", [&](MatrixStorageType s) { la.Sgetrf(s, 2, 2, nullptr, 2, nullptr); }},
      {"Dgetrf", [&](MatrixStorageType s) { la.Dgetrf(s, 2, 2, nullptr, 2, nullptr); }},
      {"Sgetri", [&](MatrixStorageType s) { la.Sgetri(s, 2, nullptr, 2, nullptr); }},
      {"Dgetri", [&](MatrixStorageType s) { la.Dgetri(s, 2, nullptr, 2, nullptr); }},
  };
  for (const auto& [name, call] : calls) {
    // The first value after the two valid ones, and the largest that fits.
    for (const uint32_t storage : {2u, 0xffffffffu}) {
      testing::internal::CaptureStdout();
      try {
        call(Storage(storage));
        ADD_FAILURE() << name << " accepted storage " << storage;
      } catch (std::logic_error* error) {
        EXPECT_STREQ(error->what(), "Invalid matrix storage type") << name;
        delete error;
      }
      const std::string printed = testing::internal::GetCapturedStdout();
      EXPECT_NE(printed.find("(code: 3)"), std::string::npos) << name << ": " << printed;
    }
  }
}

TEST(LinearAlgebra, PardisoThroughTheInterfaceSolvesASmallSystem) {
  MeshvaneLinearAlgebra la;
  // Symmetric positive definite tridiagonal, one-based CSR as the interface's default.
  const int32_t n = 4, mtype = 1, maxfct = 1, mnum = 1, nrhs = 1, msglvl = 0;
  // Row r covers the one-based positions ia[r] up to ia[r + 1] - 1. For r = 1 these are 3 to 5:
  // columns 1, 2, 3 with the values -1, 2, -1.
  const std::vector<int32_t> ia = {1, 3, 6, 9, 11};
  const std::vector<int32_t> ja = {1, 2, 1, 2, 3, 2, 3, 4, 3, 4};
  const std::vector<double> a = {2, -1, -1, 2, -1, -1, 2, -1, -1, 2};
  // The solution is all ones: the end rows give 2 - 1 = 1 and the middle rows -1 + 2 - 1 = 0.
  std::vector<double> b = {1, 0, 0, 1}, x(4, 0.0);
  void* pt[64];
  int32_t iparm[64];
  // Must come before the first phase, since pt and iparm hold indeterminate values until here.
  la.PardisoInit(pt, &mtype, iparm);
  // Analysis, factorisation, solve and release. The order matters because each phase builds on
  // what the handle kept from the earlier ones.
  for (const int32_t phase : {11, 22, 33, -1}) {
    // Stays 99, and fails the check, if a phase doesn't report at all.
    int32_t error = 99;
    la.Pardiso(pt, &maxfct, &mnum, &mtype, &phase, &n, a.data(), ia.data(), ja.data(), nullptr, &nrhs, iparm,
               &msglvl, b.data(), x.data(), &error);
    EXPECT_EQ(error, 0) << "phase " << phase;
  }
  for (double value : x) EXPECT_NEAR(value, 1.0, 1e-14);
  // With the default parameters the solution goes to x alone, so b has to come back unchanged.
  EXPECT_EQ(b, (std::vector<double>{1, 0, 0, 1}));
}

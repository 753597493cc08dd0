#include <gtest/gtest.h>
#include <lapacke.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/LinearAlgebra.h"

using namespace Meshvane;

namespace {

MatrixStorageType Storage(uint32_t value) { return static_cast<MatrixStorageType>(value); }

// The arrays one routine works on, run once through the interface and once directly.
struct Arrays {
  std::vector<double> a, b, s;
  std::vector<float> af, bf, sf;
  std::vector<int32_t> ipiv;
  int32_t rank = -7;
  int32_t info = -99;

  bool operator==(const Arrays& other) const {
    return a == other.a && b == other.b && s == other.s && af == other.af && bf == other.bf && sf == other.sf &&
           ipiv == other.ipiv && rank == other.rank && info == other.info;
  }
};

// A 4 x 3 matrix without symmetry, so a wrong layout shows, in either storage.
std::vector<double> Matrix(bool rowMajor, int rows, int columns) {
  static const double kValues[4][3] = {{4, -1, 2}, {3, 5, -2}, {1, 2, 6}, {-3, 1, 1}};
  std::vector<double> m;
  if (rowMajor) {
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < columns; ++c) m.push_back(kValues[r][c]);
  } else {
    for (int c = 0; c < columns; ++c)
      for (int r = 0; r < rows; ++r) m.push_back(kValues[r][c]);
  }
  return m;
}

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
         x.ipiv.assign(3, 0);
         return x;
       },
       [&](Arrays& x, MatrixStorageType storage, int layout, bool direct) {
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
         x.b = {1, -2, 3, 0.5};
         x.s.assign(3, 0);
         return x;
       },
       [&](Arrays& x, MatrixStorageType storage, int layout, bool direct) {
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
      Arrays viaInterface = c.input(storage == 0), direct = c.input(storage == 0);
      c.run(viaInterface, Storage(storage), layout, false);
      c.run(direct, Storage(storage), layout, true);
      EXPECT_EQ(viaInterface.info, 0) << c.name << ", storage " << storage;
      EXPECT_TRUE(viaInterface == direct) << c.name << ", storage " << storage;
    }
  }

  // The selector really reaches LAPACKE as a layout: the 4 x 3 row-major matrix with lda 3 is
  // invalid as column-major, which LAPACKE reports as a bad fifth argument.
  std::vector<double> a = Matrix(true, 4, 3);
  std::vector<int32_t> ipiv(3);
  EXPECT_EQ(la.Dgetrf(MatrixStorageType::ColumnMajor, 4, 3, a.data(), 3, ipiv.data()), -5);
  EXPECT_EQ(la.Dgetrf(MatrixStorageType::RowMajor, 4, 3, a.data(), 3, ipiv.data()), 0);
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
  const std::vector<int32_t> ia = {1, 3, 6, 9, 11};
  const std::vector<int32_t> ja = {1, 2, 1, 2, 3, 2, 3, 4, 3, 4};
  const std::vector<double> a = {2, -1, -1, 2, -1, -1, 2, -1, -1, 2};
  std::vector<double> b = {1, 0, 0, 1}, x(4, 0.0);
  void* pt[64];
  int32_t iparm[64];
  la.PardisoInit(pt, &mtype, iparm);
  for (const int32_t phase : {11, 22, 33, -1}) {
    int32_t error = 99;
    la.Pardiso(pt, &maxfct, &mnum, &mtype, &phase, &n, a.data(), ia.data(), ja.data(), nullptr, &nrhs, iparm,
               &msglvl, b.data(), x.data(), &error);
    EXPECT_EQ(error, 0) << "phase " << phase;
  }
  for (double value : x) EXPECT_NEAR(value, 1.0, 1e-14);
  EXPECT_EQ(b, (std::vector<double>{1, 0, 0, 1}));
}

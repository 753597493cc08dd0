#include "core/LinearAlgebra.h"

#include <lapacke.h>
#include <lapacke_utils.h>

#include <algorithm>
#include <initializer_list>
#include <type_traits>

#include "core/MessageLog.h"
#include "core/platform/Pardiso.h"

static_assert(std::is_same_v<lapack_int, int32_t>, "the interface passes 32-bit LAPACK integers");

namespace Meshvane {
namespace {

// The LAPACKE layout code for a storage selector; anything but the two selectors is fatal, before
// any array is looked at.
int Layout(MatrixStorageType storage) {
  switch (storage) {
    case MatrixStorageType::RowMajor: return LAPACK_ROW_MAJOR;
    case MatrixStorageType::ColumnMajor: return LAPACK_COL_MAJOR;
  }
  RaiseFatalError(FatalErrorInvalidOperation, "Invalid matrix storage type");
}

// LAPACK checks its arguments too, but a failed check ends in its error handler, and which handler
// a process binds depends on its link order: reference LAPACK's stops the process, with status 0.
// A host's bad size or leading dimension would end the host, so every argument LAPACK or LAPACKE
// would reject is checked here first and answered the way LAPACKE answers the checks it makes
// itself: its "Wrong parameter" line and minus the argument's position in the LAPACKE call.
// `bad[i]` says whether argument i + 1 is wrong; the storage selector, argument 1, is checked
// before. A missing array that the sizes say is needed is rejected the same way.
int32_t RejectedArgument(const char* routine, std::initializer_list<bool> bad) {
  int32_t position = 1;
  for (const bool wrong : bad) {
    ++position;
    if (wrong) {
      LAPACKE_xerbla(routine, -position);
      return -position;
    }
  }
  return 0;
}

bool IsOneOf(char c, char upper, char other) {
  const char folded = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
  return folded == upper || folded == other;
}

// The leading dimension of a matrix of `rows` x `columns`: LAPACKE wants at least the columns of a
// row-major matrix, LAPACK at least max(1, rows) of a column-major one.
bool BadLeadingDimension(int layout, int32_t lead, int32_t rows, int32_t columns) {
  return layout == LAPACK_ROW_MAJOR ? lead < columns : lead < std::max<int32_t>(1, rows);
}

template <typename T>
int32_t CheckGelss(const char* routine, int layout, int32_t m, int32_t n, int32_t nrhs, const T* a, int32_t lda,
                   const T* b, int32_t ldb, const T* s, const int32_t* rank) {
  const int32_t longer = std::max(m, n);
  return RejectedArgument(routine, {m < 0, n < 0, nrhs < 0, !a && m > 0 && n > 0,
                                    BadLeadingDimension(layout, lda, m, n), !b && nrhs > 0 && longer > 0,
                                    BadLeadingDimension(layout, ldb, longer, nrhs), !s && std::min(m, n) > 0,
                                    false, !rank});
}

template <typename T>
int32_t CheckSyev(const char* routine, int layout, char jobz, char uplo, int32_t n, const T* a, int32_t lda,
                  const T* w) {
  return RejectedArgument(routine, {!IsOneOf(jobz, 'N', 'V'), !IsOneOf(uplo, 'U', 'L'), n < 0, !a && n > 0,
                                    BadLeadingDimension(layout, lda, n, n), !w && n > 0});
}

template <typename T>
int32_t CheckGetrf(const char* routine, int layout, int32_t m, int32_t n, const T* a, int32_t lda,
                   const int32_t* ipiv) {
  return RejectedArgument(routine, {m < 0, n < 0, !a && m > 0 && n > 0, BadLeadingDimension(layout, lda, m, n),
                                    !ipiv && std::min(m, n) > 0});
}

template <typename T>
int32_t CheckGetri(const char* routine, int layout, int32_t n, const T* a, int32_t lda, const int32_t* ipiv) {
  return RejectedArgument(routine, {n < 0, !a && n > 0, BadLeadingDimension(layout, lda, n, n), !ipiv && n > 0});
}

}  // namespace

void MeshvaneLinearAlgebra::Pardiso(void** pt, const int32_t* maxfct, const int32_t* mnum, const int32_t* mtype,
                                    const int32_t* phase, const int32_t* n, const void* a, const int32_t* ia,
                                    const int32_t* ja, int32_t* perm, const int32_t* nrhs, int32_t* iparm,
                                    const int32_t* msglvl, void* b, void* x, int32_t* error) {
  pardiso(pt, maxfct, mnum, mtype, phase, n, a, ia, ja, perm, nrhs, iparm, msglvl, b, x, error);
}

void MeshvaneLinearAlgebra::PardisoInit(void** pt, const int32_t* mtype, int32_t* iparm) {
  pardisoinit(pt, mtype, iparm);
}

int32_t MeshvaneLinearAlgebra::Sgelss(MatrixStorageType storage, int32_t m, int32_t n, int32_t nrhs, float* a,
                                      int32_t lda, float* b, int32_t ldb, float* s, float rcond, int32_t* rank) {
  const int layout = Layout(storage);
  if (const int32_t info = CheckGelss("LAPACKE_sgelss", layout, m, n, nrhs, a, lda, b, ldb, s, rank)) return info;
  return LAPACKE_sgelss(layout, m, n, nrhs, a, lda, b, ldb, s, rcond, rank);
}

int32_t MeshvaneLinearAlgebra::Dgelss(MatrixStorageType storage, int32_t m, int32_t n, int32_t nrhs, double* a,
                                      int32_t lda, double* b, int32_t ldb, double* s, double rcond, int32_t* rank) {
  const int layout = Layout(storage);
  if (const int32_t info = CheckGelss("LAPACKE_dgelss", layout, m, n, nrhs, a, lda, b, ldb, s, rank)) return info;
  return LAPACKE_dgelss(layout, m, n, nrhs, a, lda, b, ldb, s, rcond, rank);
}

int32_t MeshvaneLinearAlgebra::Ssyev(MatrixStorageType storage, char jobz, char uplo, int32_t n, float* a,
                                     int32_t lda, float* w) {
  const int layout = Layout(storage);
  if (const int32_t info = CheckSyev("LAPACKE_ssyev", layout, jobz, uplo, n, a, lda, w)) return info;
  return LAPACKE_ssyev(layout, jobz, uplo, n, a, lda, w);
}

int32_t MeshvaneLinearAlgebra::Dsyev(MatrixStorageType storage, char jobz, char uplo, int32_t n, double* a,
                                     int32_t lda, double* w) {
  const int layout = Layout(storage);
  if (const int32_t info = CheckSyev("LAPACKE_dsyev", layout, jobz, uplo, n, a, lda, w)) return info;
  return LAPACKE_dsyev(layout, jobz, uplo, n, a, lda, w);
}

int32_t MeshvaneLinearAlgebra::Sgetrf(MatrixStorageType storage, int32_t m, int32_t n, float* a, int32_t lda,
                                      int32_t* ipiv) {
  const int layout = Layout(storage);
  if (const int32_t info = CheckGetrf("LAPACKE_sgetrf", layout, m, n, a, lda, ipiv)) return info;
  return LAPACKE_sgetrf(layout, m, n, a, lda, ipiv);
}

int32_t MeshvaneLinearAlgebra::Dgetrf(MatrixStorageType storage, int32_t m, int32_t n, double* a, int32_t lda,
                                      int32_t* ipiv) {
  const int layout = Layout(storage);
  if (const int32_t info = CheckGetrf("LAPACKE_dgetrf", layout, m, n, a, lda, ipiv)) return info;
  return LAPACKE_dgetrf(layout, m, n, a, lda, ipiv);
}

int32_t MeshvaneLinearAlgebra::Sgetri(MatrixStorageType storage, int32_t n, float* a, int32_t lda,
                                      const int32_t* ipiv) {
  const int layout = Layout(storage);
  if (const int32_t info = CheckGetri("LAPACKE_sgetri", layout, n, a, lda, ipiv)) return info;
  return LAPACKE_sgetri(layout, n, a, lda, ipiv);
}

int32_t MeshvaneLinearAlgebra::Dgetri(MatrixStorageType storage, int32_t n, double* a, int32_t lda,
                                      const int32_t* ipiv) {
  const int layout = Layout(storage);
  if (const int32_t info = CheckGetri("LAPACKE_dgetri", layout, n, a, lda, ipiv)) return info;
  return LAPACKE_dgetri(layout, n, a, lda, ipiv);
}

}  // namespace Meshvane

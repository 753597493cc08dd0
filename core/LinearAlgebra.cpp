#include "core/LinearAlgebra.h"

#include <lapacke.h>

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
  return LAPACKE_sgelss(Layout(storage), m, n, nrhs, a, lda, b, ldb, s, rcond, rank);
}

int32_t MeshvaneLinearAlgebra::Dgelss(MatrixStorageType storage, int32_t m, int32_t n, int32_t nrhs, double* a,
                                      int32_t lda, double* b, int32_t ldb, double* s, double rcond, int32_t* rank) {
  return LAPACKE_dgelss(Layout(storage), m, n, nrhs, a, lda, b, ldb, s, rcond, rank);
}

int32_t MeshvaneLinearAlgebra::Ssyev(MatrixStorageType storage, char jobz, char uplo, int32_t n, float* a,
                                     int32_t lda, float* w) {
  return LAPACKE_ssyev(Layout(storage), jobz, uplo, n, a, lda, w);
}

int32_t MeshvaneLinearAlgebra::Dsyev(MatrixStorageType storage, char jobz, char uplo, int32_t n, double* a,
                                     int32_t lda, double* w) {
  return LAPACKE_dsyev(Layout(storage), jobz, uplo, n, a, lda, w);
}

int32_t MeshvaneLinearAlgebra::Sgetrf(MatrixStorageType storage, int32_t m, int32_t n, float* a, int32_t lda,
                                      int32_t* ipiv) {
  return LAPACKE_sgetrf(Layout(storage), m, n, a, lda, ipiv);
}

int32_t MeshvaneLinearAlgebra::Dgetrf(MatrixStorageType storage, int32_t m, int32_t n, double* a, int32_t lda,
                                      int32_t* ipiv) {
  return LAPACKE_dgetrf(Layout(storage), m, n, a, lda, ipiv);
}

int32_t MeshvaneLinearAlgebra::Sgetri(MatrixStorageType storage, int32_t n, float* a, int32_t lda,
                                      const int32_t* ipiv) {
  return LAPACKE_sgetri(Layout(storage), n, a, lda, ipiv);
}

int32_t MeshvaneLinearAlgebra::Dgetri(MatrixStorageType storage, int32_t n, double* a, int32_t lda,
                                      const int32_t* ipiv) {
  return LAPACKE_dgetri(Layout(storage), n, a, lda, ipiv);
}

}  // namespace Meshvane

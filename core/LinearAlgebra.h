// IMeshvaneLinearAlgebra: LAPACK through LAPACKE and the sparse direct solver of core/platform.
#pragma once

#include "Meshvane.h"

namespace Meshvane {

// Offers dense and sparse matrix routines behind one interface, the dense ones in float (S) and
// double (D) pairs. The class declares no fields, so what one call leaves for the next lives in
// the caller's arrays: pt and iparm go from PardisoInit on to Pardiso, and the factors and pivots
// of a getrf call go on to getri.
class MeshvaneLinearAlgebra final : public IMeshvaneLinearAlgebra {
 public:
  void Pardiso(void** pt, const int32_t* maxfct, const int32_t* mnum, const int32_t* mtype, const int32_t* phase,
               const int32_t* n, const void* a, const int32_t* ia, const int32_t* ja, int32_t* perm,
               const int32_t* nrhs, int32_t* iparm, const int32_t* msglvl, void* b, void* x,
               int32_t* error) override;
  void PardisoInit(void** pt, const int32_t* mtype, int32_t* iparm) override;
  // On return b holds the solutions in place of the right-hand sides, so it needs room for max(m,
  // n) rows.
  int32_t Sgelss(MatrixStorageType storage, int32_t m, int32_t n, int32_t nrhs, float* a, int32_t lda, float* b,
                 int32_t ldb, float* s, float rcond, int32_t* rank) override;
  int32_t Dgelss(MatrixStorageType storage, int32_t m, int32_t n, int32_t nrhs, double* a, int32_t lda, double* b,
                 int32_t ldb, double* s, double rcond, int32_t* rank) override;
  int32_t Ssyev(MatrixStorageType storage, char jobz, char uplo, int32_t n, float* a, int32_t lda, float* w) override;
  int32_t Dsyev(MatrixStorageType storage, char jobz, char uplo, int32_t n, double* a, int32_t lda, double* w) override;
  int32_t Sgetrf(MatrixStorageType storage, int32_t m, int32_t n, float* a, int32_t lda, int32_t* ipiv) override;
  int32_t Dgetrf(MatrixStorageType storage, int32_t m, int32_t n, double* a, int32_t lda, int32_t* ipiv) override;
  // Expects a and ipiv as Sgetrf left them, with the same storage order.
  int32_t Sgetri(MatrixStorageType storage, int32_t n, float* a, int32_t lda, const int32_t* ipiv) override;
  int32_t Dgetri(MatrixStorageType storage, int32_t n, double* a, int32_t lda, const int32_t* ipiv) override;
};

}  // namespace Meshvane

#include "core/LinearAlgebra.h"

#include "core/MessageLog.h"

// The routines arrive with the linear-algebra work; until then every call reports a failure.
namespace Meshvane {
namespace {
int32_t NotAvailable() {
  LogError("Linear algebra is not available yet.");
  return -1;
}
}  // namespace

void MeshvaneLinearAlgebra::Pardiso(void**, const int32_t*, const int32_t*, const int32_t*, const int32_t*,
                                    const int32_t*, const void*, const int32_t*, const int32_t*, int32_t*,
                                    const int32_t*, int32_t*, const int32_t*, void*, void*, int32_t* error) {
  if (error) *error = NotAvailable();
}
void MeshvaneLinearAlgebra::PardisoInit(void**, const int32_t*, int32_t*) { NotAvailable(); }
int32_t MeshvaneLinearAlgebra::Sgelss(MatrixStorageType, int32_t, int32_t, int32_t, float*, int32_t, float*, int32_t,
                                      float*, float, int32_t*) { return NotAvailable(); }
int32_t MeshvaneLinearAlgebra::Dgelss(MatrixStorageType, int32_t, int32_t, int32_t, double*, int32_t, double*,
                                      int32_t, double*, double, int32_t*) { return NotAvailable(); }
int32_t MeshvaneLinearAlgebra::Ssyev(MatrixStorageType, char, char, int32_t, float*, int32_t, float*) {
  return NotAvailable();
}
int32_t MeshvaneLinearAlgebra::Dsyev(MatrixStorageType, char, char, int32_t, double*, int32_t, double*) {
  return NotAvailable();
}
int32_t MeshvaneLinearAlgebra::Sgetrf(MatrixStorageType, int32_t, int32_t, float*, int32_t, int32_t*) {
  return NotAvailable();
}
int32_t MeshvaneLinearAlgebra::Dgetrf(MatrixStorageType, int32_t, int32_t, double*, int32_t, int32_t*) {
  return NotAvailable();
}
int32_t MeshvaneLinearAlgebra::Sgetri(MatrixStorageType, int32_t, float*, int32_t, const int32_t*) {
  return NotAvailable();
}
int32_t MeshvaneLinearAlgebra::Dgetri(MatrixStorageType, int32_t, double*, int32_t, const int32_t*) {
  return NotAvailable();
}

}  // namespace Meshvane

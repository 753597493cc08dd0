// All eigenvalues and eigenvectors of a dense real symmetric matrix, in single precision: the
// spectral embedding of a chart decomposes the double-centred matrix of squared landmark distances
// with it (a few dozen rows at most).
#pragma once

#include <cstdint>

namespace Meshvane {

// matrix: order x order floats, row-major; only the lower triangle with the diagonal is read and
// nothing is written to it. eigenvalues receives all order values in descending order;
// eigenvectors receives the first count eigenvectors, one row of order floats each (row j belongs
// to eigenvalue j). tolerance is both the flush threshold of the reduction and the relative
// convergence threshold of the iteration.
//
// False, with nothing written, for a null pointer, count 0, order 0, count above order or working
// memory that cannot be allocated. False also when an eigenvalue does not converge within 2047
// shift steps; the eigenvalues array then holds the values converged so far (the failing one 0)
// and the eigenvectors are not written. A diagonal entry that turns NaN or infinite during the
// iteration becomes the eigenvalue 0; that is not a failure.
bool SolveSymmetricEigen(uint64_t order, const float* matrix, float* eigenvalues, float* eigenvectors, uint64_t count,
                         float tolerance);

}  // namespace Meshvane

// Least-squares conformal flattening of a triangle mesh with pinned vertices, and the constrained
// sparse least-squares solve under it.
//
// The flattening follows the least-squares conformal maps of Lévy, Petitjean, Ray and Maillot
// (SIGGRAPH 2002): every triangle contributes two equations (the real and imaginary parts of the
// Cauchy-Riemann condition in a frame of its own plane) that vanish when its flattened shape is a
// rotated and scaled copy of its 3D shape. Pinned vertices keep their coordinates; the others are
// the unknowns of an over-determined system A x ~ b, solved through the normal equations
// Aᵀ A x = Aᵀ b either directly, by the PARDISO-compatible solver of the host's linear-algebra
// interface, or, without one, by conjugate gradients.
#pragma once

#include <cstdint>
#include <set>
#include <unordered_map>
#include <vector>

#include "Meshvane.h"
#include "core/Hash.h"
#include "core/SparseMatrix.h"

namespace Meshvane {

class MeshvaneMesh;

// ------------------------------------------------------------------------------------------------
// The direct solver's control block
// ------------------------------------------------------------------------------------------------

// One sparse direct solve of a real, structurally symmetric system through the host's
// linear-algebra interface. The constructor zeroes everything, asks the interface for the defaults
// of matrix type 1 and overwrites the entries below; the phases are run by SolveWithPardiso.
struct PardisoSolver {
  int32_t iparm[64];
  IMeshvaneLinearAlgebra* linearAlgebra;
  int32_t mtype;
  void* pt[64];

  explicit PardisoSolver(IMeshvaneLinearAlgebra* linearAlgebraInterface);
  PardisoSolver(const PardisoSolver&) = delete;
  PardisoSolver& operator=(const PardisoSolver&) = delete;
};

// Zero-based compressed rows with float values, as the direct solver takes them.
struct CompressedSparseRows {
  std::vector<float> values;
  std::vector<int32_t> columns;
  std::vector<int32_t> rowStarts;  // row count + 1 entries: entries before each row, then the total
};

// False when the matrix has more entries or rows than 32-bit indices address.
bool BuildCompressedSparseRows(const SparseMatrix& matrix, CompressedSparseRows& rows);

// ------------------------------------------------------------------------------------------------
// Constrained least squares
// ------------------------------------------------------------------------------------------------

// Columns whose unknowns are fixed at their current value in x, in ascending order.
using LockedColumnSet = std::set<uint32_t>;

// c = Aᵀ b; c is resized to A's column count.
void BuildNormalRightHandSide(const SparseMatrix& a, const DenseVector& b, DenseVector& c);

// Moves every locked column of A x ~ b to the right-hand side (b' = b - Σ x[j] a_j over the locked
// j) and drops it from the system: A' keeps A's rows, its columns are the free ones renumbered in
// ascending order, and x' holds the free entries of x.
void EliminateLockedColumns(const SparseMatrix& a, const DenseVector& b, const DenseVector& x,
                            const LockedColumnSet& locked, SparseMatrix& reduced, DenseVector& reducedB,
                            DenseVector& reducedX);

// Solves the normal equations N x = c (N square, both triangles stored) through the linear-algebra
// interface: analysis, factorisation and solve in single precision, then the release of the
// solver's memory, which runs whenever the analysis was attempted. True when every phase
// succeeded; x then holds the solution (resized to N's order), else it is unchanged.
bool SolveWithPardiso(const SparseMatrix& normal, IMeshvaneLinearAlgebra* linearAlgebra, DenseVector& x,
                      const DenseVector& c);

// The iteration limit of the iterative path.
constexpr uint32_t kLeastSquaresIterationLimit = 10000;

// Minimises |A x - b| over the unlocked entries of x with the direct solver; the locked entries
// keep their values. False when the solver reports an error (x is then unchanged) or the system is
// too large for its indices.
bool SolveConstrainedLeastSquaresDirect(const SparseMatrix& a, IMeshvaneLinearAlgebra* linearAlgebra,
                                        const DenseVector& b, DenseVector& x, const LockedColumnSet& locked);

// The same by conjugate gradients on the normal equations in double precision, started from the
// free entries of x, stopping when the squared residual norm falls below the tolerance (at once
// when the start already meets it) or after kLeastSquaresIterationLimit iterations; the iterate is
// written into the free entries of x.
void SolveConstrainedLeastSquaresIterative(const SparseMatrix& a, const DenseVector& b, DenseVector& x,
                                           const LockedColumnSet& locked, double tolerance);

// ------------------------------------------------------------------------------------------------
// The conformal solver
// ------------------------------------------------------------------------------------------------

// Vertex index to its fixed texture coordinate.
using PinnedTexCoordMap = std::unordered_map<uint32_t, MeshvaneVector2<float>, IndexHasher>;

struct LeastSquaresUVParameters {
  // Faces whose 3D area is below it keep their rows unscaled (not divided by sqrt(2 area)).
  float areaThreshold = 1e-16f;
  uint32_t texCoordSet = 0;
  PinnedTexCoordMap pinned;
};

// A triangle's corners in a 2D frame of its own plane: q0 at the origin, q1 on the positive first
// axis. A zero edge or a zero normal gives a zero frame axis (no division by zero).
void ProjectTriangleToPlane(const MeshvaneVector3<float>& p0, const MeshvaneVector3<float>& p1,
                            const MeshvaneVector3<float>& p2, MeshvaneVector2<double> (&q)[3]);

// Writes rows 2 face and 2 face + 1 of the system (vertex v owns columns 2v and 2v + 1).
void AddFaceConformalRows(SparseMatrix& system, const MeshvaneMesh& mesh, uint32_t face, float areaThreshold);

class LeastSquaresUVSolver {
 public:
  // The host is asked for its linear-algebra interface; a null host, or a host without one, solves
  // by conjugate gradients.
  explicit LeastSquaresUVSolver(IMeshvane* host) : _host(host) {}
  virtual ~LeastSquaresUVSolver() = default;

  // Flattens the mesh into the parameters' set, which must hold one coordinate per corner: pinned
  // vertices keep their pins, vertices no corner uses stay locked at (0, 0). False, with the set
  // untouched, when nothing is free, when the direct solver fails, or when the mesh or the set
  // does not fit the system. With fewer than two pins the normal equations are singular in the
  // free similarity and the result is whatever finite answer the solver gives.
  virtual bool Solve(MeshvaneMesh& mesh, const LeastSquaresUVParameters& parameters);

 private:
  IMeshvane* _host;
};

}  // namespace Meshvane

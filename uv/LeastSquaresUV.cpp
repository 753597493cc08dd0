/*
 * Flattens a triangle mesh by writing two equations per face into a sparse system, solving it for
 * the vertices that are not fixed, and copying each vertex's answer to its corners. Both solve
 * routes share one frame: locked columns move to the right-hand side, the normal equations are
 * formed from what is left, and the packed solution is spread back over the free entries. Packing
 * and spreading depend on the same ascending column order. The direct route narrows the matrix to
 * float rows and runs the solver's phases in sequence, while the conjugate gradient route stays in
 * double and reports no failure.
 */
#include "uv/LeastSquaresUV.h"

#include <cmath>
#include <limits>

#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

namespace {

// Each of the first three phases needs the result of the one before it, so they run in this order
// on one PardisoSolver.
constexpr int32_t kPhaseAnalysis = 11;
constexpr int32_t kPhaseFactorisation = 22;
constexpr int32_t kPhaseSolve = 33;
constexpr int32_t kPhaseRelease = -1;

// One phase call with maxfct = mnum = nrhs = 1 and message level 0; true when the solver reports
// no error.
bool RunPardisoPhase(PardisoSolver& solver, int32_t phase, const CompressedSparseRows& rows, float* b, float* x) {
  const int32_t one = 1, messageLevel = 0;
  // Needs at least one entry in rowStarts, which BuildCompressedSparseRows provides even for a
  // matrix without rows.
  const int32_t n = static_cast<int32_t>(rows.rowStarts.size()) - 1;
  int32_t permutation = 0;
  int32_t error = 0;
  // The handle in solver.pt carries the analysis and the factors from one phase to the next, so
  // all calls of one solve must pass the same solver and unchanged rows. Only the solve phase
  // reads b and writes x; the other phases are given null for both.
  solver.linearAlgebra->Pardiso(solver.pt, &one, &one, &solver.mtype, &phase, &n, rows.values.data(),
                                rows.rowStarts.data(), rows.columns.data(), &permutation, &one, solver.iparm,
                                &messageLevel, b, x, &error);
  return error == 0;
}

// v / |v|; a zero vector stays zero.
MeshvaneVector3<double> NormalizedOrZero(MeshvaneVector3<double> v) {
  v.Normalize();
  return v;
}

// Widening before the subtraction keeps digits that a difference taken in float could round away.
MeshvaneVector3<double> Widen(const MeshvaneVector3<float>& p) { return MeshvaneVector3<double>(p.x, p.y, p.z); }

}  // namespace

// The interface must not be null, as it is called here. The order matters: the handles have to be
// null before the solver first sees them, and PardisoInit fills iparm with defaults, so the
// settings below must come after it.
PardisoSolver::PardisoSolver(IMeshvaneLinearAlgebra* linearAlgebraInterface) {
  for (int32_t& value : iparm) value = 0;
  linearAlgebra = linearAlgebraInterface;
  mtype = 1;
  for (void*& handle : pt) handle = nullptr;
  linearAlgebra->PardisoInit(pt, &mtype, iparm);
  iparm[0] = 1;    // the values below instead of the defaults
  iparm[1] = 3;    // parallel nested dissection
  iparm[5] = 0;    // solution into x, b kept
  iparm[7] = 2;    // at most two refinement steps
  iparm[9] = 13;   // pivot perturbation 1e-13
  iparm[12] = 1;   // weighted matching
  iparm[17] = -1;  // report the factors' non-zeros
  iparm[18] = -1;  // report the factorisation's operation count
  iparm[20] = 1;   // Bunch-Kaufman pivoting
  iparm[23] = 1;   // parallel factorisation
  iparm[24] = 1;   // parallel forward and backward solve
  iparm[26] = 1;   // check the matrix
  // Has to match BuildCompressedSparseRows, whose first row starts at 0 and whose columns are
  // copied unshifted.
  iparm[34] = 1;   // zero-based indices
}

bool BuildCompressedSparseRows(const SparseMatrix& matrix, CompressedSparseRows& rows) {
  const uint32_t rowCount = matrix.RowCount();
  uint64_t entryCount = 0;
  for (uint32_t r = 0; r < rowCount; ++r) entryCount += matrix.Row(r)._entries.size();
  // Checked before anything is cleared, so a refusal leaves rows as it was. The row count must
  // stay below the limit, not just reach it, because rowStarts holds one entry more than there are
  // rows.
  if (rowCount >= uint64_t(std::numeric_limits<int32_t>::max()) ||
      entryCount > uint64_t(std::numeric_limits<int32_t>::max())) {
    return false;
  }
  rows.values.clear();
  rows.columns.clear();
  rows.rowStarts.clear();
  rows.values.reserve(entryCount);
  rows.columns.reserve(entryCount);
  rows.rowStarts.reserve(size_t(rowCount) + 1);
  rows.rowStarts.push_back(0);
  for (uint32_t r = 0; r < rowCount; ++r) {
    for (const SparseEntry& e : matrix.Row(r)._entries) {
      rows.values.push_back(static_cast<float>(e._value));
      rows.columns.push_back(static_cast<int32_t>(e._column));
    }
    // Rows with 2, 0 and 3 entries give the starts 0, 2, 2, 5: an empty row repeats the previous
    // start.
    rows.rowStarts.push_back(static_cast<int32_t>(rows.values.size()));
  }
  return true;
}

void BuildNormalRightHandSide(const SparseMatrix& a, const DenseVector& b, DenseVector& c) {
  c.Assign(a.ColumnCount(), 0.0);
  for (uint32_t r = 0; r < a.RowCount(); ++r) {
    // Going row by row adds each entry's share to its column, which forms the product with the
    // transpose without building the transpose.
    for (const SparseEntry& e : a.Row(r)._entries) c[e._column] += b[r] * e._value;
  }
}

// The outputs must be objects other than a and x, since both are still read after reduced and
// reducedX have been reset.
void EliminateLockedColumns(const SparseMatrix& a, const DenseVector& b, const DenseVector& x,
                            const LockedColumnSet& locked, SparseMatrix& reduced, DenseVector& reducedB,
                            DenseVector& reducedX) {
  const uint32_t columnCount = a.ColumnCount();
  // The new number of every free column, or kLocked. Locked columns beyond the matrix lock
  // nothing in it.
  constexpr uint32_t kLocked = std::numeric_limits<uint32_t>::max();
  std::vector<uint32_t> renumbered(columnCount, 0);
  for (const uint32_t column : locked) {
    if (column < columnCount) renumbered[column] = kLocked;
  }
  uint32_t freeCount = 0;
  for (uint32_t j = 0; j < columnCount; ++j) {
    // With four columns and column 1 locked, columns 0, 2 and 3 become 0, 1 and 2. A new number
    // stays below columnCount, so it can't collide with kLocked.
    if (renumbered[j] != kLocked) renumbered[j] = freeCount++;
  }

  reducedB = b;
  reduced = SparseMatrix(a.RowCount(), freeCount);
  for (uint32_t r = 0; r < a.RowCount(); ++r) {
    std::vector<SparseEntry>& target = reduced.Row(r)._entries;
    for (const SparseEntry& e : a.Row(r)._entries) {
      const uint32_t column = renumbered[e._column];
      if (column == kLocked) {
        reducedB[r] -= x[e._column] * e._value;
      } else {
        // The renumbering keeps the order, so the reduced row stays ascending.
        target.push_back(SparseEntry{column, e._value});
      }
    }
  }
  reducedX.Assign(freeCount, 0.0);
  for (uint32_t j = 0; j < columnCount; ++j) {
    if (renumbered[j] != kLocked) reducedX[renumbered[j]] = x[j];
  }
}

bool SolveWithPardiso(const SparseMatrix& normal, IMeshvaneLinearAlgebra* linearAlgebra, DenseVector& x,
                      const DenseVector& c) {
  CompressedSparseRows rows;
  if (!BuildCompressedSparseRows(normal, rows)) return false;
  PardisoSolver solver(linearAlgebra);
  const size_t n = rows.rowStarts.size() - 1;
  std::vector<float> rightHandSide(n), solution(n, 0.0f);
  // Narrowed to float to match rows.values and the single-precision setting below; the solution is
  // widened again when it is copied to x.
  for (size_t i = 0; i < n; ++i) rightHandSide[i] = static_cast<float>(c[i]);

  solver.iparm[27] = 1;  // float values, right-hand side and solution
  // The release runs after every attempted analysis, also a failed one: releasing an empty handle
  // is harmless, and no solver memory may outlive the solve.
  bool solved = RunPardisoPhase(solver, kPhaseAnalysis, rows, nullptr, nullptr) &&
                RunPardisoPhase(solver, kPhaseFactorisation, rows, nullptr, nullptr) &&
                RunPardisoPhase(solver, kPhaseSolve, rows, rightHandSide.data(), solution.data());
  // The result of the release is ignored, so it can't turn a finished solve into a failure.
  RunPardisoPhase(solver, kPhaseRelease, rows, nullptr, nullptr);
  if (!solved) return false;
  x.Assign(n, 0.0);
  for (size_t i = 0; i < n; ++i) x[i] = solution[i];
  return true;
}

namespace {

// Writes the solved free unknowns back over the free entries of x.
void WriteFreeEntries(const DenseVector& reducedX, const LockedColumnSet& locked, DenseVector& x) {
  // Counts free columns in the order EliminateLockedColumns numbered them. With column 1 of four
  // locked, reduced entries 0, 1 and 2 go to x[0], x[2] and x[3]. The locked set must be the one
  // used for the elimination.
  uint64_t k = 0;
  for (uint32_t j = 0; j < x.Size(); ++j) {
    if (locked.count(j) == 0) x[j] = reducedX[k++];
  }
}

}  // namespace

bool SolveConstrainedLeastSquaresDirect(const SparseMatrix& a, IMeshvaneLinearAlgebra* linearAlgebra,
                                        const DenseVector& b, DenseVector& x, const LockedColumnSet& locked) {
  SparseMatrix reduced;
  DenseVector reducedB, reducedX;
  EliminateLockedColumns(a, b, x, locked, reduced, reducedB, reducedX);
  DenseVector c;
  BuildNormalRightHandSide(reduced, reducedB, c);
  SparseMatrix normal;
  if (!normal.BuildNormalMatrix(reduced)) return false;
  if (!SolveWithPardiso(normal, linearAlgebra, reducedX, c)) return false;
  // Reached only after both steps above succeeded, which is why a failure leaves x unchanged.
  WriteFreeEntries(reducedX, locked, x);
  return true;
}

void SolveConstrainedLeastSquaresIterative(const SparseMatrix& a, const DenseVector& b, DenseVector& x,
                                           const LockedColumnSet& locked, double tolerance) {
  SparseMatrix reduced;
  DenseVector reducedB, reducedX;
  EliminateLockedColumns(a, b, x, locked, reduced, reducedB, reducedX);
  DenseVector c;
  BuildNormalRightHandSide(reduced, reducedB, c);
  const SparseMatrix normal = reduced.ComputeNormalMatrix();
  // reducedX is both the starting guess and the result, and the iterate is written back even if
  // the iteration limit ended the run.
  normal.SolveConjugateGradient(reducedX, c, tolerance, kLeastSquaresIterationLimit);
  WriteFreeEntries(reducedX, locked, x);
}

// Points (0,0,0), (2,0,0) and (1,0,3) give e1 = (1,0,0), n = (0,-1,0) and e2 = (0,0,1), hence q =
// (0,0), (2,0), (1,3). Because e2 is built from the triangle's own normal, q[2].y is not negative,
// so the triangle is not mirrored in its frame. If p1 equals p0, all three results are (0,0).
void ProjectTriangleToPlane(const MeshvaneVector3<float>& p0, const MeshvaneVector3<float>& p1,
                            const MeshvaneVector3<float>& p2, MeshvaneVector2<double> (&q)[3]) {
  const MeshvaneVector3<double> d1 = Widen(p1) - Widen(p0);
  const MeshvaneVector3<double> d2 = Widen(p2) - Widen(p0);
  const MeshvaneVector3<double> e1 = NormalizedOrZero(d1);
  const MeshvaneVector3<double> n = NormalizedOrZero(e1.Cross(d2));
  const MeshvaneVector3<double> e2 = n.Cross(e1);
  q[0] = MeshvaneVector2<double>(0.0, 0.0);
  q[1] = MeshvaneVector2<double>(d1.Length(), 0.0);
  q[2] = MeshvaneVector2<double>(d2.Dot(e1), d2.Dot(e2));
}

void AddFaceConformalRows(SparseMatrix& system, const MeshvaneMesh& mesh, uint32_t face, float areaThreshold) {
  const uint32_t* corners = mesh.WedgeIndices.data() + size_t(face) * 3;
  const uint32_t a = corners[0], b = corners[1], c = corners[2];
  MeshvaneVector2<double> q[3];
  ProjectTriangleToPlane(mesh.VertexPositions[a], mesh.VertexPositions[b], mesh.VertexPositions[c], q);
  const double x0 = q[0].x, y0 = q[0].y, x1 = q[1].x, y1 = q[1].y, x2 = q[2].x, y2 = q[2].y;

  // A face whose area cannot be formed (a zero edge) counts as area 0.
  MeshvaneVector3<float> normal;
  float area = 0.0f;
  mesh.GetFaceNormal(face, normal, area, 0.0f);
  // Scaling a triangle scales its coordinates and this divisor alike, so its rows do not depend on
  // its size. The threshold must be positive for a face of area 0 to get the divisor 1 instead of
  // 0.
  const double divisor = areaThreshold > area ? 1.0 : std::sqrt(2.0 * double(area));

  // The coefficients of u_c in the imaginary row and of v_c in the real row are y1 - y0 = 0 in
  // this frame and get no entry. A later corner on the same vertex replaces an earlier entry.
  SparseRow& real = system.Row(2 * face);
  // For q = (0,0), (2,0), (1,3) the area is 3 and the divisor sqrt(6). Before division the real
  // row holds -1, -3 for a, -1, 3 for b and 2 for u_c. The u coefficients add up to 0, as do the v
  // coefficients, so shifting the whole result changes no equation.
  real._entries[real.FindOrInsertColumn(2 * a)]._value = (x2 - x1) / divisor;
  real._entries[real.FindOrInsertColumn(2 * a + 1)]._value = (y1 - y2) / divisor;
  real._entries[real.FindOrInsertColumn(2 * b)]._value = (x0 - x2) / divisor;
  real._entries[real.FindOrInsertColumn(2 * b + 1)]._value = (y2 - y0) / divisor;
  real._entries[real.FindOrInsertColumn(2 * c)]._value = (x1 - x0) / divisor;
  SparseRow& imaginary = system.Row(2 * face + 1);
  imaginary._entries[imaginary.FindOrInsertColumn(2 * a)]._value = (y2 - y1) / divisor;
  imaginary._entries[imaginary.FindOrInsertColumn(2 * a + 1)]._value = (x2 - x1) / divisor;
  imaginary._entries[imaginary.FindOrInsertColumn(2 * b)]._value = (y0 - y2) / divisor;
  imaginary._entries[imaginary.FindOrInsertColumn(2 * b + 1)]._value = (x0 - x2) / divisor;
  imaginary._entries[imaginary.FindOrInsertColumn(2 * c + 1)]._value = (x1 - x0) / divisor;
}

bool LeastSquaresUVSolver::Solve(MeshvaneMesh& mesh, const LeastSquaresUVParameters& parameters) {
  const uint32_t set = parameters.texCoordSet;
  if (set >= MESHVANE_MAX_MESH_TEXCOORDS) return false;
  const uint32_t vertexCount = mesh.GetVertexCount();
  const uint32_t cornerCount = mesh.GetFaceCount() * 3;
  std::vector<MeshvaneVector2<float>>& texCoords = mesh.WedgeTexCoords[set];
  // Two columns per vertex must fit 32-bit column numbers. The index check matters because the
  // loops below use corner values as subscripts without testing them.
  if (texCoords.size() < cornerCount || uint64_t(vertexCount) * 2 > std::numeric_limits<uint32_t>::max() ||
      !mesh.IsValidWithFlags(IsValidFlags::CheckIndices | IsValidFlags::Silent)) {
    return false;
  }
  const uint32_t faceCount = cornerCount / 3;
  const uint32_t* corners = mesh.WedgeIndices.data();

  SparseMatrix system(2 * faceCount, 2 * vertexCount);
  // All equations have the right side 0, so only pins with non-zero coordinates can make the
  // reduced right side non-zero.
  const DenseVector b(2ull * faceCount, 0.0);
  DenseVector x(2ull * vertexCount, 0.0);
  LockedColumnSet locked;
  std::vector<uint8_t> referenced(vertexCount, 0);
  for (uint32_t k = 0; k < cornerCount; ++k) {
    const uint32_t v = corners[k];
    referenced[v] = 1;
    // Pins are looked up from the corners, so a pin on a vertex that no corner uses has no effect.
    // Meeting a vertex again only repeats the same entries.
    const auto pin = parameters.pinned.find(v);
    if (pin == parameters.pinned.end()) continue;
    locked.insert(2 * v);
    locked.insert(2 * v + 1);
    x[2 * v] = pin->second.x;
    x[2 * v + 1] = pin->second.y;
  }
  // An unused vertex has no entry in any row; left free, its empty columns would make the normal
  // matrix singular.
  for (uint32_t v = 0; v < vertexCount; ++v) {
    if (referenced[v]) continue;
    locked.insert(2 * v);
    locked.insert(2 * v + 1);
  }
  // Both loops insert only columns below 2 * vertexCount, so reaching that size means every column
  // is locked. A mesh without vertices also ends here.
  if (locked.size() >= 2ull * vertexCount) return false;

  for (uint32_t f = 0; f < faceCount; ++f) AddFaceConformalRows(system, mesh, f, parameters.areaThreshold);

  IMeshvaneLinearAlgebra* linearAlgebra = _host != nullptr ? _host->GetLinearAlgebraInterface() : nullptr;
  if (linearAlgebra != nullptr) {
    if (!SolveConstrainedLeastSquaresDirect(system, linearAlgebra, b, x, locked)) return false;
  } else {
    // The tolerance applies to the squared residual norm, so 1e-16 stands for a residual norm of
    // 1e-8.
    SolveConstrainedLeastSquaresIterative(system, b, x, locked, 1e-16);
  }
  // Corners on one vertex receive the same coordinate, so the result can have a seam only where
  // the mesh already has separate vertices. Pins started as floats and come back unchanged.
  for (uint32_t k = 0; k < cornerCount; ++k) {
    const uint32_t v = corners[k];
    texCoords[k] = MeshvaneVector2<float>(static_cast<float>(x[2 * v]), static_cast<float>(x[2 * v + 1]));
  }
  return true;
}

}  // namespace Meshvane

// Least-squares smoothing of vertex positions: every vertex is anchored to where it is, every face
// edge pulls its two vertices together with the caller's weight. Each axis solves
// (I + w² L) u = p by conjugate gradients on the normal equations.
#include "mesh/MeshvaneMesh.h"
#include "core/SparseMatrix.h"

namespace Meshvane {

namespace {

// The conjugate gradient stops once the residual's length is this share of the right-hand side's:
// the answer is written back as floats, whose rounding is about 6e-8 of a coordinate. Measured
// against the right-hand side, the stop is the same for a mesh in any unit; a fixed squared
// residual in host units stopped a mesh in millimetres after a few iterations and let one in
// kilometres run to the iteration limit.
constexpr double kLeastSquaresRelativeResidual = 1e-8;

}  // namespace

bool MeshvaneMesh::SolveVertexPositionsLeastSquares(float edgeWeight) {
  if (!IsValidWithFlags(IsValidFlags::CheckIndices)) return false;
  const uint32_t vertexCount = static_cast<uint32_t>(VertexPositions.size());
  const uint32_t faceCount = static_cast<uint32_t>(WedgeIndices.size() / 3);
  const uint32_t wedgeCount = 3 * faceCount;
  const double weight = edgeWeight;

  SparseMatrix a(wedgeCount + vertexCount, vertexCount);
  for (uint32_t v = 0; v < vertexCount; ++v) a.Set(v, v, 1.0);
  for (uint32_t f = 0; f < faceCount; ++f) {
    for (uint32_t j = 0; j < 3; ++j) {
      const uint32_t w = 3 * f + j;
      const uint32_t from = WedgeIndices[w];
      const uint32_t to = WedgeIndices[3 * f + (j + 1) % 3];
      a.Set(vertexCount + w, from, weight);
      a.Set(vertexCount + w, to, -weight);
    }
  }
  const SparseMatrix normal = a.ComputeNormalMatrix();

  // One solution vector for all three axes: each axis starts from the previous axis's answer.
  DenseVector u(vertexCount);
  for (size_t axis = 0; axis < 3; ++axis) {
    DenseVector b(static_cast<uint64_t>(wedgeCount) + vertexCount);
    for (uint32_t v = 0; v < vertexCount; ++v) b[v] = VertexPositions[v][axis];
    const DenseVector c = a.MultiplyTransposed(b);
    const double rightHandSide = c.Dot(c);
    if (rightHandSide == 0.0) {
      // Every coordinate of this axis is 0, and so is the solution; a stop at a residual of 0
      // would never be met.
      u = DenseVector(vertexCount);
    } else {
      normal.SolveConjugateGradient(u, c, kLeastSquaresRelativeResidual * kLeastSquaresRelativeResidual * rightHandSide);
    }
    for (uint32_t v = 0; v < vertexCount; ++v) VertexPositions[v][axis] = static_cast<float>(u[v]);
  }
  return true;
}

}  // namespace Meshvane

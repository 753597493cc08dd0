// Least-squares smoothing of vertex positions: every vertex is anchored to where it is, every face
// edge pulls its two vertices together with the caller's weight. Each axis solves
// (I + w² L) u = p by conjugate gradients on the normal equations.
#include "mesh/MeshvaneMesh.h"
#include "core/SparseMatrix.h"

namespace Meshvane {

namespace {

constexpr double kLeastSquaresTolerance = 1e-10;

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
    normal.SolveConjugateGradient(u, c, kLeastSquaresTolerance);
    for (uint32_t v = 0; v < vertexCount; ++v) VertexPositions[v][axis] = static_cast<float>(u[v]);
  }
  return true;
}

}  // namespace Meshvane

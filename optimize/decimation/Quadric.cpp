#include "optimize/decimation/Quadric.h"

#include <cmath>
#include <utility>

namespace Meshvane {

Quadric Quadric::FromPlane(const DecimationVector& n, double d) {
  Quadric r;
  r.q[0] = n.x * n.x;
  r.q[1] = n.x * n.y;
  r.q[2] = n.x * n.z;
  r.q[3] = n.x * d;
  r.q[4] = n.y * n.y;
  r.q[5] = n.y * n.z;
  r.q[6] = n.y * d;
  r.q[7] = n.z * n.z;
  r.q[8] = n.z * d;
  r.q[9] = d * d;
  return r;
}

Quadric Quadric::FromTriangle(const DecimationVector& p0, const DecimationVector& p1, const DecimationVector& p2) {
  DecimationVector n = (p2 - p0).Cross(p1 - p0);
  n.Normalize();
  Quadric r = FromPlane(n, -n.Dot(p0));
  r.q[10] = 1.0;
  return r;
}

Quadric Quadric::FromPoint(const DecimationVector& p) {
  Quadric r;
  r.q[0] = 1.0;
  r.q[3] = -p.x;
  r.q[4] = 1.0;
  r.q[6] = -p.y;
  r.q[7] = 1.0;
  r.q[8] = -p.z;
  r.q[9] = p.x * p.x + p.y * p.y + p.z * p.z;
  return r;
}

namespace {

// Gauss-Jordan elimination with partial pivoting of the first `Columns` columns of a Rows x Width
// augmented matrix; returns the determinant of the eliminated block, 0 at a zero pivot (the
// elimination stops there). A later row wins the pivot only when strictly larger.
template <int Rows, int Width>
double EliminateColumns(double (&a)[Rows][Width], int columns) {
  double determinant = 1.0;
  for (int i = 0; i < columns; ++i) {
    int pivotRow = i;
    for (int r = i + 1; r < Rows; ++r)
      if (std::fabs(a[r][i]) > std::fabs(a[pivotRow][i])) pivotRow = r;
    if (pivotRow != i) {
      std::swap(a[i], a[pivotRow]);
      determinant = -determinant;
    }
    const double pivot = a[i][i];
    if (pivot == 0.0) return 0.0;
    for (int c = 0; c < Width; ++c) a[i][c] /= pivot;
    for (int r = 0; r < Rows; ++r) {
      if (r == i) continue;
      const double f = a[r][i];
      for (int c = 0; c < Width; ++c) a[r][c] -= f * a[i][c];
    }
    determinant *= pivot;
  }
  return determinant;
}

}  // namespace

bool Quadric::FindOptimalPosition(DecimationVector& p) const {
  // The inverse of [[A, b], [0, 1]] has the last column (-A^-1 b, 1), and eliminating the full
  // 4 x 4 system never pivots on or changes the last row: the same steps on the top 3 x 4 block
  // alone give the same numbers at a fraction of the work. Those are the steps of
  // EliminateColumns, less the ones on the columns already eliminated: once column i is done no
  // later step reads a column up to i, so leaving them out changes no value that is read.
  // Unrolled, with the rows exchanged by selection rather than by branches on the data (the
  // pivot choice is unpredictable and was most of the cost); the same operations in the same
  // order.
  double r0[4] = {q[0], q[1], q[2], q[3]}, r1[4] = {q[1], q[4], q[5], q[6]}, r2[4] = {q[2], q[5], q[7], q[8]};
  // Column 0: a later row wins only when strictly larger.
  const bool take1 = std::fabs(r1[0]) > std::fabs(r0[0]);
  const bool take2 = std::fabs(r2[0]) > std::fabs(take1 ? r1[0] : r0[0]);
  for (int c = 0; c < 4; ++c) {
    const double top = take2 ? r2[c] : take1 ? r1[c] : r0[c];
    r1[c] = take1 && !take2 ? r0[c] : r1[c];
    r2[c] = take2 ? r0[c] : r2[c];
    r0[c] = top;
  }
  const double pivot0 = r0[0];
  if (pivot0 == 0.0) return false;  // a determinant of 0
  for (int c = 1; c < 4; ++c) r0[c] /= pivot0;
  for (int c = 1; c < 4; ++c) r1[c] -= r1[0] * r0[c];
  for (int c = 1; c < 4; ++c) r2[c] -= r2[0] * r0[c];
  double determinant = take1 || take2 ? -pivot0 : pivot0;
  // Column 1.
  const bool swap12 = std::fabs(r2[1]) > std::fabs(r1[1]);
  for (int c = 1; c < 4; ++c) {
    const double upper = swap12 ? r2[c] : r1[c];
    r2[c] = swap12 ? r1[c] : r2[c];
    r1[c] = upper;
  }
  const double pivot1 = r1[1];
  if (pivot1 == 0.0) return false;
  for (int c = 2; c < 4; ++c) r1[c] /= pivot1;
  for (int c = 2; c < 4; ++c) r0[c] -= r0[1] * r1[c];
  for (int c = 2; c < 4; ++c) r2[c] -= r2[1] * r1[c];
  determinant = (swap12 ? -determinant : determinant) * pivot1;
  // Column 2.
  const double pivot2 = r2[2];
  if (pivot2 == 0.0) return false;
  r2[3] /= pivot2;
  r0[3] -= r0[2] * r2[3];
  r1[3] -= r1[2] * r2[3];
  determinant *= pivot2;
  if (std::fabs(determinant) <= 1e-8) return false;
  p = DecimationVector(0.0 - r0[3], 0.0 - r1[3], 0.0 - r2[3]);
  return true;
}

double InvertMatrix4x4(const double (&matrix)[4][4], double (&inverse)[4][4]) {
  double augmented[4][8];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      augmented[r][c] = matrix[r][c];
      augmented[r][4 + c] = r == c ? 1.0 : 0.0;
    }
  const double determinant = EliminateColumns(augmented, 4);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) inverse[r][c] = augmented[r][4 + c];
  return determinant;
}

}  // namespace Meshvane

// The error quadric of the attribute-aware decimator: the squared distance of a position to a set
// of face planes plus, per attribute, the squared distance of the attribute value to the linear
// function each face interpolates. Only the sums the metric needs are kept, so the record grows by
// four numbers per attribute instead of with the square of N.
//
// Hoppe, "New Quadric Metric for Simplifying Meshes with Appearance Attributes" (IEEE
// Visualization 1999). The volume terms follow Lindstrom and Turk, "Fast and Memory Efficient
// Polygonal Simplification" (IEEE Visualization 1998).
//
// Attribute values enter multiplied by their weight (weighted units) and come out divided by it.
#pragma once

#include <cstdint>

#include "optimize/decimation/Lu4.h"
#include "optimize/decimation/ProcessorFeatures.h"
#include "optimize/decimation/Quadric.h"

namespace Meshvane {

// A face whose attribute system has a pivot this small has no gradient worth trusting.
constexpr double kAttributeGradientPivotThreshold = 1e-16;
// The optimal-position system of a collapse counts as singular below this pivot.
constexpr double kOptimalPositionPivotThreshold = 1e-8;

template <uint32_t N>
struct AttributeQuadric {
  static_assert(N % 2 == 1 && N >= 3 && N <= 35, "N is 3 normal components plus 2 per UV and 4 per colour channel");

  // Terms, in order: the ten coefficients of [A b; b^T c] as in Quadric (A00, A01, A02, b0, A11,
  // A12, b1, A22, b2, c); the area weight alpha; the gradient G_j (x, y, z) of every attribute;
  // the offset D_j of every attribute; the volume terms gamma (x, y, z) and gamma0.
  static constexpr uint32_t kTermCount = 15 + 4 * N;
  static constexpr uint32_t kWeight = 10;
  static constexpr uint32_t kGradients = 11;
  static constexpr uint32_t kOffsets = 11 + 3 * N;
  static constexpr uint32_t kVolume = 11 + 4 * N;
  // Coordinates of the expanded form: the position, the N weighted attributes, the multiplier of
  // the volume constraint.
  static constexpr uint32_t kExpandedSize = N + 4;

  double Terms[kTermCount] = {};

  double Weight() const { return Terms[kWeight]; }
  const double* Gradient(uint32_t j) const { return Terms + kGradients + 3 * j; }
  double Offset(uint32_t j) const { return Terms[kOffsets + j]; }
  const double* VolumeTerms() const { return Terms + kVolume; }

  void Clear() {
    for (double& t : Terms) t = 0.0;
  }

  // The squared distance to p: no area weight, no attribute and no volume terms.
  static AttributeQuadric FromPoint(const DecimationVector& p) {
    AttributeQuadric r;
    r.SetGeometry(Quadric::FromPoint(p));
    return r;
  }
  // The first eleven terms are those of a Quadric.
  void SetGeometry(const Quadric& q) {
    for (uint32_t k = 0; k < 11; ++k) Terms[k] = q.q[k];
  }

  // The quadric of one face from its corner positions and the N attribute values of each corner;
  // area weight 1, volume terms 0.
  static AttributeQuadric FromTriangle(const DecimationVector& p0, const DecimationVector& p1,
                                       const DecimationVector& p2, const double* a0, const double* a1,
                                       const double* a2, const double* weights);

  AttributeQuadric& Add(const AttributeQuadric& other) {
    for (uint32_t k = 0; k < kTermCount; ++k) Terms[k] += other.Terms[k];
    return *this;
  }
  AttributeQuadric Sum(const AttributeQuadric& other) const {
    AttributeQuadric r = *this;
    r.Add(other);
    return r;
  }
  // This becomes a + b: the bits of a copy of a with b added, in one pass over the terms (the
  // copy and the add in two passes read back every term just stored).
  void SetSum(const AttributeQuadric& a, const AttributeQuadric& b) {
    for (uint32_t k = 0; k < kTermCount; ++k) Terms[k] = a.Terms[k] + b.Terms[k];
  }
  // Everything but the volume terms: those measure volume in real units, whatever weight the face
  // quadric is given.
  void Scale(double s) {
    for (uint32_t k = 0; k < kVolume; ++k) Terms[k] *= s;
  }
  void SetVolumeTerms(const DecimationVector& gamma, double gamma0) {
    Terms[kVolume] = gamma.x;
    Terms[kVolume + 1] = gamma.y;
    Terms[kVolume + 2] = gamma.z;
    Terms[kVolume + 3] = gamma0;
  }

  // Writes the N attribute values that minimise the error at p, in the attributes' own units.
  // Without area weight there is nothing to solve for: the values stay as they are.
  void OptimalAttributes(const DecimationVector& p, double* attributes, const double* weights) const;

  // The error at p with the attributes at their optimum: p^T A p + 2 b.p + c - sum_j (G_j.p +
  // D_j)^2 / alpha, summed in the order of the expanded form (ExpandToMatrix) but visiting only
  // the entries the model does not fix at 0. Without area weight the attribute block carries
  // nothing and the geometric error is returned. The volume terms never enter.
  double Evaluate(const DecimationVector& p) const {
    const DecimationVector* point = &p;
    double e;
    EvaluateAt<1>(&point, &e);
    return e;
  }
  // Evaluate at K points at once, errors[k] at *points[k], each summed exactly as Evaluate sums
  // it: the K sums are independent chains of additions, interleaved so that they overlap.
  template <uint32_t K>
  void EvaluateAt(const DecimationVector* const* points, double* errors) const;
  // EvaluateAt's sums; EvaluateAt runs them in four-double registers where the processor has them.
  template <uint32_t K>
  void EvaluatePoints(const DecimationVector* const* points, double* errors) const;

  // The same error through the full (N + 4) x (N + 4) matrix, for checks and benchmarks: for
  // finite quadrics with area weight it equals Evaluate bit for bit (a zero may differ in sign).
  double EvaluateExpanded(const DecimationVector& p) const;

  // The expanded form: row-major (N + 4) x (N + 4) `matrix` and (N + 4) `vector`, with the error
  // v^T M v + 2 r^T v + c at v = (position, weighted attributes, multiplier).
  void ExpandToMatrix(double* matrix, double* vector) const;

  // The position system with the attributes eliminated, bordered by the volume constraint: solving
  // matrix x = vector and negating x0..x2 gives the optimal position. Without volume terms the
  // fourth row is (0, 0, 0, 1) with right side 0.
  void ToGeometricQuadric(double matrix[16], double vector[4]) const;

  // The position of least error (with the volume kept when the volume terms are set); false when
  // the reduced system is singular at kOptimalPositionPivotThreshold.
  bool FindOptimalPosition(DecimationVector& p) const;
};

template <uint32_t N>
AttributeQuadric<N> AttributeQuadric<N>::FromTriangle(const DecimationVector& p0, const DecimationVector& p1,
                                                      const DecimationVector& p2, const double* a0,
                                                      const double* a1, const double* a2, const double* weights) {
  DecimationVector n = (p2 - p0).Cross(p1 - p0);
  n.Normalize();
  const double d = -n.Dot(p0);
  AttributeQuadric r;
  double* t = r.Terms;
  r.SetGeometry(Quadric::FromPlane(n, d));
  t[kWeight] = 1.0;

  // One matrix for every attribute: decomposed once, back-substituted per attribute. Its last row
  // keeps each gradient in the face's plane.
  const double matrix[16] = {p0.x, p0.y, p0.z, 1.0, p1.x, p1.y, p1.z, 1.0, p2.x, p2.y, p2.z, 1.0, n.x, n.y, n.z, 0.0};
  double lu[16];
  int32_t pivots[4];
  const bool solvable = LuDecompose4(matrix, lu, pivots, kAttributeGradientPivotThreshold);
  for (uint32_t j = 0; j < N; ++j) {
    const double w = weights[j];
    double g[4];
    if (solvable) {
      const double rhs[4] = {w * a0[j], w * a1[j], w * a2[j], 0.0};
      LuBackSubstitute4(lu, pivots, rhs, g);
    } else {
      // A face without a plane (coincident or collinear corners) carries its mean value, flat: a
      // solvable face with three equal corners gives the same.
      g[0] = g[1] = g[2] = 0.0;
      g[3] = w * ((a0[j] + a1[j] + a2[j]) / 3.0);
    }
    double* gradient = t + kGradients + 3 * j;
    gradient[0] = g[0];
    gradient[1] = g[1];
    gradient[2] = g[2];
    t[kOffsets + j] = g[3];
    // The attribute's own plane-like term: (G_j, D_j) in place of (n, d).
    const Quadric attributeTerm = Quadric::FromPlane(DecimationVector(g[0], g[1], g[2]), g[3]);
    for (uint32_t k = 0; k < 10; ++k) t[k] += attributeTerm.q[k];
  }
  return r;
}

template <uint32_t N>
void AttributeQuadric<N>::OptimalAttributes(const DecimationVector& p, double* attributes,
                                            const double* weights) const {
  const double alpha = Terms[kWeight];
  if (!(alpha > 0.0)) return;
  const double r = 1.0 / alpha;
  for (uint32_t j = 0; j < N; ++j) {
    const double* g = Gradient(j);
    attributes[j] = (((g[0] * p.x + g[1] * p.y) + g[2] * p.z + Offset(j)) * r) / weights[j];
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
namespace attributequadric {

// The same sums compiled for AVX2 without fused multiply-add: every lane performs the operations
// of one point in the same order as the baseline code, so the errors are the same bits.
template <uint32_t N, uint32_t K>
__attribute__((target("avx2"), flatten)) void EvaluatePointsAvx2(const AttributeQuadric<N>& q,
                                                                  const DecimationVector* const* points,
                                                                  double* errors) {
  q.template EvaluatePoints<K>(points, errors);
}

}  // namespace attributequadric
#endif

template <uint32_t N>
template <uint32_t K>
void AttributeQuadric<N>::EvaluateAt(const DecimationVector* const* points, double* errors) const {
#if defined(__x86_64__) && defined(__GNUC__)
  if constexpr (K >= 3) {
    if (processorfeatures::kHasAvx2) {
      attributequadric::EvaluatePointsAvx2<N, K>(*this, points, errors);
      return;
    }
  }
#endif
  EvaluatePoints<K>(points, errors);
}

template <uint32_t N>
template <uint32_t K>
void AttributeQuadric<N>::EvaluatePoints(const DecimationVector* const* points, double* errors) const {
  double x[K], y[K], z[K], e[K];
  for (uint32_t k = 0; k < K; ++k) x[k] = points[k]->x, y[k] = points[k]->y, z[k] = points[k]->z, e[k] = 0.0;
  const double alpha = Terms[kWeight];
  const bool attributes = alpha > 0.0;
  double s[N][K];
  if (attributes) {
    const double r = 1.0 / alpha;
    for (uint32_t j = 0; j < N; ++j) {
      const double* g = Gradient(j);
      for (uint32_t k = 0; k < K; ++k) s[j][k] = ((g[0] * x[k] + g[1] * y[k]) + g[2] * z[k] + Offset(j)) * r;
    }
  }
  // Row by row as the expanded loop runs: the diagonal entry, then every entry right of it that
  // is not 0 (the position block, then the attribute column); the multiplier's coordinate is 0.
  for (uint32_t k = 0; k < K; ++k) e[k] += x[k] * x[k] * Terms[0];
  for (uint32_t k = 0; k < K; ++k) e[k] += 2.0 * Terms[1] * x[k] * y[k];
  for (uint32_t k = 0; k < K; ++k) e[k] += 2.0 * Terms[2] * x[k] * z[k];
  if (attributes)
    for (uint32_t j = 0; j < N; ++j)
      for (uint32_t k = 0; k < K; ++k) e[k] += 2.0 * -Gradient(j)[0] * x[k] * s[j][k];
  for (uint32_t k = 0; k < K; ++k) e[k] += y[k] * y[k] * Terms[4];
  for (uint32_t k = 0; k < K; ++k) e[k] += 2.0 * Terms[5] * y[k] * z[k];
  if (attributes)
    for (uint32_t j = 0; j < N; ++j)
      for (uint32_t k = 0; k < K; ++k) e[k] += 2.0 * -Gradient(j)[1] * y[k] * s[j][k];
  for (uint32_t k = 0; k < K; ++k) e[k] += z[k] * z[k] * Terms[7];
  if (attributes) {
    for (uint32_t j = 0; j < N; ++j)
      for (uint32_t k = 0; k < K; ++k) e[k] += 2.0 * -Gradient(j)[2] * z[k] * s[j][k];
    for (uint32_t j = 0; j < N; ++j)
      for (uint32_t k = 0; k < K; ++k) e[k] += s[j][k] * s[j][k] * alpha;
  }
  for (uint32_t k = 0; k < K; ++k) e[k] += 2.0 * Terms[3] * x[k];
  for (uint32_t k = 0; k < K; ++k) e[k] += 2.0 * Terms[6] * y[k];
  for (uint32_t k = 0; k < K; ++k) e[k] += 2.0 * Terms[8] * z[k];
  if (attributes)
    for (uint32_t j = 0; j < N; ++j)
      for (uint32_t k = 0; k < K; ++k) e[k] += 2.0 * -Offset(j) * s[j][k];
  for (uint32_t k = 0; k < K; ++k) errors[k] = e[k] + Terms[9];
}

template <uint32_t N>
double AttributeQuadric<N>::EvaluateExpanded(const DecimationVector& p) const {
  constexpr uint32_t n = kExpandedSize;
  double m[n * n], u[n], v[n];
  ExpandToMatrix(m, u);
  const double r = 1.0 / Terms[kWeight];
  v[0] = p.x;
  v[1] = p.y;
  v[2] = p.z;
  for (uint32_t j = 0; j < N; ++j) {
    const double* g = Gradient(j);
    v[3 + j] = ((g[0] * p.x + g[1] * p.y) + g[2] * p.z + Offset(j)) * r;
  }
  v[n - 1] = 0.0;
  double e = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    e += v[i] * v[i] * m[i * n + i];
    for (uint32_t k = i + 1; k < n; ++k) e += 2.0 * m[i * n + k] * v[i] * v[k];
  }
  for (uint32_t k = 0; k < n; ++k) e += 2.0 * u[k] * v[k];
  return e + Terms[9];
}

template <uint32_t N>
void AttributeQuadric<N>::ExpandToMatrix(double* m, double* u) const {
  constexpr uint32_t n = kExpandedSize;
  const double alpha = Terms[kWeight];
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t k = 0; k < n; ++k) m[i * n + k] = i == k ? alpha : 0.0;
  const uint32_t a[3][3] = {{0, 1, 2}, {1, 4, 5}, {2, 5, 7}};
  for (uint32_t i = 0; i < 3; ++i)
    for (uint32_t k = 0; k < 3; ++k) m[i * n + k] = Terms[a[i][k]];
  for (uint32_t j = 0; j < N; ++j) {
    for (uint32_t k = 0; k < 3; ++k) {
      m[(3 + j) * n + k] = -Gradient(j)[k];
      m[k * n + 3 + j] = -Gradient(j)[k];
    }
  }
  for (uint32_t k = 0; k < 3; ++k) {
    m[(n - 1) * n + k] = Terms[kVolume + k];
    m[k * n + n - 1] = Terms[kVolume + k];
  }
  u[0] = Terms[3];
  u[1] = Terms[6];
  u[2] = Terms[8];
  for (uint32_t j = 0; j < N; ++j) u[3 + j] = -Offset(j);
  u[n - 1] = Terms[kVolume + 3];
}

template <uint32_t N>
void AttributeQuadric<N>::ToGeometricQuadric(double m[16], double u[4]) const {
  double sxx = 0.0, sxy = 0.0, sxz = 0.0, syy = 0.0, syz = 0.0, szz = 0.0, tx = 0.0, ty = 0.0, tz = 0.0;
  for (uint32_t j = 0; j < N; ++j) {
    const double* g = Gradient(j);
    const double d = Offset(j);
    sxx += g[0] * g[0];
    sxy += g[0] * g[1];
    sxz += g[0] * g[2];
    syy += g[1] * g[1];
    syz += g[1] * g[2];
    szz += g[2] * g[2];
    tx += g[0] * d;
    ty += g[1] * d;
    tz += g[2] * d;
  }
  // Without area weight the attribute block carries nothing to eliminate.
  const double alpha = Terms[kWeight];
  const double i = alpha > 0.0 ? 1.0 / alpha : 0.0;
  const double* gamma = VolumeTerms();
  m[0] = Terms[0] - sxx * i;
  m[1] = Terms[1] - sxy * i;
  m[2] = Terms[2] - sxz * i;
  m[3] = gamma[0];
  m[4] = m[1];
  m[5] = Terms[4] - syy * i;
  m[6] = Terms[5] - syz * i;
  m[7] = gamma[1];
  m[8] = m[2];
  m[9] = m[6];
  m[10] = Terms[7] - szz * i;
  m[11] = gamma[2];
  m[12] = gamma[0];
  m[13] = gamma[1];
  m[14] = gamma[2];
  // The constraint row is dropped only when there is no constraint at all. gamma0 alone is 0
  // whenever every face plane passes through the origin, and the constraint must hold all the
  // same.
  const bool noVolume = gamma[0] == 0.0 && gamma[1] == 0.0 && gamma[2] == 0.0 && gamma[3] == 0.0;
  m[15] = noVolume ? 1.0 : 0.0;
  u[0] = Terms[3] - tx * i;
  u[1] = Terms[6] - ty * i;
  u[2] = Terms[8] - tz * i;
  u[3] = gamma[3];
}

template <uint32_t N>
bool AttributeQuadric<N>::FindOptimalPosition(DecimationVector& p) const {
  double m[16], u[4], lu[16], x[4];
  int32_t pivots[4];
  ToGeometricQuadric(m, u);
  if (!LuDecompose4(m, lu, pivots, kOptimalPositionPivotThreshold)) return false;
  LuBackSubstitute4(lu, pivots, u, x);
  p = DecimationVector(-x[0], -x[1], -x[2]);
  return true;
}

}  // namespace Meshvane

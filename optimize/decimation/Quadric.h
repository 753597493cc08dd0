// The error quadric of quadric edge-collapse decimation: the sum of squared distances to a set of
// planes, as a symmetric 4x4 matrix kept as its upper triangle.
//
// Garland and Heckbert, "Surface Simplification Using Quadric Error Metrics" (SIGGRAPH 1997).
#pragma once

#include "Meshvane.h"

namespace Meshvane {

using DecimationVector = MeshvaneVector3<double>;

// The vector scaled to unit length; the zero vector stays zero.
inline DecimationVector Normalized(DecimationVector v) {
  v.Normalize();
  return v;
}

struct Quadric {
  // For a plane n.p + d = 0 with n = (a, b, c): a^2, ab, ac, ad, b^2, bc, bd, c^2, cd, d^2, then the
  // accumulated weight (1 per face quadric, its area factor when area weighting is on; point and
  // border-plane quadrics add 0).
  double q[11] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

  // The plane through the triangle, normal (p2 - p0) x (p1 - p0); weight 1.
  static Quadric FromTriangle(const DecimationVector& p0, const DecimationVector& p1, const DecimationVector& p2);
  // The plane n.p + d = 0 (n of unit length), weight 0.
  static Quadric FromPlane(const DecimationVector& n, double d);
  // The squared distance to a point, weight 0.
  static Quadric FromPoint(const DecimationVector& p);

  double Weight() const { return q[10]; }

  void Add(const Quadric& other) {
    for (int i = 0; i < 11; ++i) q[i] += other.q[i];
  }
  // This becomes a + b, the bits of a copy of a with b added.
  void SetSum(const Quadric& a, const Quadric& b) {
    for (int i = 0; i < 11; ++i) q[i] = a.q[i] + b.q[i];
  }
  void Scale(double s) {
    for (int i = 0; i < 11; ++i) q[i] *= s;
  }
  Quadric operator+(const Quadric& other) const {
    Quadric r = *this;
    r.Add(other);
    return r;
  }

  double Evaluate(const DecimationVector& p) const {
    const double x = p.x, y = p.y, z = p.z;
    return x * x * q[0] + 2 * x * y * q[1] + 2 * x * z * q[2] + 2 * x * q[3] + y * y * q[4] + 2 * y * z * q[5] +
           2 * y * q[6] + z * z * q[7] + 2 * z * q[8] + q[9];
  }

  // Evaluate at K points, errors[k] at *points[k] (the attribute quadric's interface).
  template <uint32_t K>
  void EvaluateAt(const DecimationVector* const* points, double* errors) const {
    for (uint32_t k = 0; k < K; ++k) errors[k] = Evaluate(*points[k]);
  }

  // The position of least error; false when the system is (nearly) singular, |det| <= 1e-8.
  bool FindOptimalPosition(DecimationVector& p) const;
};

// Gauss-Jordan inversion with partial pivoting; returns the determinant, 0 (inverse unfinished)
// at a zero pivot. The input is copied first, so matrix and inverse may share storage.
double InvertMatrix4x4(const double (&matrix)[4][4], double (&inverse)[4][4]);

}  // namespace Meshvane

// Dense symmetric eigen decomposition in float: Householder reduction to tridiagonal form with the
// transformations accumulated (Householder 1958; the tred2 arrangement of Wilkinson and Reinsch,
// Handbook for Automatic Computation II, 1971), then QL iteration with an explicit Wilkinson shift
// and one sweep of plane rotations per shift (Bowdler, Martin, Reinsch and Wilkinson, "The QR and
// QL algorithms for symmetric matrices", 1968).
//
// The arithmetic is float throughout so that the embedding is the same on every machine; square
// roots alone are taken in double and rounded back. Both stages flush small quantities against
// the one tolerance the caller passes: in the reduction absolutely (a row whose left part sums
// below it counts as reduced; updated entries below it become exactly 0), in the iteration
// relative to the largest |d| + |e| seen so far.
#include "uv/charts/SymmetricEigen.h"

#include <cmath>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Meshvane {
namespace {

float Sqrt(float value) { return static_cast<float>(std::sqrt(static_cast<double>(value))); }

void ScaleVector(float* values, uint64_t k, float scale) {
  for (uint64_t i = 0; i < k; ++i) values[i] *= scale;
}

// Plain sum in index order.
float Dot(const float* a, const float* b, uint64_t k) {
  float sum = 0.0f;
  for (uint64_t i = 0; i < k; ++i) sum += a[i] * b[i];
  return sum;
}

// Columns p and q of V become (b * old p - a * old q) and (a * old p + b * old q).
void RotateColumns(float* const* V, uint64_t n, uint64_t p, uint64_t q, float a, float b) {
  for (uint64_t k = 0; k < n; ++k) {
    const float vp = V[k][p], vq = V[k][q];
    V[k][q] = a * vp + b * vq;
    V[k][p] = b * vp - a * vq;
  }
}

void ReduceToTridiagonal(float* const* V, float* d, float* e, float* w, uint64_t n, float tolerance) {
  for (uint64_t i = n - 1; i > 0; --i) {
    float scale = 0.0f;
    for (uint64_t k = 0; k < i; ++k) scale += std::fabs(d[k]);
    float h = 0.0f;
    if (scale < tolerance) {
      for (uint64_t j = 0; j < i; ++j) {
        d[j] = V[i - 1][j];
        V[i][j] = 0.0f;
        V[j][i] = 0.0f;
      }
    } else {
      ScaleVector(d, i, 1.0f / scale);
      h = Dot(d, d, i);
      const float f = d[i - 1];
      const float g = f >= 0.0f ? Sqrt(h) : -Sqrt(h);
      e[i] = -(g * scale);
      h = h + f * g;
      d[i - 1] = f + g;
      for (uint64_t j = 0; j < i; ++j) w[j] = 0.0f;
      // w = (lower triangle of V) d, reading the lower triangle only.
      for (uint64_t j = 0; j < i; ++j) {
        V[j][i] = d[j];
        w[j] += V[j][j] * d[j];
        for (uint64_t k = 0; k < j; ++k) {
          w[j] += V[j][k] * d[k];
          w[k] += V[j][k] * d[j];
        }
      }
      ScaleVector(w, i, 1.0f / h);
      const float F = Dot(w, d, i);
      const float hh = F / (h + h);
      for (uint64_t j = 0; j < i; ++j) w[j] -= hh * d[j];
      for (uint64_t j = 0; j < i; ++j) {
        for (uint64_t k = j; k < i; ++k) {
          float value = V[k][j] - (d[j] * w[k] + w[j] * d[k]);
          if (std::fabs(value) < tolerance) value = 0.0f;
          V[k][j] = value;
        }
      }
      for (uint64_t j = 0; j < i; ++j) {
        d[j] = V[i - 1][j];
        V[i][j] = 0.0f;
      }
    }
    d[i] = h;
  }
}

// Turns V into the product of the Householder transformations; the tridiagonal diagonal goes to
// diagonal, the off-diagonal moves down so that e[i] couples i and i + 1.
void AccumulateTransformations(float* const* V, const float* d, float* e, float* diagonal, uint64_t n,
                               float tolerance) {
  for (uint64_t i = 0; i + 1 < n; ++i) {
    diagonal[i] = V[i][i];
    V[i][i] = 1.0f;
    const float h = d[i + 1];
    if (std::fabs(h) > tolerance) {
      for (uint64_t j = 0; j <= i; ++j) {
        float g = 0.0f;
        for (uint64_t k = 0; k <= i; ++k) g += V[k][i + 1] * V[k][j];
        for (uint64_t k = 0; k <= i; ++k) V[k][j] -= (g * V[k][i + 1]) / h;
      }
    }
    for (uint64_t k = 0; k <= i; ++k) V[k][i + 1] = 0.0f;
  }
  diagonal[n - 1] = V[n - 1][n - 1];
  V[n - 1][n - 1] = 1.0f;
  for (uint64_t j = 0; j + 1 < n; ++j) V[n - 1][j] = 0.0f;
  for (uint64_t i = 1; i < n; ++i) e[i - 1] = e[i];
  e[n - 1] = 0.0f;
}

// QL iteration on the tridiagonal (d, e). False when an eigenvalue does not converge.
bool IterateQL(float* const* V, float* d, float* e, uint64_t n, float tolerance) {
  float shiftTotal = 0.0f;
  float t = 0.0f;
  for (uint64_t l = 0; l < n; ++l) {
    const float size = std::fabs(d[l]) + std::fabs(e[l]);
    if (size > t) t = size;  // a NaN leaves t as it is
    int budget = 2048;
    while (true) {
      uint64_t m = l;
      while (m < n - 1 && !(std::fabs(e[m]) <= t * tolerance)) ++m;
      if (!std::isfinite(d[l])) {
        d[l] = 0.0f;
        e[l] = 0.0f;
        break;
      }
      if (--budget == 0) {
        d[l] = 0.0f;
        e[l] = 0.0f;
        return false;
      }
      if (m == l) {
        d[l] = d[l] + shiftTotal;
        e[l] = 0.0f;
        break;
      }

      // Wilkinson shift: the eigenvalue of the leading 2 x 2 block nearer d[l] (mu1 on a tie).
      const float s = d[l] + d[l + 1];
      float disc = s * s - 4.0f * (d[l] * d[l + 1] - e[l] * e[l]);
      if (disc < 0.0f) disc = 0.0f;
      const float root = Sqrt(disc);
      const float mu1 = (s + root) / 2.0f, mu2 = (s - root) / 2.0f;
      const float mu = std::fabs(d[l] - mu1) > std::fabs(d[l] - mu2) ? mu2 : mu1;
      for (uint64_t k = l; k < n; ++k) d[k] -= mu;
      shiftTotal += mu;

      // First rotation on (m - 1, m), then chase the bulge up to l.
      const float v = d[m], w0 = e[m - 1];
      float r = Sqrt(w0 * w0 + v * v);
      const float a = w0 / r;
      float b = v / r;
      float p = d[m - 1];
      d[m] = a * a * p + b * b * v + 2.0f * a * b * w0;
      float E = (p - v) * a * b + (b * b - a * a) * w0;
      float F = b * b * p + a * a * v - 2.0f * a * b * w0;
      RotateColumns(V, n, m - 1, m, a, b);
      if (m - 1 > l) {
        float c = a * e[m - 2];
        for (uint64_t k = m - 2;; --k) {
          const float q = e[k];
          e[k] = b * q;
          r = Sqrt(E * E + c * c);
          const float sn = c / r, cs = E / r;
          e[k + 1] = c * sn + E * cs;
          p = d[k];
          d[k + 1] = sn * sn * p + cs * cs * F + 2.0f * sn * cs * e[k];
          E = sn * cs * (p - F) + (cs * cs - sn * sn) * e[k];
          F = cs * cs * p + sn * sn * F - 2.0f * sn * cs * e[k];
          if (k > 0) c = sn * e[k - 1];
          RotateColumns(V, n, k, k + 1, sn, cs);
          b = cs;
          if (k == l) break;
        }
      }
      d[l] = F;
      e[l] = E;
      e[m] = 0.0f;
    }
  }
  return true;
}

}  // namespace

bool SolveSymmetricEigen(uint64_t order, const float* matrix, float* eigenvalues, float* eigenvectors, uint64_t count,
                         float tolerance) {
  if (!matrix || !eigenvalues || !eigenvectors || count == 0 || order == 0 || count > order) return false;
  const uint64_t n = order;
  // n (n + 3) floats must be addressable; anything near that is far beyond memory anyway.
  if (n > (uint64_t(1) << 30)) return false;

  std::vector<float> block;
  std::vector<float*> rows;
  try {
    block.resize(n * (n + 3));
    rows.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  float* const V0 = block.data();
  float* const e = V0 + n * n;
  float* const d = e + n;
  float* const w = d + n;
  for (uint64_t i = 0; i < n; ++i) rows[i] = V0 + i * n;
  float* const* V = rows.data();

  // Only the lower triangle is read; the reduction writes the upper one.
  for (uint64_t i = 0; i < n; ++i) {
    for (uint64_t j = 0; j <= i; ++j) V[i][j] = matrix[i * n + j];
  }
  for (uint64_t j = 0; j < n; ++j) d[j] = matrix[(n - 1) * n + j];

  ReduceToTridiagonal(V, d, e, w, n, tolerance);
  AccumulateTransformations(V, d, e, eigenvalues, n, tolerance);
  if (!IterateQL(V, eigenvalues, e, n, tolerance)) return false;

  // Exchange sort into descending order, the columns of V with the values.
  for (uint64_t i = 0; i + 1 < n; ++i) {
    for (uint64_t j = i + 1; j < n; ++j) {
      if (!(eigenvalues[j] > eigenvalues[i])) continue;
      std::swap(eigenvalues[i], eigenvalues[j]);
      for (uint64_t k = 0; k < n; ++k) std::swap(V[k][i], V[k][j]);
    }
  }
  for (uint64_t j = 0; j < count; ++j) {
    for (uint64_t k = 0; k < n; ++k) eigenvectors[j * n + k] = V[k][j];
  }
  return true;
}

}  // namespace Meshvane

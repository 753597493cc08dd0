// Sparse systems for the solver tests and benchmarks, built in code.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace sparsetest {

// Zero-based CSR, columns ascending in each row.
struct CsrMatrix {
  int n = 0;
  std::vector<int> rowStart;
  std::vector<int> columns;
  std::vector<double> values;

  std::vector<float> FloatValues() const { return std::vector<float>(values.begin(), values.end()); }
};

// The normal equations J^T J of a least-squares problem on a width x height grid: one row
// x_i - x_j per grid edge and one row pinning each listed unknown with the given weight. Without
// pins the matrix is the singular graph Laplacian (constants in its null space).
inline CsrMatrix GridNormalEquations(int width, int height, const std::vector<int>& pins, double pinWeight = 1.0) {
  CsrMatrix m;
  m.n = width * height;
  m.rowStart.reserve(size_t(m.n) + 1);
  m.rowStart.push_back(0);
  std::vector<double> pinned(size_t(m.n), 0.0);
  for (int p : pins) pinned[size_t(p)] += pinWeight * pinWeight;
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const int i = r * width + c;
      const int degree = (r > 0) + (c > 0) + (c + 1 < width) + (r + 1 < height);
      auto add = [&](int column, double value) {
        m.columns.push_back(column);
        m.values.push_back(value);
      };
      if (r > 0) add(i - width, -1.0);
      if (c > 0) add(i - 1, -1.0);
      add(i, degree + pinned[size_t(i)]);
      if (c + 1 < width) add(i + 1, -1.0);
      if (r + 1 < height) add(i + width, -1.0);
      m.rowStart.push_back(int(m.columns.size()));
    }
  }
  return m;
}

// Deterministic values in [-1, 1].
inline std::vector<double> PseudoRandomVector(int n, uint32_t seed) {
  std::vector<double> v(static_cast<size_t>(n));
  uint32_t state = seed;
  for (double& value : v) {
    state = state * 1664525u + 1013904223u;
    value = double(state >> 8) / double(1u << 24) * 2.0 - 1.0;
  }
  return v;
}

template <typename T, typename U>
std::vector<double> Multiply(const CsrMatrix& m, const std::vector<T>& values, const std::vector<U>& x) {
  std::vector<double> y(static_cast<size_t>(m.n), 0.0);
  for (int i = 0; i < m.n; ++i) {
    for (int k = m.rowStart[size_t(i)]; k < m.rowStart[size_t(i) + 1]; ++k) {
      y[size_t(i)] += double(values[size_t(k)]) * double(x[size_t(m.columns[size_t(k)])]);
    }
  }
  return y;
}

// ||b - A x|| / ||b||, in double.
template <typename T, typename U, typename V>
double RelativeResidual(const CsrMatrix& m, const std::vector<T>& values, const std::vector<U>& x,
                        const std::vector<V>& b) {
  const std::vector<double> ax = Multiply(m, values, x);
  double residual = 0, norm = 0;
  for (size_t i = 0; i < ax.size(); ++i) {
    residual += (double(b[i]) - ax[i]) * (double(b[i]) - ax[i]);
    norm += double(b[i]) * double(b[i]);
  }
  return std::sqrt(residual / norm);
}

}  // namespace sparsetest

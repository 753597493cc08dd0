// Row-wise sparse matrix of doubles with the normal-equation product and a conjugate-gradient
// solve, for the mesh's small least-squares problems.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Meshvane {

class DenseVector {
 public:
  DenseVector() = default;
  explicit DenseVector(uint64_t size, double value = 0.0) : _size(size), _values(size, value) {}

  uint64_t Size() const { return _size; }
  double& operator[](uint64_t i) { return _values[i]; }
  double operator[](uint64_t i) const { return _values[i]; }
  double* Data() { return _values.data(); }
  const double* Data() const { return _values.data(); }

  DenseVector& operator+=(const DenseVector& other);
  DenseVector& operator-=(const DenseVector& other);
  DenseVector& operator*=(double scale);
  DenseVector operator+(const DenseVector& other) const;
  DenseVector operator-(const DenseVector& other) const;
  DenseVector operator*(double scale) const;
  double Dot(const DenseVector& other) const;

 private:
  uint64_t _size = 0;
  std::vector<double> _values;
};

struct SparseEntry {
  uint32_t _column;
  double _value;
};

struct SparseRow {
  uint32_t _index = 0;
  std::vector<SparseEntry> _entries;  // ascending column, each column once

  // Position of the column's entry, inserting (column, 0.0) at its sorted place when absent.
  size_t FindOrInsertColumn(uint32_t column);
};

class SparseMatrix {
 public:
  SparseMatrix(uint32_t rowCount, uint32_t columnCount);

  uint32_t RowCount() const { return _rowCount; }
  uint32_t ColumnCount() const { return _columnCount; }
  // Sets (not adds) the entry.
  void Set(uint32_t row, uint32_t column, double value);
  double Get(uint32_t row, uint32_t column) const;
  const SparseRow& Row(uint32_t row) const { return _rows[row]; }

  // AᵀA, a square matrix of the column count.
  SparseMatrix ComputeNormalMatrix() const;
  // Aᵀb (length: column count).
  DenseVector MultiplyTransposed(const DenseVector& b) const;
  // Ax (length: row count).
  DenseVector Multiply(const DenseVector& x) const;
  // Solves Mx = b for a symmetric positive definite M, starting from x. Stops when the squared
  // residual norm falls below the tolerance, or after 100000 iterations with the last iterate.
  // Returns the number of iterations run.
  uint32_t SolveConjugateGradient(DenseVector& x, const DenseVector& b, double tolerance) const;

 private:
  uint32_t _rowCount;
  uint32_t _columnCount;
  std::vector<SparseRow> _rows;
};

}  // namespace Meshvane

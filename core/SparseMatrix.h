// Row-wise sparse matrix of doubles with the normal-equation product and two conjugate-gradient
// solves: the member one for the mesh's small least-squares problems (absolute tolerance), and the
// free SolveConjugateGradient of the chart flattenings (relative tolerance, exact residual every
// ten iterations, an iteration limit the caller can detect).
//
// Rows keep their entries in ascending column order, so a product sums a row in column order
// whatever order the entries were set in.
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
  // Gives the vector `size` values, all equal to `value`. False when memory runs out (the vector
  // is then unchanged).
  bool Assign(uint64_t size, double value = 0.0);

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
  // Overwrites the column's entry (inserting it when absent) and returns its position; -1 when
  // memory runs out.
  int64_t Set(uint32_t column, double value);
  // Adds to the column's entry (inserting it when absent). False when memory runs out.
  bool Add(uint32_t column, double value);
};

class SparseMatrix {
 public:
  SparseMatrix() : SparseMatrix(0, 0) {}
  SparseMatrix(uint32_t rowCount, uint32_t columnCount);

  uint32_t RowCount() const { return _rowCount; }
  uint32_t ColumnCount() const { return _columnCount; }
  // Sets (not adds) the entry.
  void Set(uint32_t row, uint32_t column, double value);
  double Get(uint32_t row, uint32_t column) const;
  const SparseRow& Row(uint32_t row) const { return _rows[row]; }
  SparseRow& Row(uint32_t row) { return _rows[row]; }

  // Changes the row count (new rows empty, surplus rows dropped, the rows that stay keep their
  // entries) and the column count. False when memory runs out (the matrix is then unchanged).
  bool Resize(uint32_t rowCount, uint32_t columnCount);
  // Replaces this matrix by AᵀA. False when memory runs out.
  bool BuildNormalMatrix(const SparseMatrix& a);

  // AᵀA, a square matrix of the column count.
  SparseMatrix ComputeNormalMatrix() const;
  // Aᵀb (length: column count).
  DenseVector MultiplyTransposed(const DenseVector& b) const;
  // Ax (length: row count).
  DenseVector Multiply(const DenseVector& x) const;
  // Solves Mx = b for a symmetric positive definite M, starting from x. Stops when the squared
  // residual norm falls below the tolerance (at once, x unchanged, when the start meets it), or
  // after iterationLimit iterations with the last iterate. Returns the number of iterations run.
  uint32_t SolveConjugateGradient(DenseVector& x, const DenseVector& b, double tolerance,
                                  uint32_t iterationLimit = 100000) const;

 private:
  uint32_t _rowCount;
  uint32_t _columnCount;
  std::vector<SparseRow> _rows;
};

// Dense operations with an output argument, which may be one of the inputs. Each returns false
// when memory runs out instead of throwing.
// y = A x (one value per row of A).
bool Multiply(const SparseMatrix& a, const DenseVector& x, DenseVector& y);
// y = Aᵀ x (one value per column of A).
bool MultiplyTransposed(const SparseMatrix& a, const DenseVector& x, DenseVector& y);
// out = a - b, out = a + b, out = s x, out = x, each of the length of the first vector.
bool SubtractVectors(const DenseVector& a, const DenseVector& b, DenseVector& out);
bool AddVectors(const DenseVector& a, const DenseVector& b, DenseVector& out);
bool ScaleVector(const DenseVector& x, double s, DenseVector& out);
bool CopyVector(const DenseVector& x, DenseVector& out);
// Sum of a[i] b[i] over a's length, in index order.
double DotProduct(const DenseVector& a, const DenseVector& b);

// The iteration count at which SolveConjugateGradient gives up.
constexpr uint64_t kConjugateGradientIterationLimit = 10000;

// Solves A x = b for a symmetric positive (semi-)definite A (the normal equations of a flattening)
// by conjugate gradients. x is the starting point when it has A's column count of values, else it
// is resized to that many zeros. Stops when the squared residual norm δ is at most δ₀ tolerance²
// (δ₀ the squared norm of the starting residual), or after kConjugateGradientIterationLimit
// iterations; the residual is recomputed exactly as b - A x at iterations 0, 10, 20, ... so that
// the cheap update does not drift. A NaN residual never meets the stop rule and runs into the
// limit. `iterations` receives the count: 0 when the start already solves the system, the limit
// when it was hit. False only when memory runs out; A must be square and b of its size.
bool SolveConjugateGradient(const SparseMatrix& a, const DenseVector& b, double tolerance, DenseVector& x,
                            uint64_t& iterations);

}  // namespace Meshvane

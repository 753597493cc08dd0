#include "core/SparseMatrix.h"

#include <algorithm>

namespace Meshvane {

namespace {

constexpr uint32_t kMaximumConjugateGradientIterations = 100000;

}  // namespace

DenseVector& DenseVector::operator+=(const DenseVector& other) {
  for (uint64_t i = 0; i < _size; ++i) _values[i] += other._values[i];
  return *this;
}

DenseVector& DenseVector::operator-=(const DenseVector& other) {
  for (uint64_t i = 0; i < _size; ++i) _values[i] -= other._values[i];
  return *this;
}

DenseVector& DenseVector::operator*=(double scale) {
  for (double& v : _values) v *= scale;
  return *this;
}

DenseVector DenseVector::operator+(const DenseVector& other) const {
  DenseVector result(*this);
  return result += other;
}

DenseVector DenseVector::operator-(const DenseVector& other) const {
  DenseVector result(*this);
  return result -= other;
}

DenseVector DenseVector::operator*(double scale) const {
  DenseVector result(*this);
  return result *= scale;
}

double DenseVector::Dot(const DenseVector& other) const {
  double sum = 0.0;
  for (uint64_t i = 0; i < _size; ++i) sum += _values[i] * other._values[i];
  return sum;
}

size_t SparseRow::FindOrInsertColumn(uint32_t column) {
  const auto it = std::lower_bound(_entries.begin(), _entries.end(), column,
                                   [](const SparseEntry& e, uint32_t c) { return e._column < c; });
  const size_t position = static_cast<size_t>(it - _entries.begin());
  if (it == _entries.end() || it->_column != column) _entries.insert(it, SparseEntry{column, 0.0});
  return position;
}

SparseMatrix::SparseMatrix(uint32_t rowCount, uint32_t columnCount)
    : _rowCount(rowCount), _columnCount(columnCount), _rows(rowCount) {
  for (uint32_t r = 0; r < rowCount; ++r) _rows[r]._index = r;
}

void SparseMatrix::Set(uint32_t row, uint32_t column, double value) {
  SparseRow& r = _rows[row];
  r._entries[r.FindOrInsertColumn(column)]._value = value;
}

double SparseMatrix::Get(uint32_t row, uint32_t column) const {
  const std::vector<SparseEntry>& entries = _rows[row]._entries;
  const auto it = std::lower_bound(entries.begin(), entries.end(), column,
                                   [](const SparseEntry& e, uint32_t c) { return e._column < c; });
  return it != entries.end() && it->_column == column ? it->_value : 0.0;
}

SparseMatrix SparseMatrix::ComputeNormalMatrix() const {
  SparseMatrix normal(_columnCount, _columnCount);
  for (const SparseRow& row : _rows) {
    for (const SparseEntry& e : row._entries) {
      SparseRow& target = normal._rows[e._column];
      for (const SparseEntry& f : row._entries) {
        target._entries[target.FindOrInsertColumn(f._column)]._value += e._value * f._value;
      }
    }
  }
  return normal;
}

DenseVector SparseMatrix::MultiplyTransposed(const DenseVector& b) const {
  DenseVector result(_columnCount);
  for (uint32_t r = 0; r < _rowCount; ++r) {
    for (const SparseEntry& e : _rows[r]._entries) result[e._column] += b[r] * e._value;
  }
  return result;
}

DenseVector SparseMatrix::Multiply(const DenseVector& x) const {
  DenseVector result(_rowCount);
  for (uint32_t r = 0; r < _rowCount; ++r) {
    double sum = 0.0;
    for (const SparseEntry& e : _rows[r]._entries) sum += x[e._column] * e._value;
    result[r] = sum;
  }
  return result;
}

uint32_t SparseMatrix::SolveConjugateGradient(DenseVector& x, const DenseVector& b, double tolerance) const {
  DenseVector r = b - Multiply(x);
  DenseVector p = r;
  double rho = r.Dot(r);
  if (rho < tolerance) return 0;
  uint32_t iteration = 0;
  while (iteration < kMaximumConjugateGradientIterations) {
    ++iteration;
    const DenseVector q = Multiply(p);
    const double alpha = rho / p.Dot(q);
    x += p * alpha;
    r -= q * alpha;
    const double rhoNext = r.Dot(r);
    if (rhoNext < tolerance) break;
    p *= rhoNext / rho;
    p += r;
    rho = rhoNext;
  }
  return iteration;
}

}  // namespace Meshvane

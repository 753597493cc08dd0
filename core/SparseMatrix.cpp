/*
 * Stores a matrix as rows of sorted (column, value) entries, multiplies it with dense vectors,
 * forms normal equations and solves them by conjugate gradients. FindOrInsertColumn keeps the
 * column order for the setters and BuildNormalMatrix, and Get's binary search relies on it. A
 * least-squares problem goes through BuildNormalMatrix for AᵀA and MultiplyTransposed for Aᵀb,
 * which are the inputs of either solve. The operators and products returning a vector let
 * allocation failures throw, while the free functions that allocate turn them into false through
 * WithoutThrowing.
 */
#include "core/SparseMatrix.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "core/MessageLog.h"

namespace Meshvane {

namespace {

// Runs an operation that allocates through standard containers and reports running out of memory
// as false.
template <class Operation>
bool WithoutThrowing(Operation&& operation) {
  // Nothing is rolled back on failure, so an operation that promises unchanged data must do its
  // allocating before it modifies anything. Other exception types pass through.
  try {
    operation();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

// Row r of A x.
double RowProduct(const SparseRow& row, const DenseVector& x) {
  double sum = 0.0;
  for (const SparseEntry& e : row._entries) sum += x[e._column] * e._value;
  return sum;
}

// y = A x into a vector of A's row count; y must not be x.
void MultiplyInto(const SparseMatrix& a, const DenseVector& x, DenseVector& y) {
  for (uint32_t r = 0; r < a.RowCount(); ++r) y[r] = RowProduct(a.Row(r), x);
}

}  // namespace

bool DenseVector::Assign(uint64_t size, double value) {
  return WithoutThrowing([&] {
    if (_values.size() == size) {
      std::fill(_values.begin(), _values.end(), value);
    } else {
      // The new storage is complete before the swap, so a failed allocation leaves both the values
      // and _size as they were.
      std::vector<double>(size, value).swap(_values);
    }
    _size = size;
  });
}

DenseVector& DenseVector::operator+=(const DenseVector& other) {
  // The length comes from this vector; other must hold at least as many values.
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
  // Taken as an index before the insert, which invalidates the iterator. With columns 2 and 5
  // present, asking for 4 gives position 1 and leaves 2, 4, 5.
  const size_t position = static_cast<size_t>(it - _entries.begin());
  if (it == _entries.end() || it->_column != column) _entries.insert(it, SparseEntry{column, 0.0});
  return position;
}

int64_t SparseRow::Set(uint32_t column, double value) {
  // Stays -1 if the insertion throws, because it is assigned last.
  int64_t position = -1;
  WithoutThrowing([&] {
    const size_t at = FindOrInsertColumn(column);
    _entries[at]._value = value;
    position = static_cast<int64_t>(at);
  });
  return position;
}

bool SparseRow::Add(uint32_t column, double value) {
  return WithoutThrowing([&] { _entries[FindOrInsertColumn(column)]._value += value; });
}

SparseMatrix::SparseMatrix(uint32_t rowCount, uint32_t columnCount)
    : _rowCount(rowCount), _columnCount(columnCount), _rows(rowCount) {
  for (uint32_t r = 0; r < rowCount; ++r) _rows[r]._index = r;
}

void SparseMatrix::Set(uint32_t row, uint32_t column, double value) {
  SparseRow& r = _rows[row];
  // Unlike SparseRow::Set, this lets an allocation failure escape. The row must exist, and the
  // column must be below the column count because products use it to index vectors.
  r._entries[r.FindOrInsertColumn(column)]._value = value;
}

double SparseMatrix::Get(uint32_t row, uint32_t column) const {
  const std::vector<SparseEntry>& entries = _rows[row]._entries;
  const auto it = std::lower_bound(entries.begin(), entries.end(), column,
                                   [](const SparseEntry& e, uint32_t c) { return e._column < c; });
  // lower_bound may stop at a larger column, so the match is checked; an absent entry reads as 0.0
  // and is not inserted.
  return it != entries.end() && it->_column == column ? it->_value : 0.0;
}

bool SparseMatrix::Resize(uint32_t rowCount, uint32_t columnCount) {
  if (!WithoutThrowing([&] { _rows.resize(rowCount); })) return false;
  // _rowCount still holds the old count here, so just the added rows get an index; when shrinking,
  // the loop does not run.
  for (uint32_t r = _rowCount; r < rowCount; ++r) _rows[r]._index = r;
  _rowCount = rowCount;
  _columnCount = columnCount;
  return true;
}

bool SparseMatrix::BuildNormalMatrix(const SparseMatrix& a) {
  return WithoutThrowing([&] {
    // Built aside and swapped in at the end, so a may be this matrix and a failure leaves the old
    // contents.
    std::vector<SparseRow> rows(a._columnCount);
    for (uint32_t r = 0; r < a._columnCount; ++r) rows[r]._index = r;
    for (const SparseRow& row : a._rows) {
      for (const SparseEntry& e : row._entries) {
        SparseRow& target = rows[e._column];
        // Each row of A adds the products of all its entry pairs. A row with 2 in column 0 and 5
        // in column 3 adds 4 at (0, 0), 10 at (0, 3) and (3, 0), and 25 at (3, 3).
        for (const SparseEntry& f : row._entries) {
          target._entries[target.FindOrInsertColumn(f._column)]._value += e._value * f._value;
        }
      }
    }
    _rows.swap(rows);
    _rowCount = _columnCount = a._columnCount;
  });
}

SparseMatrix SparseMatrix::ComputeNormalMatrix() const {
  SparseMatrix normal;
  if (!normal.BuildNormalMatrix(*this)) throw std::bad_alloc();
  return normal;
}

DenseVector SparseMatrix::MultiplyTransposed(const DenseVector& b) const {
  DenseVector result(_columnCount);
  // Rows are stored, not columns, so each row scatters its share into the result instead of
  // summing one output at a time. b needs one value per row.
  for (uint32_t r = 0; r < _rowCount; ++r) {
    for (const SparseEntry& e : _rows[r]._entries) result[e._column] += b[r] * e._value;
  }
  return result;
}

DenseVector SparseMatrix::Multiply(const DenseVector& x) const {
  DenseVector result(_rowCount);
  MultiplyInto(*this, x, result);
  return result;
}

uint32_t SparseMatrix::SolveConjugateGradient(DenseVector& x, const DenseVector& b, double tolerance,
                                              uint32_t iterationLimit) const {
  DenseVector r = b - Multiply(x);
  DenseVector p = r;
  double rho = r.Dot(r);
  // rho is a squared norm: a tolerance of 1e-6 asks for a residual norm below 1e-3.
  if (rho < tolerance) return 0;
  uint32_t iteration = 0;
  while (iteration < iterationLimit) {
    ++iteration;
    const DenseVector q = Multiply(p);
    const double alpha = rho / p.Dot(q);
    x += p * alpha;
    // The residual is updated from q rather than recomputed from b, which saves a second matrix
    // product per iteration.
    r -= q * alpha;
    const double rhoNext = r.Dot(r);
    if (rhoNext < tolerance) break;
    // Scaling and then adding forms p = r + (rhoNext / rho) p in place; rho must still be the
    // previous value here.
    p *= rhoNext / rho;
    p += r;
    rho = rhoNext;
  }
  return iteration;
}

bool Multiply(const SparseMatrix& a, const DenseVector& x, DenseVector& y) {
  // The product is a separate vector until the assignment, so y may be x, and y keeps its values
  // on failure.
  return WithoutThrowing([&] { y = a.Multiply(x); });
}

bool MultiplyTransposed(const SparseMatrix& a, const DenseVector& x, DenseVector& y) {
  return WithoutThrowing([&] { y = a.MultiplyTransposed(x); });
}

namespace {

// out[i] = combine(i) over the length of `first`; out may be an input of the same length.
template <class Combine>
bool CombineInto(const DenseVector& first, DenseVector& out, Combine&& combine) {
  const uint64_t n = first.Size();
  // Assign fills with zeros, so it must be skipped when the sizes match: out may be an input whose
  // values are still to be read.
  if (out.Size() != n && !out.Assign(n)) return false;
  for (uint64_t i = 0; i < n; ++i) out[i] = combine(i);
  return true;
}

}  // namespace

bool SubtractVectors(const DenseVector& a, const DenseVector& b, DenseVector& out) {
  return CombineInto(a, out, [&](uint64_t i) { return a[i] - b[i]; });
}

bool AddVectors(const DenseVector& a, const DenseVector& b, DenseVector& out) {
  return CombineInto(a, out, [&](uint64_t i) { return a[i] + b[i]; });
}

bool ScaleVector(const DenseVector& x, double s, DenseVector& out) {
  return CombineInto(x, out, [&](uint64_t i) { return s * x[i]; });
}

bool CopyVector(const DenseVector& x, DenseVector& out) {
  // Copying a vector onto itself succeeds without touching it.
  return &x == &out || CombineInto(x, out, [&](uint64_t i) { return x[i]; });
}

double DotProduct(const DenseVector& a, const DenseVector& b) { return a.Dot(b); }

namespace {

// The matrix in compressed rows (entries of all rows in one pair of arrays), which the solve walks
// thousands of times: far fewer cache misses than a vector per row, the same sums in the same order.
struct CompressedRows {
  // Row r occupies positions rowStart[r] up to, not including, rowStart[r + 1]. Rows of 2, 0 and 3
  // entries give 0, 2, 2, 5.
  std::vector<uint64_t> rowStart;
  std::vector<uint32_t> columns;
  std::vector<double> values;

  explicit CompressedRows(const SparseMatrix& a) {
    rowStart.reserve(uint64_t(a.RowCount()) + 1);
    uint64_t entries = 0;
    // Counting first lets both arrays be reserved at full size, so filling them never reallocates.
    for (uint32_t r = 0; r < a.RowCount(); ++r) entries += a.Row(r)._entries.size();
    columns.reserve(entries);
    values.reserve(entries);
    rowStart.push_back(0);
    for (uint32_t r = 0; r < a.RowCount(); ++r) {
      for (const SparseEntry& e : a.Row(r)._entries) {
        columns.push_back(e._column);
        values.push_back(e._value);
      }
      rowStart.push_back(columns.size());
    }
  }

  double RowProduct(uint64_t row, const double* x) const {
    double sum = 0.0;
    for (uint64_t k = rowStart[row]; k < rowStart[row + 1]; ++k) sum += x[columns[k]] * values[k];
    return sum;
  }
};

}  // namespace

bool SolveConjugateGradient(const SparseMatrix& a, const DenseVector& b, double tolerance, DenseVector& x,
                            uint64_t& iterations) {
  // All allocations come before the first iteration, so a false return leaves this at 0.
  iterations = 0;
  const uint64_t n = a.ColumnCount();
  MESHVANE_CHECK(a.RowCount() == n && b.Size() == n);
  // Each loop below does, element by element and in index order, what a sequence of the vector
  // operations above would do (q = A d with d.q, x + a d with r - a q and r.r, r + b d), so the
  // result is exactly theirs while the vectors are walked three times per iteration, not seven.
  return WithoutThrowing([&] {
    // Assign reports failure as false; throwing hands it to the surrounding WithoutThrowing. An x
    // of the right size keeps its values as the starting point.
    if (x.Size() != n && !x.Assign(n)) throw std::bad_alloc();
    const CompressedRows matrix(a);
    DenseVector r(n), d(n), q(n);
    double* xs = x.Data();
    double *rs = r.Data(), *ds = d.Data(), *qs = q.Data();
    // b must not be the same vector as x, since exactResidual reads it again after x has changed.
    const double* bs = b.Data();
    // r = b - A x; returns r.r.
    const auto exactResidual = [&] {
      double rr = 0.0;
      for (uint64_t i = 0; i < n; ++i) {
        rs[i] = bs[i] - matrix.RowProduct(i, xs);
        rr += rs[i] * rs[i];
      }
      return rr;
    };
    double delta = exactResidual();
    for (uint64_t i = 0; i < n; ++i) ds[i] = rs[i];
    // Squared because delta is a squared norm: a starting delta of 4 with tolerance 1e-3 stops at
    // 4e-6.
    const double stop = delta * (tolerance * tolerance);
    for (;;) {
      // Tested before dividing by dq, so a start with zero residual returns with no iterations.
      if (delta <= stop) return;
      double dq = 0.0;
      for (uint64_t i = 0; i < n; ++i) {
        qs[i] = matrix.RowProduct(i, ds);
        dq += ds[i] * qs[i];
      }
      const double alpha = delta / dq;
      double deltaNext = 0.0;
      // x and r can advance in one loop here, since r[i] needs just q[i].
      if (iterations % 10 != 0) {
        for (uint64_t i = 0; i < n; ++i) {
          xs[i] = xs[i] + alpha * ds[i];
          rs[i] = rs[i] - alpha * qs[i];
          deltaNext += rs[i] * rs[i];
        }
      } else {
        // All of x must be updated before the exact residual, because a matrix row can read any
        // element of x.
        for (uint64_t i = 0; i < n; ++i) xs[i] = xs[i] + alpha * ds[i];
        deltaNext = exactResidual();
      }
      const double beta = deltaNext / delta;
      // Uses the new residual with the old direction, so it must follow both branches above.
      for (uint64_t i = 0; i < n; ++i) ds[i] = rs[i] + beta * ds[i];
      // Returns before the stop test, so a count equal to the limit does not tell whether the last
      // iterate met it.
      if (++iterations == kConjugateGradientIterationLimit) return;
      delta = deltaNext;
    }
  });
}

}  // namespace Meshvane

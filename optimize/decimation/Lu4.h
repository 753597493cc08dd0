// Dense 4 x 4 linear systems for the attribute-aware quadric: LU decomposition by Crout's method
// with implicit row scaling and partial pivoting, and the forward and back substitution of one
// right-hand side.
//
// Press, Teukolsky, Vetterling and Flannery, "Numerical Recipes", section 2.3 (ludcmp, lubksb).
//
// Inline and unrolled: the decimator solves one system per priced edge, so the call and the loop
// bookkeeping cost as much as the arithmetic. Every product and difference is taken in the same
// order as the rolled loops would take them, so the results are the same bits.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>

namespace Meshvane {

// Decomposes the row-major `matrix` (left unchanged) into `lu`, with `pivots[j]` the row exchanged
// with row j at step j. False, with the outputs unusable, when a row is all zero or a pivot's
// magnitude is at most `threshold` or is not finite.
inline bool LuDecompose4(const double matrix[16], double lu[16], int32_t pivots[4], double threshold) {
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) lu[k] = matrix[k];
  // Written on failure too, so no caller ever reads an unset exchange.
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) pivots[j] = j;
  double scale[4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    // A NaN entry never wins the comparison, so it does not count.
    double big = 0.0;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      const double magnitude = std::fabs(lu[4 * i + k]);
      big = magnitude > big ? magnitude : big;
    }
    if (big == 0.0) return false;
    scale[i] = 1.0 / big;
  }
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
#pragma GCC unroll 4
    for (int i = 0; i < j; ++i)
#pragma GCC unroll 4
      for (int k = 0; k < i; ++k) lu[4 * i + j] -= lu[4 * i + k] * lu[4 * k + j];
    // The pivot starts at the diagonal: a column of NaN candidates, which no comparison selects,
    // then fails on its pivot instead of exchanging with a row never chosen.
    int32_t pivot = j;
    double largest = 0.0;
#pragma GCC unroll 4
    for (int i = j; i < 4; ++i) {
#pragma GCC unroll 4
      for (int k = 0; k < j; ++k) lu[4 * i + j] -= lu[4 * i + k] * lu[4 * k + j];
      // Equal scaled candidates: the later row wins.
      const double candidate = scale[i] * std::fabs(lu[4 * i + j]);
      const bool larger = candidate >= largest;
      largest = larger ? candidate : largest;
      pivot = larger ? i : pivot;
    }
    if (pivot != j) {
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k) std::swap(lu[4 * pivot + k], lu[4 * j + k]);
      scale[pivot] = scale[j];
    }
    pivots[j] = pivot;
    const double diagonal = lu[4 * j + j];
    if (threshold >= std::fabs(diagonal) || !std::isfinite(diagonal)) return false;
    if (j < 3) {
      const double inverse = 1.0 / diagonal;
#pragma GCC unroll 4
      for (int i = j + 1; i < 4; ++i) lu[4 * i + j] *= inverse;
    }
  }
  return true;
}

// Solves the decomposed system for `rhs` (left unchanged) into `x`. Only the output of a
// successful LuDecompose4 may be passed.
inline void LuBackSubstitute4(const double lu[16], const int32_t pivots[4], const double rhs[4], double x[4]) {
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) x[i] = rhs[i];
  // Leading zeros of the permuted right side contribute nothing: the forward sums start at the
  // first entry that is not 0 (a NaN counts as not 0).
  int first = -1;
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const int32_t p = pivots[i];
    double sum = x[p];
    x[p] = x[i];
    if (first >= 0) {
      for (int k = first; k < i; ++k) sum -= lu[4 * i + k] * x[k];
    } else if (sum != 0.0) {
      first = i;
    }
    x[i] = sum;
  }
#pragma GCC unroll 4
  for (int i = 3; i >= 0; --i) {
    double sum = x[i];
#pragma GCC unroll 4
    for (int k = i + 1; k < 4; ++k) sum -= lu[4 * i + k] * x[k];
    x[i] = sum / lu[4 * i + i];
  }
}

}  // namespace Meshvane

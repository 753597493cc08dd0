#include "optimize/decimation/Lu4.h"

#include <cmath>
#include <utility>

namespace Meshvane {

bool LuDecompose4(const double matrix[16], double lu[16], int32_t pivots[4], double threshold) {
  for (int k = 0; k < 16; ++k) lu[k] = matrix[k];
  double scale[4];
  for (int i = 0; i < 4; ++i) {
    // A NaN entry never wins the comparison, so it does not count.
    double big = 0.0;
    for (int k = 0; k < 4; ++k)
      if (std::fabs(lu[4 * i + k]) > big) big = std::fabs(lu[4 * i + k]);
    if (big == 0.0) return false;
    scale[i] = 1.0 / big;
  }
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < j; ++i)
      for (int k = 0; k < i; ++k) lu[4 * i + j] -= lu[4 * i + k] * lu[4 * k + j];
    // The pivot starts at the diagonal: a column of NaN candidates, which no comparison selects,
    // then fails on its pivot instead of exchanging with a row never chosen.
    int32_t pivot = j;
    double largest = 0.0;
    for (int i = j; i < 4; ++i) {
      for (int k = 0; k < j; ++k) lu[4 * i + j] -= lu[4 * i + k] * lu[4 * k + j];
      // Equal scaled candidates: the later row wins.
      const double candidate = scale[i] * std::fabs(lu[4 * i + j]);
      if (candidate >= largest) {
        largest = candidate;
        pivot = i;
      }
    }
    if (pivot != j) {
      for (int k = 0; k < 4; ++k) std::swap(lu[4 * pivot + k], lu[4 * j + k]);
      scale[pivot] = scale[j];
    }
    pivots[j] = pivot;
    const double diagonal = lu[4 * j + j];
    if (threshold >= std::fabs(diagonal) || !std::isfinite(diagonal)) return false;
    if (j < 3) {
      const double inverse = 1.0 / diagonal;
      for (int i = j + 1; i < 4; ++i) lu[4 * i + j] *= inverse;
    }
  }
  return true;
}

void LuBackSubstitute4(const double lu[16], const int32_t pivots[4], const double rhs[4], double x[4]) {
  for (int i = 0; i < 4; ++i) x[i] = rhs[i];
  // Leading zeros of the permuted right side contribute nothing: the forward sums start at the
  // first entry that is not 0 (a NaN counts as not 0).
  int first = -1;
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
  for (int i = 3; i >= 0; --i) {
    double sum = x[i];
    for (int k = i + 1; k < 4; ++k) sum -= lu[4 * i + k] * x[k];
    x[i] = sum / lu[4 * i + i];
  }
}

}  // namespace Meshvane

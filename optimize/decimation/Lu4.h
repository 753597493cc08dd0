// Dense 4 x 4 linear systems for the attribute-aware quadric: LU decomposition by Crout's method
// with implicit row scaling and partial pivoting, and the forward and back substitution of one
// right-hand side.
//
// Press, Teukolsky, Vetterling and Flannery, "Numerical Recipes", section 2.3 (ludcmp, lubksb).
#pragma once

#include <cstdint>

namespace Meshvane {

// Decomposes the row-major `matrix` (left unchanged) into `lu`, with `pivots[j]` the row exchanged
// with row j at step j. False, with the outputs unusable, when a row is all zero or a pivot's
// magnitude is at most `threshold` or is not finite.
bool LuDecompose4(const double matrix[16], double lu[16], int32_t pivots[4], double threshold);

// Solves the decomposed system for `rhs` (left unchanged) into `x`. Only the output of a
// successful LuDecompose4 may be passed.
void LuBackSubstitute4(const double lu[16], const int32_t pivots[4], const double rhs[4], double x[4]);

}  // namespace Meshvane

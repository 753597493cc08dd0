// Figures every decimator and every driver shares, defined once so that a deviation, a co-located
// pair, a degenerate face or back-to-back faces mean the same in every strategy.
#pragma once

#include <cmath>

namespace Meshvane {

// A collapse's deviation is the square root of its quadric error divided by 3.6: the error turned
// into a distance-like figure in build units, the unit of OptimizeSettings::MaximumDeviation (and,
// scaled back to the mesh, of OptimizeResult::MeshDeviation). The divisor is part of the deviation
// measure the host's settings are written in, not a tuned figure: another value rescales every
// deviation bound and every reported deviation, and each fixed penalty p priced as (3.6 p)^2.
constexpr double kDeviationDivisor = 3.6;

inline double DeviationOfCost(double cost) { return cost > 0.0 ? std::sqrt(cost) / kDeviationDivisor : 0.0; }

// A cost per unit of quadric area weight, the figure of the cost-per-weight limits; a cost without
// weight stands as it is.
inline double CostPerWeight(double cost, double weight) { return weight > 0.0 ? cost / weight : cost; }

// Every length and area below is in build units: the driver scales each mesh to a bounding
// radius of 200 (Execute), so each figure is the same share of any mesh, whatever its units.

// Vertices of one sub-mesh this close on every axis are co-located seam partners. A tolerance
// that spanned several vertex spacings would make each vertex the partner of hundreds of others,
// and every set-up pass that walks partners' faces quadratic in that count.
constexpr double kCoLocatedTolerance = 1e-5;

// A face of at most this area counts as degenerate: area 0, and it never fails the flip test.
constexpr double kDegenerateArea = 1e-5;

// Faces whose normals point this much against each other are back to back: two sides of one
// sheet, not a fold.
constexpr double kBackToBackDot = -0.99;
// The fewest faces of a closed surface, a tetrahedron's: a closed part with fewer is flat or gone.
constexpr uint32_t kClosedShapeFaceCount = 4;

// The smallest face area the area weighting of the face quadrics uses, unless a driver sets another.
constexpr double kDefaultMinimumFaceArea = 1e-5;

}  // namespace Meshvane

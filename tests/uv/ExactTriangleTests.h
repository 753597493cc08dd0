// Exact tests on pairs of 2D triangles for the UV tests, written independently of the library and
// of the layout checker: exact for coordinates whose products fit a double (small integers,
// dyadic fractions).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>

#include "Meshvane.h"

namespace uvtest {

using Point = Meshvane::MeshvaneVector2<double>;
using Triangle = std::array<Point, 3>;

inline double Cross(const Point& p, const Point& q, const Point& x) {
  return (q.x - p.x) * (x.y - p.y) - (q.y - p.y) * (x.x - p.x);
}

// Whether an edge line of `a` has every corner of `b` on its outer side: strictly (the closed
// triangles are apart) or with touching allowed (the interiors are apart).
inline bool SeparatedByEdgeOf(const Triangle& a, const Triangle& b, bool strictly) {
  const double sign = Cross(a[0], a[1], a[2]) > 0.0 ? 1.0 : -1.0;
  for (int k = 0; k < 3; ++k) {
    bool outside = true;
    for (const Point& x : b) {
      const double side = sign * Cross(a[k], a[(k + 1) % 3], x);
      if (strictly ? side >= 0.0 : side > 0.0) outside = false;
    }
    if (outside) return true;
  }
  return false;
}

// Separating axes of two convex polygons are among their edge normals (non-degenerate triangles).
inline bool InteriorsIntersect(const Triangle& a, const Triangle& b) {
  return !SeparatedByEdgeOf(a, b, false) && !SeparatedByEdgeOf(b, a, false);
}
inline bool ClosedTrianglesIntersect(const Triangle& a, const Triangle& b) {
  return !SeparatedByEdgeOf(a, b, true) && !SeparatedByEdgeOf(b, a, true);
}

inline double PointSegmentDistance(const Point& p, const Point& a, const Point& b) {
  const Point d = b - a;
  const double t = std::clamp(((p.x - a.x) * d.x + (p.y - a.y) * d.y) / (d.x * d.x + d.y * d.y), 0.0, 1.0);
  const Point e = a + d * t - p;
  return std::sqrt(e.x * e.x + e.y * e.y);
}

// 0 when the closed triangles meet, else the smallest corner-to-edge distance.
inline double TriangleDistance(const Triangle& a, const Triangle& b) {
  if (ClosedTrianglesIntersect(a, b)) return 0.0;
  double best = INFINITY;
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) {
      best = std::min(best, PointSegmentDistance(a[i], b[k], b[(k + 1) % 3]));
      best = std::min(best, PointSegmentDistance(b[i], a[k], a[(k + 1) % 3]));
    }
  }
  return best;
}

}  // namespace uvtest

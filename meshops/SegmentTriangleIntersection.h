// The segment-triangle test of every triangle search (Möller and Trumbore, "Fast, minimum storage
// ray-triangle intersection", 1997), inline so each tree's walk compiles it into its loop: the
// bounding-box tree and the ray tree answer with the same hits, parameters and weights because
// they run this one body.
#pragma once

#include "Meshvane.h"

namespace Meshvane {

// No hit at |det| <= 1e-6 |e1| |e2|: a segment within about 1e-6 radians of the triangle's plane,
// or a sliver whose angle at c0 is within about 1e-6 of 0 or 180 degrees. With a unit direction |det| is twice the
// triangle's area projected along it, so the bound is taken relative to the triangle's own edges:
// an absolute bound would refuse every triangle of a mesh stored in small units (a scan in metres,
// a part in kilometres) and keep slivers of a large one.
constexpr double kSegmentDeterminantEpsilon = 1e-6;

inline bool IsSegmentDeterminantTooSmall(double det, const MeshvaneVector3<double>& e1, const MeshvaneVector3<double>& e2) {
  return det * det <= kSegmentDeterminantEpsilon * kSegmentDeterminantEpsilon * e1.Dot(e1) * e2.Dot(e2);
}

// Both faces count. t is the distance along the unit direction; u and v weigh c1 and c2.
inline bool SegmentTriangleIntersection(const MeshvaneVector3<double>& start, const MeshvaneVector3<double>& direction,
                                        const MeshvaneVector3<double>& c0, const MeshvaneVector3<double>& c1,
                                        const MeshvaneVector3<double>& c2, double& t, double& u, double& v) {
  using Vec3d = MeshvaneVector3<double>;
  const Vec3d e1 = c1 - c0;
  const Vec3d e2 = c2 - c0;
  const Vec3d pv = direction.Cross(e2);
  const double det = e1.Dot(pv);
  if (IsSegmentDeterminantTooSmall(det, e1, e2)) return false;
  const Vec3d tv = start - c0;
  const double uu = tv.Dot(pv);
  if (det > 0.0) {
    if (uu < 0.0 || uu > det) return false;
    const Vec3d qv = tv.Cross(e1);
    const double vv = direction.Dot(qv);
    if (vv < 0.0 || uu + vv > det) return false;
    t = e2.Dot(qv) / det;
    u = uu / det;
    v = vv / det;
    return true;
  }
  if (uu > 0.0 || uu < det) return false;
  const Vec3d qv = tv.Cross(e1);
  const double vv = direction.Dot(qv);
  if (vv > 0.0 || uu + vv < det) return false;
  t = e2.Dot(qv) / det;
  u = uu / det;
  v = vv / det;
  return true;
}

}  // namespace Meshvane

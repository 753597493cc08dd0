// Triangle/box overlap by separating axes: Akenine-Möller, "Fast 3D triangle-box overlap testing"
// (2001). Thirteen candidate axes in the published order: the nine cross products of the triangle
// edges with the coordinate axes, the three box axes, then the triangle's normal.
#include <algorithm>
#include <cmath>

#include "meshops/MeshSpatialQuery.h"

namespace Meshvane {

namespace {

// One separating-axis test: the axis is an edge crossed with a coordinate axis; pa and pb are the
// projections of the two corners that bound the triangle on it, rad the box's projected radius.
template <class T>
inline bool Separated(T pa, T pb, T rad) {
  const T lo = pa < pb ? pa : pb;
  const T hi = pa < pb ? pb : pa;
  return lo > rad || hi < -rad;
}

}  // namespace

template <class T>
bool PlaneBoxOverlap(const MeshvaneVector3<T>& normal, const MeshvaneVector3<T>& corner,
                     const MeshvaneVector3<T>& halfExtents) {
  MeshvaneVector3<T> nearCorner, farCorner;
  for (size_t axis = 0; axis < 3; ++axis) {
    const T v = static_cast<float>(corner[axis]);
    if (normal[axis] > T(0)) {
      nearCorner[axis] = -halfExtents[axis] - v;
      farCorner[axis] = halfExtents[axis] - v;
    } else {
      nearCorner[axis] = halfExtents[axis] - v;
      farCorner[axis] = -halfExtents[axis] - v;
    }
  }
  if (normal.Dot(nearCorner) > T(0)) return false;
  return normal.Dot(farCorner) >= T(0);
}

template <class T>
bool TriangleBoxOverlap(const MeshvaneVector3<T>& boxCentre, const MeshvaneVector3<T>& halfExtents,
                        const MeshvaneVector3<T>& c0, const MeshvaneVector3<T>& c1, const MeshvaneVector3<T>& c2) {
  using Vec = MeshvaneVector3<T>;
  const Vec v0 = c0 - boxCentre;
  const Vec v1 = c1 - boxCentre;
  const Vec v2 = c2 - boxCentre;
  const Vec e0 = v1 - v0;
  const Vec e1 = v2 - v1;
  const Vec e2 = v0 - v2;
  const Vec& h = halfExtents;

  // Nine axes: each edge crossed with each coordinate axis. On such an axis two corners of the
  // edge project to the same value, so the other two corners bound the triangle.
  // Edge e0.
  {
    const T fx = std::fabs(e0.x), fy = std::fabs(e0.y), fz = std::fabs(e0.z);
    if (Separated(e0.z * v0.y - e0.y * v0.z, e0.z * v2.y - e0.y * v2.z, fz * h.y + fy * h.z)) return false;
    if (Separated(-e0.z * v0.x + e0.x * v0.z, -e0.z * v2.x + e0.x * v2.z, fz * h.x + fx * h.z)) return false;
    if (Separated(e0.y * v1.x - e0.x * v1.y, e0.y * v2.x - e0.x * v2.y, fy * h.x + fx * h.y)) return false;
  }
  // Edge e1.
  {
    const T fx = std::fabs(e1.x), fy = std::fabs(e1.y), fz = std::fabs(e1.z);
    if (Separated(e1.z * v0.y - e1.y * v0.z, e1.z * v2.y - e1.y * v2.z, fz * h.y + fy * h.z)) return false;
    if (Separated(-e1.z * v0.x + e1.x * v0.z, -e1.z * v2.x + e1.x * v2.z, fz * h.x + fx * h.z)) return false;
    if (Separated(e1.y * v0.x - e1.x * v0.y, e1.y * v1.x - e1.x * v1.y, fy * h.x + fx * h.y)) return false;
  }
  // Edge e2.
  {
    const T fx = std::fabs(e2.x), fy = std::fabs(e2.y), fz = std::fabs(e2.z);
    if (Separated(e2.z * v0.y - e2.y * v0.z, e2.z * v1.y - e2.y * v1.z, fz * h.y + fy * h.z)) return false;
    if (Separated(-e2.z * v0.x + e2.x * v0.z, -e2.z * v1.x + e2.x * v1.z, fz * h.x + fx * h.z)) return false;
    if (Separated(e2.y * v1.x - e2.x * v1.y, e2.y * v2.x - e2.x * v2.y, fy * h.x + fx * h.y)) return false;
  }
  // The box's own axes.
  for (size_t axis = 0; axis < 3; ++axis) {
    const T lo = std::min(v0[axis], std::min(v1[axis], v2[axis]));
    const T hi = std::max(v0[axis], std::max(v1[axis], v2[axis]));
    if (lo > h[axis] || hi < -h[axis]) return false;
  }
  // The triangle's plane.
  const Vec normal = e0.Cross(e1);
  return PlaneBoxOverlap(normal, v0, h);
}

template bool PlaneBoxOverlap<float>(const MeshvaneVector3<float>&, const MeshvaneVector3<float>&,
                                     const MeshvaneVector3<float>&);
template bool PlaneBoxOverlap<double>(const MeshvaneVector3<double>&, const MeshvaneVector3<double>&,
                                      const MeshvaneVector3<double>&);
template bool TriangleBoxOverlap<float>(const MeshvaneVector3<float>&, const MeshvaneVector3<float>&,
                                        const MeshvaneVector3<float>&, const MeshvaneVector3<float>&,
                                        const MeshvaneVector3<float>&);
template bool TriangleBoxOverlap<double>(const MeshvaneVector3<double>&, const MeshvaneVector3<double>&,
                                         const MeshvaneVector3<double>&, const MeshvaneVector3<double>&,
                                         const MeshvaneVector3<double>&);

}  // namespace Meshvane

/*
 * Tests UV triangles for contact and decides whether one corner of a face can move.
 * CanMoveWedgeTexCoord goes from cheap to costly: it compares area signs, drops faces by their
 * boxes, then hands the rest to the overlap test, which tries edge pairs first and containment
 * last. No state is kept between calls and no tolerance is applied, so contact along shared edges
 * is avoided only by shrinking a triangle beforehand.
 */
#include "uv/UVShellGeometry.h"

#include <cmath>

#include "mesh/FaceCorners.h"

namespace Meshvane {
namespace {

// Whether segments p-q and r-s meet, end points included. den is zero for parallel segments,
// which never count, so collinear overlaps are left to the corner-inside test.
bool SegmentsIntersect(const UVPoint& p, const UVPoint& q, const UVPoint& r, const UVPoint& s) {
  // By Cramer's rule the lines meet at alpha / den along p-q and at beta / den along r-s. The
  // segments meet when both fractions lie in [0, 1], which is checked per sign of den without
  // dividing.
  const double den = (r.x - s.x) * (q.y - p.y) - (r.y - s.y) * (q.x - p.x);
  const double alpha = (p.x - r.x) * (r.y - s.y) - (p.y - r.y) * (r.x - s.x);
  const double beta = (p.y - r.y) * (q.x - p.x) - (p.x - r.x) * (q.y - p.y);
  if (den > 0.0) return alpha >= 0.0 && alpha <= den && beta >= 0.0 && beta <= den;
  if (den < 0.0) return alpha <= 0.0 && alpha >= den && beta <= 0.0 && beta >= den;
  return false;
}

// Twice the signed area of p-q-x: positive when x lies left of the direction from p to q. For p
// (0, 0), q (2, 0) and x (0, 1) it is 2.
double EdgeFunction(const UVPoint& p, const UVPoint& q, const UVPoint& x) {
  return (q.x - p.x) * (x.y - p.y) - (q.y - p.y) * (x.x - p.x);
}

// The three edge functions at x share one non-zero sign.
bool IsStrictlyInside(const UVPoint& x, const UVPoint& d, const UVPoint& e, const UVPoint& f) {
  const int32_t s0 = AreaSign(EdgeFunction(d, e, x));
  const int32_t s1 = AreaSign(EdgeFunction(e, f, x));
  const int32_t s2 = AreaSign(EdgeFunction(f, d, x));
  return s0 != 0 && s0 == s1 && s1 == s2;
}

}  // namespace

MeshvaneBoundingBox<double> GetUVTriangleBox(const UVPoint& p0, const UVPoint& p1, const UVPoint& p2) {
  MeshvaneBoundingBox<double> box;
  box.Expand(MeshvaneVector3<double>(p0.x, p0.y, 0.0));
  box.Expand(MeshvaneVector3<double>(p1.x, p1.y, 0.0));
  box.Expand(MeshvaneVector3<double>(p2.x, p2.y, 0.0));
  return box;
}

bool DoUVBoxesOverlap(const MeshvaneBoundingBox<double>& a, const MeshvaneBoundingBox<double>& b) {
  return !(a.max.x < b.min.x || b.max.x < a.min.x || a.max.y < b.min.y || b.max.y < a.min.y);
}

void ShrinkUVTriangle(UVPoint& p0, UVPoint& p1, UVPoint& p2, double factor) {
  const UVPoint c((p0.x + p1.x + p2.x) / 3.0, (p0.y + p1.y + p2.y) / 3.0);
  for (UVPoint* p : {&p0, &p1, &p2}) *p = UVPoint((p->x - c.x) * factor + c.x, (p->y - c.y) * factor + c.y);
}

bool DoUVTrianglesOverlap(const UVPoint& a, const UVPoint& b, const UVPoint& c, const UVPoint& d, const UVPoint& e,
                          const UVPoint& f) {
  const UVPoint* first[3][2] = {{&a, &b}, {&b, &c}, {&c, &a}};
  const UVPoint* second[3][2] = {{&d, &e}, {&e, &f}, {&f, &d}};
  for (const auto& p : first) {
    for (const auto& r : second) {
      if (SegmentsIntersect(*p[0], *p[1], *r[0], *r[1])) return true;
    }
  }
  // Once no edges meet, the triangles are either apart or one holds the other whole, so one corner
  // of each decides.
  return IsStrictlyInside(a, d, e, f) || IsStrictlyInside(d, a, b, c);
}

double NormalizeUV(UVPoint& v) {
  const double length = std::sqrt(v.x * v.x + v.y * v.y);
  if (length == 0.0) {
    v = UVPoint(0.0, 0.0);
    return 0.0;
  }
  v = UVPoint(v.x / length, v.y / length);
  return length;
}

bool CanMoveWedgeTexCoord(uint32_t wedge, const UVPoint& target, const std::vector<UVPoint>& texCoords,
                          const std::vector<ShellFaceBox>& shellFaces) {
  const uint32_t face = wedge / 3;
  UVPoint p0 = target, p1 = texCoords[NextFaceCorner(wedge)], p2 = texCoords[PreviousFaceCorner(wedge)];
  const int32_t newSign = AreaSign(SignedUVArea(p0, p1, p2));
  const int32_t oldSign = AreaSign(SignedUVArea(texCoords[3 * face], texCoords[3 * face + 1], texCoords[3 * face + 2]));
  // A face whose area is already zero or NaN has no orientation to keep, so every move of its
  // corners is refused.
  if (newSign == 0 || oldSign == 0 || newSign != oldSign) return false;
  const MeshvaneBoundingBox<double> box = GetUVTriangleBox(p0, p1, p2);
  ShrinkUVTriangle(p0, p1, p2, kUVOverlapShrinkFactor);
  for (const ShellFaceBox& other : shellFaces) {
    // The stored box only filters, while the overlap test reads the current coordinates, so the
    // box has to cover the face's present corners.
    if (other.face == face || !DoUVBoxesOverlap(box, other.box)) continue;
    const uint32_t w = 3 * other.face;
    if (DoUVTrianglesOverlap(p0, p1, p2, texCoords[w], texCoords[w + 1], texCoords[w + 2])) return false;
  }
  return true;
}

}  // namespace Meshvane

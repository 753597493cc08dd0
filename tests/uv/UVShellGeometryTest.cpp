/*
 * Checks the geometry helpers that keep UV shells free of overlaps: signed areas, boxes, triangle
 * overlap, shrinking, and whether one corner may move. Small hand-computed figures pin the basic
 * results first. The overlap test is then held against exact reference predicates, on named
 * contact cases and on random pairs. Its central rule is that closed triangles count, so mere
 * contact is an overlap, and neighbours with a common edge pass as separate only after one is
 * shrunk. The corner-move cases build on this with a four-face layout and lists of face boxes.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ExactTriangleTests.h"
#include "core/Random.h"
#include "uv/UVShellGeometry.h"

using namespace Meshvane;

namespace {

using uvtest::ClosedTrianglesIntersect;
using uvtest::Cross;
using uvtest::InteriorsIntersect;
using uvtest::Triangle;

bool Overlap(const Triangle& a, const Triangle& b) { return DoUVTrianglesOverlap(a[0], a[1], a[2], b[0], b[1], b[2]); }

// Draws again until the corners are not collinear. The grid needs at least 2 steps: with 1, every
// corner is the origin and the loop never ends.
Triangle RandomTriangle(RandomSequence& random, int grid, double scale) {
  for (;;) {
    Triangle t;
    for (UVPoint& p : t) p = UVPoint((random.Next() % grid) * scale, (random.Next() % grid) * scale);
    if (Cross(t[0], t[1], t[2]) != 0.0) return t;
  }
}

// Face f owns the three consecutive entries from 3 * f. The box is a snapshot and does not follow
// later changes to uv.
std::vector<ShellFaceBox> FaceList(const std::vector<UVPoint>& uv, const std::vector<uint32_t>& faces) {
  std::vector<ShellFaceBox> list;
  for (const uint32_t f : faces) list.push_back({f, GetUVTriangleBox(uv[3 * f], uv[3 * f + 1], uv[3 * f + 2])});
  return list;
}

}  // namespace

TEST(UVShellGeometry, AreasSignsBoxesAndNormalisation) {
  const UVPoint a(0, 0), b(2, 0), c(0, 1);
  // The area itself, not the doubled cross product: 2 * 1 / 2 = 1, negative once two corners swap.
  EXPECT_EQ(SignedUVArea(a, b, c), 1.0);
  EXPECT_EQ(SignedUVArea(a, c, b), -1.0);
  EXPECT_EQ(AreaSign(SignedUVArea(a, b, c)), 1);
  EXPECT_EQ(AreaSign(SignedUVArea(a, c, b)), -1);
  EXPECT_EQ(AreaSign(SignedUVArea(a, b, UVPoint(4, 0))), 0);
  // NaN has to give 0 like a degenerate triangle, so it never passes for an orientation.
  EXPECT_EQ(AreaSign(std::numeric_limits<double>::quiet_NaN()), 0);

  const MeshvaneBoundingBox<double> box = GetUVTriangleBox(UVPoint(0.5, -1), UVPoint(-2, 3), UVPoint(1, 0));
  EXPECT_EQ(box.min.x, -2.0);
  EXPECT_EQ(box.min.y, -1.0);
  EXPECT_EQ(box.max.x, 1.0);
  EXPECT_EQ(box.max.y, 3.0);
  EXPECT_EQ(box.min.z, 0.0);
  EXPECT_EQ(box.max.z, 0.0);
  // Boxes that only touch overlap; an empty box overlaps nothing.
  EXPECT_TRUE(DoUVBoxesOverlap(box, GetUVTriangleBox(UVPoint(1, 3), UVPoint(2, 3), UVPoint(2, 4))));
  // The boxes still touch at y = 3, but x starts at 1.5, past 1: a gap on one axis is enough.
  EXPECT_FALSE(DoUVBoxesOverlap(box, GetUVTriangleBox(UVPoint(1.5, 3), UVPoint(2, 3), UVPoint(2, 4))));
  EXPECT_FALSE(DoUVBoxesOverlap(box, MeshvaneBoundingBox<double>()));

  // The centroid (1, 1) stays fixed: 0 moves to 1 - 1 * 0.5 = 0.5 and 3 to 1 + 2 * 0.5 = 2.
  UVPoint p0(0, 0), p1(3, 0), p2(0, 3);
  ShrinkUVTriangle(p0, p1, p2, 0.5);
  EXPECT_EQ(p0.x, 0.5);
  EXPECT_EQ(p1.x, 2.0);
  EXPECT_EQ(p2.y, 2.0);

  UVPoint v(3, 4);
  EXPECT_EQ(NormalizeUV(v), 5.0);
  EXPECT_EQ(v.x, 0.6);
  EXPECT_EQ(v.y, 0.8);
  // A zero vector has no direction; it must stay zero rather than become NaN through 0 / 0.
  UVPoint zero(0, 0);
  EXPECT_EQ(NormalizeUV(zero), 0.0);
  EXPECT_EQ(zero.x, 0.0);
  EXPECT_EQ(zero.y, 0.0);
}

TEST(UVShellGeometry, TouchingTrianglesCountAsOverlapping) {
  struct Case {
    std::string name;
    Triangle a, b;
    bool interiorsMeet;
  };
  const Triangle base = {UVPoint(0, 0), UVPoint(2, 0), UVPoint(0, 2)};
  const Case cases[] = {
      {"shared edge", base, {UVPoint(2, 0), UVPoint(2, 2), UVPoint(0, 2)}, false},
      {"shared corner", base, {UVPoint(2, 0), UVPoint(4, 0), UVPoint(3, -1)}, false},
      {"corner on an edge", base, {UVPoint(1, 1), UVPoint(3, 1), UVPoint(3, 3)}, false},
      {"collinear edges overlapping", base, {UVPoint(1, 0), UVPoint(3, 0), UVPoint(2, -1)}, false},
      {"identical", base, base, true},
  };
  for (const Case& c : cases) {
    // Confirms the reference predicates on each case too, since the random comparison below relies
    // on them.
    EXPECT_EQ(InteriorsIntersect(c.a, c.b), c.interiorsMeet) << c.name;
    EXPECT_TRUE(ClosedTrianglesIntersect(c.a, c.b)) << c.name;
    EXPECT_TRUE(Overlap(c.a, c.b)) << c.name;
    EXPECT_TRUE(Overlap(c.b, c.a)) << c.name;
  }
}

TEST(UVShellGeometry, OverlapWithoutCrossingEdgesAndAfterShrinking) {
  const Triangle outer = {UVPoint(0, 0), UVPoint(10, 0), UVPoint(0, 10)};
  const Triangle inner = {UVPoint(1, 1), UVPoint(3, 1), UVPoint(1, 3)};
  EXPECT_TRUE(Overlap(outer, inner));
  EXPECT_TRUE(Overlap(inner, outer));
  // The boxes overlap here, but 6 + 6 = 12 lies beyond the long edge x + y = 10, so a box test
  // alone would give the wrong answer.
  EXPECT_FALSE(Overlap(outer, {UVPoint(6, 6), UVPoint(9, 6), UVPoint(6, 9)}));

  // Two halves of a square share the diagonal: they touch, until one shrinks by the callers' factor.
  Triangle lower = {UVPoint(0.1, 0.2), UVPoint(0.7, 0.2), UVPoint(0.7, 0.9)};
  const Triangle upper = {UVPoint(0.1, 0.2), UVPoint(0.7, 0.9), UVPoint(0.1, 0.9)};
  EXPECT_TRUE(Overlap(lower, upper));
  // Works in place on one triangle only; the other keeps its size, and the gap is still enough in
  // both argument orders.
  ShrinkUVTriangle(lower[0], lower[1], lower[2], kUVOverlapShrinkFactor);
  EXPECT_FALSE(Overlap(lower, upper));
  EXPECT_FALSE(Overlap(upper, lower));
}

TEST(UVShellGeometry, OverlapAgreesWithAnExactTestOnRandomPairs) {
  RandomSequence random(31);
  struct Count {
    int interior = 0, touching = 0, apart = 0;
  };
  // A coarse grid gives many touching pairs, a fine one pairs in general position.
  for (const int grid : {5, 1024}) {
    Count count;
    for (int i = 0; i < 20000; ++i) {
      // Multiples of 1/1024 below 1 are exact in a double, and so are their cross products, so
      // touching is decided without rounding.
      const Triangle a = RandomTriangle(random, grid, 1.0 / 1024), b = RandomTriangle(random, grid, 1.0 / 1024);
      const bool interior = InteriorsIntersect(a, b), closed = ClosedTrianglesIntersect(a, b);
      ASSERT_EQ(Overlap(a, b), closed) << "grid " << grid << " pair " << i << " interior " << interior;
      if (interior) {
        ++count.interior;
      } else if (closed) {
        ++count.touching;
      } else {
        ++count.apart;
      }
    }
    // Guards against an empty success: agreement means little unless each kind of pair really
    // occurred. Contact is rare on the fine grid, so it is required only on the coarse one.
    EXPECT_GT(count.interior, 1000) << grid;
    EXPECT_GT(count.apart, 1000) << grid;
    if (grid == 5) {
      EXPECT_GT(count.touching, 1000);
    }
  }
}

TEST(UVShellGeometry, CornerMovesKeepOrientationAndStayClearOfTheShell) {
  // Faces 0 and 1 split the unit square along its diagonal; face 2 lies to the right; face 3 is
  // degenerate.
  const std::vector<UVPoint> uv = {
      UVPoint(0, 0),     UVPoint(1, 0),   UVPoint(1, 1),  // face 0
      UVPoint(0, 0),     UVPoint(1, 1),   UVPoint(0, 1),  // face 1
      UVPoint(1.2, 0.2), UVPoint(2, 0.2), UVPoint(2, 1),  // face 2
      UVPoint(3, 3),     UVPoint(4, 4),   UVPoint(5, 5),  // face 3
  };
  const std::vector<ShellFaceBox> shell = FaceList(uv, {0, 1, 2});
  struct Case {
    std::string name;
    // Index into uv, so wedge / 3 is the face: wedge 1 is corner (1, 0) of face 0, wedge 9 the
    // first corner of face 3.
    uint32_t wedge;
    UVPoint target;
    const std::vector<ShellFaceBox>* faces;
    bool allowed;
  };
  const std::vector<ShellFaceBox> none;
  // Face 2's box as it was before its corners moved to where the target lands.
  const std::vector<ShellFaceBox> staleBox = {{2, GetUVTriangleBox(UVPoint(5, 5), UVPoint(6, 5), UVPoint(6, 6))}};
  // Face 0 starts with area 0.5. Target (0.5, 0.5) makes it 0 and (0.2, 0.9) makes it -0.35, so
  // both are refused whatever the list holds. Face 3 starts at 0 and is refused even though its
  // target would give it area.
  const Case cases[] = {
      {"a move inside the free space", 1, UVPoint(0.9, -0.5), &shell, true},
      {"the corner's own position", 1, UVPoint(1, 0), &shell, true},
      {"onto the line through the other corners", 1, UVPoint(0.5, 0.5), &shell, false},
      {"across that line: mirrored face", 1, UVPoint(0.2, 0.9), &shell, false},
      {"into another face of the shell", 1, UVPoint(1.9, 0.5), &shell, false},
      {"into another face, empty face list", 1, UVPoint(1.9, 0.5), &none, true},
      {"into a face whose stored box lies elsewhere", 1, UVPoint(1.9, 0.5), &staleBox, true},
      {"a degenerate face never moves", 9, UVPoint(3, 4), &none, false},
  };
  for (const Case& c : cases) EXPECT_EQ(CanMoveWedgeTexCoord(c.wedge, c.target, uv, *c.faces), c.allowed) << c.name;
}

// The single-precision pretest against the double-precision triangle test it stands before: it
// may only rule out triangles the double test misses. Segments are aimed where rounding decides:
// through corners and edges, grazing the plane, parallel to it, starting or ending on the
// triangle, at scales far from 1, and on slivers.
#include "meshops/SegmentTrianglePretest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "meshops/SegmentTriangleIntersection.h"

using namespace Meshvane;
using Vec3f = MeshvaneVector3<float>;
using Vec3d = MeshvaneVector3<double>;

namespace {

Vec3d Widen(const Vec3f& v) { return Vec3d(v.x, v.y, v.z); }

struct Triangle {
  Vec3f c[3];
};

struct Case {
  Triangle triangles[4];
  Vec3d start, end;
};

bool DoubleTestHits(const Case& c, int lane) {
  Vec3d direction = c.end - c.start;
  const double length = direction.Normalize();
  double t, u, v;
  const Triangle& tri = c.triangles[lane];
  return SegmentTriangleIntersection(c.start, direction, Widen(tri.c[0]), Widen(tri.c[1]), Widen(tri.c[2]), t, u,
                                     v) &&
         t >= 0.0 && t <= length;
}

int PretestLanes(const Case& c) {
  Vec3d direction = c.end - c.start;
  const double length = direction.Normalize();
  __m128 corners[3][3];
  for (int k = 0; k < 3; ++k) {
    for (int a = 0; a < 3; ++a) {
      corners[k][a] = _mm_set_ps(c.triangles[3].c[k][a], c.triangles[2].c[k][a], c.triangles[1].c[k][a],
                                 c.triangles[0].c[k][a]);
    }
  }
  return SegmentTrianglePretest(corners[0], corners[1], corners[2],
                                MakeSegmentPretestRay(c.start, direction, length));
}

// Cases in a scene of unit size; each scale multiplies corners (rounded to float) and segments.
using Generator = std::function<Case(std::mt19937&)>;

Vec3f RandomPoint(std::mt19937& random) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  return Vec3f(u(random), u(random), u(random));
}

Triangle RandomTriangle(std::mt19937& random) { return Triangle{{RandomPoint(random), RandomPoint(random), RandomPoint(random)}}; }

// A thin triangle: its third corner within 1e-4 of its first edge.
Triangle Sliver(std::mt19937& random) {
  const Vec3f a = RandomPoint(random), b = RandomPoint(random);
  return Triangle{{a, b, a + (b - a) * 0.5f + RandomPoint(random) * 1e-4f}};
}

Vec3d Normal(const Triangle& t) {
  Vec3d n = (Widen(t.c[1]) - Widen(t.c[0])).Cross(Widen(t.c[2]) - Widen(t.c[0]));
  n.Normalize();
  return n;
}

// A point of the triangle by weights (on an edge or a corner where one or two are 0).
Vec3d PointOf(const Triangle& t, double w1, double w2) {
  return Widen(t.c[0]) * (1.0 - w1 - w2) + Widen(t.c[1]) * w1 + Widen(t.c[2]) * w2;
}

// A segment through `target` along `direction`, reaching `before` of its length short of it and
// `after` beyond (0 ends or starts it on the target).
Case Through(const Triangle& t, const Vec3d& target, Vec3d direction, double before, double after,
             std::mt19937& random) {
  direction.Normalize();
  Case c;
  c.triangles[0] = t;
  for (int k = 1; k < 4; ++k) c.triangles[k] = RandomTriangle(random);
  c.start = target - direction * before;
  c.end = target + direction * after;
  return c;
}

Vec3d RandomDirection(std::mt19937& random) {
  const Vec3f p = RandomPoint(random);
  return Vec3d(p.x, p.y, p.z + 1e-3);
}

struct Family {
  const char* name;
  Generator make;
};

std::vector<Family> Families() {
  std::uniform_real_distribution<double> w(0.0, 1.0);
  return {
      {"random segments and triangles",
       [](std::mt19937& random) {
         Case c;
         for (Triangle& t : c.triangles) t = RandomTriangle(random);
         const Vec3f a = RandomPoint(random), b = RandomPoint(random);
         c.start = Widen(a);
         c.end = Widen(b);
         return c;
       }},
      {"through a corner",
       [](std::mt19937& random) {
         const Triangle t = RandomTriangle(random);
         return Through(t, Widen(t.c[random() % 3]), RandomDirection(random), 0.5, 0.5, random);
       }},
      {"through an edge",
       [w](std::mt19937& random) mutable {
         const Triangle t = RandomTriangle(random);
         const double a = w(random);
         const int edge = int(random() % 3);
         const Vec3d target = edge == 0 ? PointOf(t, a, 0.0) : edge == 1 ? PointOf(t, 0.0, a) : PointOf(t, a, 1.0 - a);
         return Through(t, target, RandomDirection(random), 0.5, 0.5, random);
       }},
      {"grazing the plane",
       [w](std::mt19937& random) mutable {
         const Triangle t = RandomTriangle(random);
         const double a = w(random) * 0.5, b = w(random) * 0.5;
         const Vec3d inPlane = Widen(t.c[1]) - Widen(t.c[0]);
         const double tilt = std::pow(10.0, -double(1 + random() % 9));
         return Through(t, PointOf(t, a, b), inPlane + Normal(t) * (tilt * inPlane.Length()), 1.0, 1.0, random);
       }},
      {"parallel, just off the plane",
       [w](std::mt19937& random) mutable {
         const Triangle t = RandomTriangle(random);
         const double offset = std::pow(10.0, -double(3 + random() % 10));
         const Vec3d target = PointOf(t, w(random) * 0.5, w(random) * 0.5) + Normal(t) * offset;
         return Through(t, target, Widen(t.c[2]) - Widen(t.c[1]), 1.0, 1.0, random);
       }},
      {"starting or ending on the triangle",
       [w](std::mt19937& random) mutable {
         const Triangle t = RandomTriangle(random);
         const Vec3d target = PointOf(t, w(random) * 0.5, w(random) * 0.5);
         const bool ends = random() % 2 == 0;
         return Through(t, target, RandomDirection(random), ends ? 0.7 : 0.0, ends ? 0.0 : 0.7, random);
       }},
      {"slivers",
       [w](std::mt19937& random) mutable {
         const Triangle t = Sliver(random);
         return Through(t, PointOf(t, w(random) * 0.5, w(random) * 0.5), RandomDirection(random), 0.5, 0.5, random);
       }},
  };
}

Case Scaled(const Case& c, double scale, const Vec3d& offset) {
  Case s;
  for (int k = 0; k < 4; ++k) {
    for (int j = 0; j < 3; ++j) {
      const Vec3f& p = c.triangles[k].c[j];
      s.triangles[k].c[j] = Vec3f(float(p.x * scale + offset.x), float(p.y * scale + offset.y),
                                  float(p.z * scale + offset.z));
    }
  }
  s.start = c.start * scale + offset;
  s.end = c.end * scale + offset;
  return s;
}

}  // namespace

// Every scale of the same scenes, some moved far from the origin relative to their size, and
// scales where the pretest must stand aside (coordinates beyond 2^30, values near underflow).
TEST(SegmentTrianglePretest, NeverRulesOutATriangleTheDoubleTestHits) {
  struct Placement {
    double scale;
    Vec3d offset;
    // Whether a random miss must mostly be ruled out here.
    bool rulesOutMisses;
  };
  const Placement placements[] = {
      {1.0, Vec3d(0, 0, 0), true},          {1e-3, Vec3d(0, 0, 0), true},       {1e6, Vec3d(0, 0, 0), true},
      {3.7e2, Vec3d(-1e3, 2e3, 5e2), true}, {1e-3, Vec3d(1.0, -2.0, 0.5), true}, {1e-8, Vec3d(0, 0, 0), true},
      {1e12, Vec3d(0, 0, 0), false}, {1e-20, Vec3d(0, 0, 0), false}, {1e-38, Vec3d(0, 0, 0), false},
  };
  for (const Family& family : Families()) {
    for (const Placement& placement : placements) {
      std::mt19937 random(11);
      uint32_t hits = 0, misses = 0, ruledOut = 0;
      for (int i = 0; i < 20000; ++i) {
        const Case c = Scaled(family.make(random), placement.scale, placement.offset);
        const int kept = PretestLanes(c);
        for (int lane = 0; lane < 4; ++lane) {
          if (DoubleTestHits(c, lane)) {
            ++hits;
            ASSERT_TRUE(kept & (1 << lane)) << family.name << " at scale " << placement.scale << ", case " << i;
          } else {
            ++misses;
            ruledOut += !(kept & (1 << lane));
          }
        }
      }
      if (std::string(family.name) != "random segments and triangles") {
        EXPECT_GT(hits, 5000u) << family.name << " at scale " << placement.scale;
      }
      if (std::string(family.name) == "random segments and triangles" && placement.rulesOutMisses) {
        EXPECT_GT(ruledOut, misses * 9 / 10) << "scale " << placement.scale;
      }
    }
  }
}

// Values the margins cannot bound reject nothing: corners that are not finite, a start or a
// length beyond the float range; a length that is finite in float still rules out what lies past
// the end.
TEST(SegmentTrianglePretest, KeepsEveryLaneWhereValuesAreNotFinite) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  Case c;
  c.triangles[0] = Triangle{{Vec3f(inf, 10, 10), Vec3f(11, 10, 10), Vec3f(10, 11, 10)}};
  c.triangles[1] = Triangle{{Vec3f(10, 10, 10), Vec3f(nan, 10, 10), Vec3f(10, 11, 10)}};
  c.triangles[2] = Triangle{{Vec3f(10, 10, 10), Vec3f(11, 10, 10), Vec3f(10, 11, -inf)}};
  c.triangles[3] = Triangle{{Vec3f(10, 10, 10), Vec3f(11, 10, 10), Vec3f(10, 11, 10)}};
  c.start = Vec3d(0, 0, 0);
  c.end = Vec3d(0, 0, 1);
  EXPECT_EQ(PretestLanes(c), 7);

  // Crossed at t = 10 along z.
  const Triangle across{{Vec3f(-1, -1, 10), Vec3f(2, -1, 10), Vec3f(-1, 2, 10)}};
  for (Triangle& t : c.triangles) t = across;
  c.end = Vec3d(0, 0, 5);
  EXPECT_EQ(PretestLanes(c), 0);
  c.end = Vec3d(0, 0, 1e100);
  ASSERT_TRUE(DoubleTestHits(c, 0));
  EXPECT_EQ(PretestLanes(c), 15);
  // A plane at x = 3e38 crossed from a start beyond the float range.
  const Triangle huge{{Vec3f(3e38f, -1e37f, -1e37f), Vec3f(3e38f, 2e37f, -1e37f), Vec3f(3e38f, -1e37f, 2e37f)}};
  for (Triangle& t : c.triangles) t = huge;
  c.start = Vec3d(5e38, 0, 0);
  c.end = Vec3d(1e38, 0, 0);
  ASSERT_TRUE(DoubleTestHits(c, 0));
  EXPECT_EQ(PretestLanes(c), 15);
}

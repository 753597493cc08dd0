/*
 * Checks the bounding box, the quick bounding sphere, the minimal bounding sphere and the
 * per-sub-mesh boxes of a mesh. Most tests wrap a list of points in a mesh without faces and
 * compare the result with known values or with a slow reference. For the minimal sphere that
 * reference tries the spheres through two, three or four points; for the box it expands over one
 * point after another. The last tests use faces, to separate what depends on positions alone from
 * what goes through the wedge indices.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "MessageLogCapture.h"
#include "TestMeshes.h"
#include "mesh/MeshvaneMesh.h"

using namespace Meshvane;
using Vec3f = MeshvaneVector3<float>;
using Vec3d = MeshvaneVector3<double>;

namespace {

// Without wedges there is no index that could be out of range, so the index check that the box and
// the quick sphere make has nothing to reject.
MeshvaneMesh PointCloud(const std::vector<Vec3f>& points) {
  MeshvaneMesh mesh;
  mesh.VertexPositions = points;
  return mesh;
}

struct Sphere {
  Vec3d center;
  double radius;
};

// Smallest sphere through 2, 3 or 4 of the points (diametral, circumcircle or circumsphere) that
// holds them all: the minimal enclosing sphere is one of these.
Sphere BruteForceMinimalSphere(const std::vector<Vec3f>& points) {
  std::vector<Vec3d> p;
  for (const Vec3f& q : points) p.push_back(Vec3d(q.x, q.y, q.z));
  const size_t n = p.size();
  // At least two points are needed: with fewer, no candidate is tried and the radius stays
  // infinite.
  Sphere best{Vec3d(0, 0, 0), INFINITY};
  // Only the centre of a candidate is used. Its radius is the distance to the farthest point, so
  // every candidate encloses the whole cloud and the smallest one can simply be kept.
  const auto consider = [&](const Vec3d& c) {
    double r2 = 0;
    for (const Vec3d& q : p) r2 = std::max(r2, (q - c).LengthSquared());
    if (std::sqrt(r2) < best.radius) best = Sphere{c, std::sqrt(r2)};
  };
  for (size_t a = 0; a < n; ++a) {
    for (size_t b = a + 1; b < n; ++b) {
      consider((p[a] + p[b]) * 0.5);
      for (size_t c = b + 1; c < n; ++c) {
        // Circumcentre: a + (|u|² (v × w) + |v|² (w × u)) / (2 |w|²) with w = u × v.
        const Vec3d u = p[b] - p[a], v = p[c] - p[a], w = u.Cross(v);
        const double d = 2.0 * w.LengthSquared();
        // For corners (0, 0, 0), (2, 0, 0) and (0, 2, 0), w is (0, 0, 4) and d is 32; the sum (32,
        // 32, 0) divided by d gives the centre (1, 1, 0). Collinear or repeated points make w zero
        // and are skipped, as the division would fail.
        if (d > 1e-18) consider(p[a] + (w.Cross(u) * v.LengthSquared() + v.Cross(w) * u.LengthSquared()) / d);
        for (size_t e = c + 1; e < n; ++e) {
          // Circumsphere by Cramer's rule on 2 (q - a) · x = |q - a|² for q = b, c, e.
          const Vec3d r1 = u, r2 = v, r3 = p[e] - p[a];
          const double det = r1.Dot(r2.Cross(r3));
          // Four coplanar points have a zero determinant and no single circumsphere; pairs and
          // triples cover them. With edges of length 2 along the three axes, det is 8 and x comes
          // out as (1, 1, 1).
          if (std::fabs(det) < 1e-12) continue;
          const double k1 = r1.LengthSquared(), k2 = r2.LengthSquared(), k3 = r3.LengthSquared();
          const Vec3d x = (r2.Cross(r3) * k1 + r3.Cross(r1) * k2 + r1.Cross(r2) * k3) / (2.0 * det);
          consider(p[a] + x);
        }
      }
    }
  }
  return best;
}

}  // namespace

TEST(BoundingVolumesTest, OneVertexAndNoVertex) {
  MeshvaneMesh one = PointCloud({Vec3f(1, 2, 3)});
  MeshvaneBoundingBox<float> box;
  one.CalculateBoundingBox(box);
  EXPECT_EQ(box.min, Vec3f(1, 2, 3));
  EXPECT_EQ(box.max, Vec3f(1, 2, 3));
  Vec3f center(9, 9, 9);
  float radius = 9;
  one.CalculateBoundingSphere(center, radius);
  EXPECT_EQ(center, Vec3f(1, 2, 3));
  EXPECT_EQ(radius, 0.0f);
  ASSERT_TRUE(one.CalculateMinimalBoundingSphere(center, radius));
  EXPECT_EQ(center, Vec3f(1, 2, 3));
  EXPECT_EQ(radius, 0.0f);

  MeshvaneMesh none;
  none.CalculateBoundingBox(box);
  // The empty box is inverted, with min above max, so that the first point added to it sets both
  // ends.
  EXPECT_EQ(box.min, Vec3f(FLT_MAX, FLT_MAX, FLT_MAX));
  EXPECT_EQ(box.max, Vec3f(-FLT_MAX, -FLT_MAX, -FLT_MAX));
  none.CalculateBoundingSphere(center, radius);
  EXPECT_EQ(center, Vec3f(0, 0, 0));
  EXPECT_EQ(radius, 1.0f);
  // Fresh values, different from the quick sphere's fallback, show that the failing call leaves
  // its outputs alone.
  center = Vec3f(5, 5, 5);
  radius = 5;
  EXPECT_FALSE(none.CalculateMinimalBoundingSphere(center, radius));
  EXPECT_EQ(center, Vec3f(5, 5, 5));
  EXPECT_EQ(radius, 5.0f);
}

TEST(BoundingVolumesTest, MinimalSphereOfCubeTetrahedronAndTwoPoints) {
  std::vector<Vec3f> cube;
  // The three low bits of i choose the signs of x, y and z, which gives all eight corners.
  for (int i = 0; i < 8; ++i) cube.push_back(Vec3f(i & 1 ? 1 : -1, i & 2 ? 1 : -1, i & 4 ? 1 : -1));
  const std::vector<Vec3f> tetrahedron = {Vec3f(1, 1, 1), Vec3f(1, -1, -1), Vec3f(-1, 1, -1), Vec3f(-1, -1, 1)};
  // A regular tetrahedron away from the origin, so the centre is not a coordinate origin by luck.
  std::vector<Vec3f> shifted;
  for (const Vec3f& p : tetrahedron) shifted.push_back(Vec3f(p.x + 3, p.y - 2, p.z + 5));
  struct Case {
    std::vector<Vec3f> points;
    Vec3f center;
    float radius;
  };
  // The tetrahedron uses four of the cube's corners and so has the same sphere. The two points are
  // 6 apart, since 4 + 16 + 16 = 36, which makes the radius 3.
  const Case cases[] = {
      {cube, Vec3f(0, 0, 0), std::sqrt(3.0f)},
      {tetrahedron, Vec3f(0, 0, 0), std::sqrt(3.0f)},
      {shifted, Vec3f(3, -2, 5), std::sqrt(3.0f)},
      {{Vec3f(0, 0, 0), Vec3f(2, 4, 4)}, Vec3f(1, 2, 2), 3.0f},
  };
  for (const Case& c : cases) {
    const MeshvaneMesh mesh = PointCloud(c.points);
    Vec3f center;
    float radius;
    ASSERT_TRUE(mesh.CalculateMinimalBoundingSphere(center, radius));
    EXPECT_NEAR(center.x, c.center.x, 1e-6);
    EXPECT_NEAR(center.y, c.center.y, 1e-6);
    EXPECT_NEAR(center.z, c.center.z, 1e-6);
    EXPECT_NEAR(radius, c.radius, 1e-6);
  }

  // The quick sphere of the cube is its box's: the same here.
  MeshvaneMesh mesh = PointCloud(cube);
  Vec3f center;
  float radius;
  mesh.CalculateBoundingSphere(center, radius);
  EXPECT_EQ(center, Vec3f(0, 0, 0));
  EXPECT_EQ(radius, std::sqrt(3.0f));
}

TEST(BoundingVolumesTest, MinimalSphereContainsEveryPointAndEqualsBruteForce) {
  std::mt19937 random(42);
  for (uint32_t trial = 0; trial < 30; ++trial) {
    // Sizes run from 2 to 26 and then start again at 2. They stay small because the reference
    // tries every group of four points and measures each candidate against the whole cloud.
    const uint32_t n = 2 + trial % 25;
    std::normal_distribution<float> coordinate(0.0f, 1.0f + float(trial));
    std::vector<Vec3f> points(n);
    for (Vec3f& p : points) p = Vec3f(coordinate(random), coordinate(random), coordinate(random));
    if (trial % 5 == 0) {
      // Flat clouds and repeated points exercise the singular candidates.
      for (Vec3f& p : points) p.z = 0.0f;
      points.push_back(points[0]);
    }
    const MeshvaneMesh mesh = PointCloud(points);
    Vec3f center;
    float radius;
    ASSERT_TRUE(mesh.CalculateMinimalBoundingSphere(center, radius));
    const double tolerance = 1e-5 * (1.0 + radius);
    for (const Vec3f& p : points) EXPECT_LE((p - center).Length(), radius + tolerance);
    const Sphere expected = BruteForceMinimalSphere(points);
    EXPECT_NEAR(radius, expected.radius, tolerance) << "trial " << trial;
    // The centre gets a tolerance a hundred times wider than the radius, because a tiny excess in
    // radius leaves room for a much larger shift of the centre.
    EXPECT_NEAR(center.x, expected.center.x, 1e-3 * (1.0 + radius));
    EXPECT_NEAR(center.y, expected.center.y, 1e-3 * (1.0 + radius));
    EXPECT_NEAR(center.z, expected.center.z, 1e-3 * (1.0 + radius));
  }
}

TEST(BoundingVolumesTest, MinimalSphereScalesWithTheCloud) {
  // A flat cloud with a repeated point reaches the singular candidates; powers of two scale every
  // step exactly, so a cloud in any units gives the same sphere, scaled.
  std::mt19937 random(11);
  std::normal_distribution<float> coordinate(0.0f, 1.0f);
  std::vector<Vec3f> points(40);
  for (Vec3f& p : points) p = Vec3f(coordinate(random), coordinate(random), 0.0f);
  points.push_back(points[3]);
  Vec3f unitCenter;
  float unitRadius;
  ASSERT_TRUE(PointCloud(points).CalculateMinimalBoundingSphere(unitCenter, unitRadius));
  // Multiplying by a power of two changes only the exponent, so results can be compared exactly. A
  // fixed threshold inside the calculation could treat the tiny or the huge cloud differently from
  // the unit one.
  for (const float scale : {std::ldexp(1.0f, -30), std::ldexp(1.0f, 30)}) {
    std::vector<Vec3f> scaled;
    for (const Vec3f& p : points) scaled.push_back(p * scale);
    Vec3f center;
    float radius;
    ASSERT_TRUE(PointCloud(scaled).CalculateMinimalBoundingSphere(center, radius)) << scale;
    EXPECT_EQ(center, unitCenter * scale) << scale;
    EXPECT_EQ(radius, unitRadius * scale) << scale;
  }
}

TEST(BoundingVolumesTest, MinimalSphereIsTheSameOnEveryCall) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> coordinate(-10.0f, 10.0f);
  std::vector<Vec3f> points(500);
  for (Vec3f& p : points) p = Vec3f(coordinate(random), coordinate(random), coordinate(random));
  const MeshvaneMesh mesh = PointCloud(points);
  const MeshvaneMesh other = PointCloud({Vec3f(0, 0, 0), Vec3f(1, 1, 1), Vec3f(5, 0, 0)});
  Vec3f first, again;
  float firstRadius, againRadius;
  ASSERT_TRUE(mesh.CalculateMinimalBoundingSphere(first, firstRadius));
  // A call on another mesh in between would expose any state carried from one call to the next.
  // Its result is overwritten by the third call.
  ASSERT_TRUE(other.CalculateMinimalBoundingSphere(again, againRadius));
  ASSERT_TRUE(mesh.CalculateMinimalBoundingSphere(again, againRadius));
  EXPECT_EQ(first, again);
  EXPECT_EQ(firstRadius, againRadius);
}

TEST(BoundingVolumesTest, BoundingBoxOfALargeCloudEqualsTheSerialResult) {
  std::mt19937 random(8);
  std::uniform_real_distribution<float> coordinate(-1000.0f, 1000.0f);
  std::vector<Vec3f> points(200000);
  for (Vec3f& p : points) p = Vec3f(coordinate(random), coordinate(random), coordinate(random));
  points[12345].y = NAN;  // a NaN component changes nothing
  MeshvaneBoundingBox<float> expected;
  // Minimum and maximum do not depend on the order or grouping of the points, so exact equality
  // holds however the work is divided.
  for (const Vec3f& p : points) expected.Expand(p);
  const MeshvaneMesh mesh = PointCloud(points);
  MeshvaneBoundingBox<float> box;
  box.min = Vec3f(-1, -1, -1);  // overwritten, not grown
  mesh.CalculateBoundingBox(box);
  EXPECT_EQ(box.min, expected.min);
  EXPECT_EQ(box.max, expected.max);
  EXPECT_FALSE(std::isnan(box.min.y));
}

TEST(BoundingVolumesTest, UnreferencedVertexCountsForEverythingButSubMeshBoxes) {
  MeshvaneMesh mesh;
  mesh = meshtest::MakeMesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(100, 0, 0)}, {0, 1, 2});
  MeshvaneBoundingBox<float> box;
  mesh.CalculateBoundingBox(box);
  EXPECT_EQ(box.max.x, 100.0f);
  Vec3f center;
  float radius;
  mesh.CalculateBoundingSphere(center, radius);
  // The box centre is (50, 0.5, 0), about 50.002 from its corners. Without the far vertex the
  // radius would be about 0.71.
  EXPECT_GT(radius, 49.0f);
  ASSERT_TRUE(mesh.CalculateMinimalBoundingSphere(center, radius));
  EXPECT_NEAR(radius, std::sqrt(10001.0) / 2, 1e-4);  // (0, 1, 0) to (100, 0, 0)
  std::vector<MeshvaneBoundingBox<float>> boxes;
  mesh.CalculateSubMeshBoundingBoxes(boxes);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].max, Vec3f(1, 1, 0));
}

TEST(BoundingVolumesTest, SubMeshBoxesKeepUnusedIndicesEmpty) {
  MeshvaneMesh mesh;
  mesh = meshtest::MakeMesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(5, 5, 5), Vec3f(6, 5, 5), Vec3f(5, 6, 7)},
                   {0, 1, 2, 3, 4, 5});
  mesh.FaceSubMeshIndices = {0, 2};
  // Seven boxes go in and three come out: the count follows the highest sub-mesh index, 2, plus
  // one. Index 1 has no face and keeps the inverted empty box.
  std::vector<MeshvaneBoundingBox<float>> boxes(7);
  mesh.CalculateSubMeshBoundingBoxes(boxes);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].max, Vec3f(1, 1, 0));
  EXPECT_EQ(boxes[1].min, Vec3f(FLT_MAX, FLT_MAX, FLT_MAX));
  EXPECT_EQ(boxes[2].min, Vec3f(5, 5, 5));
  EXPECT_EQ(boxes[2].max, Vec3f(6, 6, 7));

  // Face arrays of the wrong length: no sub-mesh, no box.
  mesh.FaceMaterialIndices.pop_back();
  mesh.CalculateSubMeshBoundingBoxes(boxes);
  EXPECT_TRUE(boxes.empty());
}

TEST(BoundingVolumesTest, BadWedgeIndexIsAFatalError) {
  MeshvaneMesh mesh;
  // Three vertices allow the indices 0 to 2, so the last wedge points one past the end.
  mesh = meshtest::MakeMesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)}, {0, 1, 3});
  const std::string expected = "IsValidWithFlags(IsValidFlags::CheckIndices)";
  MeshvaneBoundingBox<float> box;
  Vec3f center;
  float radius;
  std::vector<MeshvaneBoundingBox<float>> boxes;
  // The error text has to name the failed condition, so a fatal error raised for another reason
  // does not pass.
  EXPECT_NE(meshtest::FatalErrorText([&] { mesh.CalculateBoundingBox(box); }).find(expected), std::string::npos);
  EXPECT_NE(meshtest::FatalErrorText([&] { mesh.CalculateBoundingSphere(center, radius); }).find(expected), std::string::npos);
  EXPECT_NE(meshtest::FatalErrorText([&] { mesh.CalculateSubMeshBoundingBoxes(boxes); }).find(expected), std::string::npos);
  // The minimal sphere reads positions only.
  EXPECT_TRUE(mesh.CalculateMinimalBoundingSphere(center, radius));
}

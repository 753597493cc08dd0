// The attribute-aware quadric at N = 3, 13 and 35.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "optimize/decimation/AttributeQuadric.h"

using namespace Meshvane;

namespace {

template <class T>
class AttributeQuadricTest : public ::testing::Test {};

// Typed tests are parameterised by types, not numbers, so the count is wrapped in a type and read
// back as TypeParam::N.
template <uint32_t Count>
struct AttributeCount {
  static constexpr uint32_t N = Count;
};
using Counts = ::testing::Types<AttributeCount<3>, AttributeCount<13>, AttributeCount<35>>;
TYPED_TEST_SUITE(AttributeQuadricTest, Counts);

// Random corner data and positive weights for N attributes.
struct Corners {
  DecimationVector p[3];
  std::vector<double> a[3];
  std::vector<double> weights;
};

// The weights start at 0.25 because attribute values are recovered by taking the weight back out
// of weighted terms, which a zero weight would not allow. The tests seed their generators from N
// alone, so a failing trial can be repeated.
Corners RandomCorners(std::mt19937& random, uint32_t n, double spread = 2.0) {
  std::uniform_real_distribution<double> position(-spread, spread), value(-1.0, 1.0), weight(0.25, 5.0);
  Corners c;
  for (auto& p : c.p) p = DecimationVector(position(random), position(random), position(random));
  for (auto& a : c.a)
    for (uint32_t j = 0; j < n; ++j) a.push_back(value(random));
  for (uint32_t j = 0; j < n; ++j) c.weights.push_back(weight(random));
  return c;
}

// The corners must have been made for the same N, since the quadric receives bare pointers without
// lengths. The result has weight 1 whatever the triangle's area; callers that want area weighting
// scale it afterwards.
template <uint32_t N>
AttributeQuadric<N> FaceQuadric(const Corners& c) {
  return AttributeQuadric<N>::FromTriangle(c.p[0], c.p[1], c.p[2], c.a[0].data(), c.a[1].data(), c.a[2].data(),
                                           c.weights.data());
}

// A vertex-like quadric: a few area-scaled faces sharing weights, a scaled point quadric and,
// when asked, volume terms.
template <uint32_t N>
AttributeQuadric<N> RandomQuadric(std::mt19937& random, bool volume) {
  std::uniform_real_distribution<double> area(1e-3, 3.0), unit(-1.0, 1.0);
  AttributeQuadric<N> q;
  Corners shared = RandomCorners(random, N);
  for (int f = 0; f < 4; ++f) {
    Corners c = RandomCorners(random, N);
    // Faces can be summed meaningfully only with the same weights: their terms hold attributes
    // already multiplied by them, and OptimalAttributes takes one weight set for the whole sum.
    c.weights = shared.weights;
    AttributeQuadric<N> face = FaceQuadric<N>(c);
    face.Scale(area(random));
    q.Add(face);
  }
  AttributeQuadric<N> point = AttributeQuadric<N>::FromPoint(shared.p[0]);
  point.Scale(area(random));
  q.Add(point);
  if (volume) q.SetVolumeTerms(DecimationVector(unit(random), unit(random), unit(random)), unit(random));
  return q;
}

// Two routes to the same sum may end in 0.0 and -0.0, which compare equal but differ in the sign
// bit, so zeros are accepted first. Otherwise the bits must match, which also lets a NaN equal an
// identical NaN.
bool SameBitsOrBothZero(double a, double b) {
  return (a == 0.0 && b == 0.0) || std::memcmp(&a, &b, sizeof a) == 0;
}

TYPED_TEST(AttributeQuadricTest, OneFaceIsExactAtItsCornersAndInterpolatesItsAttributes) {
  constexpr uint32_t N = TypeParam::N;
  std::mt19937 random(N);
  for (int trial = 0; trial < 20; ++trial) {
    const Corners c = RandomCorners(random, N);
    const AttributeQuadric<N> q = FaceQuadric<N>(c);
    EXPECT_EQ(q.Weight(), 1.0);
    // The sign of the normal does not matter: the lifted point is 0.5 away on either side, and the
    // squared distance is 0.25 both ways.
    DecimationVector normal = (c.p[2] - c.p[0]).Cross(c.p[1] - c.p[0]);
    normal.Normalize();
    std::vector<double> out(N);
    for (int k = 0; k < 3; ++k) {
      // Each corner lies on the plane and the attributes are linear across the face, so the error
      // vanishes there in both respects.
      EXPECT_NEAR(q.Evaluate(c.p[k]), 0.0, 1e-9);
      q.OptimalAttributes(c.p[k], out.data(), c.weights.data());
      for (uint32_t j = 0; j < N; ++j) EXPECT_NEAR(out[j], c.a[k][j], 1e-9) << "corner " << k << " attribute " << j;
    }
    const DecimationVector centroid = (c.p[0] + c.p[1] + c.p[2]) / 3.0;
    q.OptimalAttributes(centroid, out.data(), c.weights.data());
    for (uint32_t j = 0; j < N; ++j) EXPECT_NEAR(out[j], (c.a[0][j] + c.a[1][j] + c.a[2][j]) / 3.0, 1e-9);
    // Off the plane the attributes are those of the foot of the normal, and the error is the
    // squared distance to the plane.
    std::vector<double> lifted(N);
    q.OptimalAttributes(centroid + normal * 0.5, lifted.data(), c.weights.data());
    for (uint32_t j = 0; j < N; ++j) EXPECT_NEAR(lifted[j], out[j], 1e-9);
    EXPECT_NEAR(q.Evaluate(centroid + normal * 0.5), 0.25, 1e-9);
  }
}

TYPED_TEST(AttributeQuadricTest, SparseEvaluateEqualsTheExpandedMatrixFormBitForBit) {
  constexpr uint32_t N = TypeParam::N;
  std::mt19937 random(100 + N);
  std::uniform_real_distribution<double> position(-3.0, 3.0);
  for (int trial = 0; trial < 2000; ++trial) {
    // Even trials carry volume terms and odd ones do not, so the two forms are compared in both
    // states.
    const AttributeQuadric<N> q = RandomQuadric<N>(random, trial % 2 == 0);
    const DecimationVector p(position(random), position(random), position(random));
    const double sparse = q.Evaluate(p), dense = q.EvaluateExpanded(p);
    ASSERT_TRUE(SameBitsOrBothZero(sparse, dense)) << trial << ": " << sparse << " vs " << dense;
  }
}

// Three and four points at once take the wide-register path where the processor has one: each
// error must be the bits of the point evaluated alone by the baseline sums, with and without
// area weight.
TYPED_TEST(AttributeQuadricTest, PointsEvaluatedSideBySideGiveTheBitsOfEachAlone) {
  constexpr uint32_t N = TypeParam::N;
  std::mt19937 random(300 + N);
  std::uniform_real_distribution<double> position(-3.0, 3.0);
  for (int trial = 0; trial < 500; ++trial) {
    const AttributeQuadric<N> q = RandomQuadric<N>(random, trial % 2 == 0);
    DecimationVector p[4];
    for (DecimationVector& v : p) v = DecimationVector(position(random), position(random), position(random));
    const DecimationVector* points[4] = {&p[0], &p[1], &p[2], &p[3]};
    double four[4], three[3];
    q.template EvaluateAt<4>(points, four);
    q.template EvaluateAt<3>(points, three);
    for (int k = 0; k < 4; ++k) {
      double alone;
      // The argument points + k is a batch of one that starts at point k. The bit comparison is
      // stricter than SameBitsOrBothZero: even the sign of a zero must agree.
      q.template EvaluatePoints<1>(points + k, &alone);
      ASSERT_EQ(std::memcmp(&four[k], &alone, sizeof alone), 0) << trial << ", point " << k;
      if (k < 3) {
        ASSERT_EQ(std::memcmp(&three[k], &alone, sizeof alone), 0) << trial << ", point " << k;
      }
    }
  }
}

TYPED_TEST(AttributeQuadricTest, SumAndSetSumAreCopyPlusAddAndScaleLeavesTheVolumeTerms) {
  constexpr uint32_t N = TypeParam::N;
  std::mt19937 random(200 + N);
  const AttributeQuadric<N> a = RandomQuadric<N>(random, true), b = RandomQuadric<N>(random, true);
  const AttributeQuadric<N> aBefore = a, bBefore = b;
  const AttributeQuadric<N> sum = a.Sum(b);
  AttributeQuadric<N> added = a;
  added.Add(b);
  EXPECT_EQ(std::memcmp(sum.Terms, added.Terms, sizeof sum.Terms), 0);
  // The target starts with unrelated terms, so the check passes only if SetSum overwrites them
  // instead of adding to them.
  AttributeQuadric<N> set = RandomQuadric<N>(random, false);
  set.SetSum(a, b);
  EXPECT_EQ(std::memcmp(set.Terms, added.Terms, sizeof set.Terms), 0);
  EXPECT_EQ(std::memcmp(a.Terms, aBefore.Terms, sizeof a.Terms), 0);
  EXPECT_EQ(std::memcmp(b.Terms, bBefore.Terms, sizeof b.Terms), 0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(sum.VolumeTerms()[k], a.VolumeTerms()[k] + b.VolumeTerms()[k]);

  AttributeQuadric<N> zero = a;
  zero.Scale(0.0);
  // The loop stops at kVolume because Scale is expected to leave the volume terms alone. Callers
  // that want those weighted by area put the area in themselves, as the solve lambda in the last
  // test does.
  for (uint32_t k = 0; k < AttributeQuadric<N>::kVolume; ++k) EXPECT_EQ(zero.Terms[k], 0.0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(zero.VolumeTerms()[k], a.VolumeTerms()[k]);
}

TYPED_TEST(AttributeQuadricTest, VolumeTermsTakeNoPartInTheError) {
  constexpr uint32_t N = TypeParam::N;
  std::mt19937 random(300 + N);
  AttributeQuadric<N> q = RandomQuadric<N>(random, false);
  const AttributeQuadric<N> plain = q;
  q.SetVolumeTerms(DecimationVector(0.3, -2.0, 1.0), 4.0);
  std::vector<double> a(N, 0.0), b(N, 0.0);
  const Corners c = RandomCorners(random, N);
  for (const DecimationVector& p : c.p) {
    // Equality is exact on purpose, since a tolerance could hide a small contribution from the
    // volume terms.
    EXPECT_EQ(q.Evaluate(p), plain.Evaluate(p));
    q.OptimalAttributes(p, a.data(), c.weights.data());
    plain.OptimalAttributes(p, b.data(), c.weights.data());
    EXPECT_EQ(a, b);
  }
}

TYPED_TEST(AttributeQuadricTest, PointAndPlaneTermsRaiseTheErrorButNotTheAttributes) {
  constexpr uint32_t N = TypeParam::N;
  std::mt19937 random(400 + N);
  const AttributeQuadric<N> q = RandomQuadric<N>(random, false);
  const DecimationVector a(0.5, -1.0, 2.0), p(1.0, 1.0, 1.0);
  AttributeQuadric<N> point = AttributeQuadric<N>::FromPoint(a);
  point.Scale(3.0);
  // The first ten terms are the upper triangle of a symmetric 4 by 4 matrix, row by row: 0, 4 and
  // 7 are the diagonal, 3 is the linear term in x and 9 the constant. For a = (0.5, -1, 2) scaled
  // by 3 they hold 3, 3 * -0.5 = -1.5 and 3 * (0.25 + 1 + 4) = 15.75, all exact in binary.
  EXPECT_EQ(point.Terms[0], 3.0);
  EXPECT_EQ(point.Terms[4], 3.0);
  EXPECT_EQ(point.Terms[7], 3.0);
  EXPECT_EQ(point.Terms[3], -1.5);
  EXPECT_EQ(point.Terms[9], 3.0 * 5.25);
  // A point quadric brings no area weight, which is why adding it leaves the optimal attributes
  // unchanged to the last bit below.
  EXPECT_EQ(point.Weight(), 0.0);
  const AttributeQuadric<N> raised = q.Sum(point);
  // Here p - a = (0.5, 2, -1) has squared length 5.25, so the error rises by 15.75.
  EXPECT_NEAR(raised.Evaluate(p) - q.Evaluate(p), 3.0 * (p - a).LengthSquared(), 1e-9);
  std::vector<double> weights(N, 1.5), before(N), after(N);
  q.OptimalAttributes(p, before.data(), weights.data());
  raised.OptimalAttributes(p, after.data(), weights.data());
  EXPECT_EQ(before, after);
}

TYPED_TEST(AttributeQuadricTest, TheReducedSolutionMinimisesTheError) {
  constexpr uint32_t N = TypeParam::N;
  std::mt19937 random(500 + N);
  std::uniform_real_distribution<double> direction(-1.0, 1.0);
  int solved = 0;
  for (int trial = 0; trial < 50; ++trial) {
    const AttributeQuadric<N> q = RandomQuadric<N>(random, false);
    double m[16], u[4];
    q.ToGeometricQuadric(m, u);
    // The fourth row belongs to the volume constraint. Without one it has 1 on the diagonal and 0
    // on the right side, which keeps the system solvable and makes the extra unknown 0.
    EXPECT_EQ(m[12], 0.0);
    EXPECT_EQ(m[15], 1.0);
    EXPECT_EQ(u[3], 0.0);
    DecimationVector best;
    if (!q.FindOptimalPosition(best)) continue;
    ++solved;
    const double least = q.Evaluate(best);
    for (double step : {1e-4, 1e-2, 1.0}) {
      for (int probe = 0; probe < 20; ++probe) {
        const DecimationVector d(direction(random), direction(random), direction(random));
        // The slack is relative to the minimum, because rounding in Evaluate grows with the size
        // of the error.
        EXPECT_GE(q.Evaluate(best + d * step), least - 1e-9 * std::fabs(least)) << "step " << step;
      }
    }
  }
  // Trials without a solution are skipped above, so this keeps the test from passing with hardly
  // any probes made: at least 41 of 50 must solve.
  EXPECT_GT(solved, 40);
}

TYPED_TEST(AttributeQuadricTest, FaceWithoutAPlaneCarriesItsMeanValue) {
  constexpr uint32_t N = TypeParam::N;
  std::mt19937 random(600 + N);
  Corners c = RandomCorners(random, N);
  c.p[1] = c.p[0];  // two coincident corners: no normal, the system fails
  const AttributeQuadric<N> q = FaceQuadric<N>(c);
  double c0 = 0.0;
  for (uint32_t j = 0; j < N; ++j) {
    // Written in the order of operations that the exact comparisons with Offset and Terms[9] rely
    // on; regrouping the sum could change the last bit.
    const double mean = c.weights[j] * ((c.a[0][j] + c.a[1][j] + c.a[2][j]) / 3.0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(q.Gradient(j)[k], 0.0);
    EXPECT_EQ(q.Offset(j), mean);
    c0 += mean * mean;
  }
  for (int k = 0; k < 9; ++k) EXPECT_EQ(q.Terms[k], 0.0);
  EXPECT_EQ(q.Terms[9], c0);
  EXPECT_EQ(q.Weight(), 1.0);
  // A vertex whose faces all failed keeps its own mean, not 1 / weight.
  std::vector<double> out(N);
  // The weight is divided out again: corner values 0, 0.3 and 0.6 with weight 2 give the offset
  // 0.6 and come back as 0.3.
  q.OptimalAttributes(c.p[0], out.data(), c.weights.data());
  for (uint32_t j = 0; j < N; ++j) EXPECT_NEAR(out[j], (c.a[0][j] + c.a[1][j] + c.a[2][j]) / 3.0, 1e-12);
}

TYPED_TEST(AttributeQuadricTest, GradientsOfConstantAndLinearAttributes) {
  constexpr uint32_t N = TypeParam::N;
  const DecimationVector p0(0, 0, 0), p1(1, 0, 0), p2(0, 1, 0);
  std::vector<double> a0(N, 0.75), a1(N, 0.75), a2(N, 0.75), weights(N, 2.0);
  // Attribute 0 is the corner's x, attribute 1 its y; the rest are constant.
  a0[0] = 0, a1[0] = 1, a2[0] = 0;
  a0[1] = 0, a1[1] = 0, a2[1] = 1;
  // A weight unlike the others shows whether each gradient uses its own: x rises by 1 per unit and
  // gives 3, y gives 2, and the constant attributes give the offset 2 * 0.75 = 1.5.
  weights[0] = 3.0;
  const AttributeQuadric<N> q = AttributeQuadric<N>::FromTriangle(p0, p1, p2, a0.data(), a1.data(), a2.data(), weights.data());
  EXPECT_NEAR(q.Gradient(0)[0], 3.0, 1e-15);
  EXPECT_NEAR(q.Gradient(0)[1], 0.0, 1e-15);
  EXPECT_NEAR(q.Offset(0), 0.0, 1e-15);
  EXPECT_NEAR(q.Gradient(1)[1], 2.0, 1e-15);
  for (uint32_t j = 2; j < N; ++j) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(q.Gradient(j)[k], 0.0, 1e-15);
    EXPECT_NEAR(q.Offset(j), 1.5, 1e-15);
  }
}

TYPED_TEST(AttributeQuadricTest, WithoutAreaWeightOnlyTheGeometryCounts) {
  // A vertex that had no face at set-up carries point and plane terms only; the seam cost and the
  // moves reach it through partner lists.
  constexpr uint32_t N = TypeParam::N;
  AttributeQuadric<N> q = AttributeQuadric<N>::FromPoint(DecimationVector(1, 2, 3));
  q.Scale(2.0);
  const DecimationVector p(2, 2, 3);
  // The point is one unit from (1, 2, 3) along x, so the scaled squared distance is 2.
  EXPECT_EQ(q.Evaluate(p), 2.0);
  // The output is filled beforehand because, with no area weight, OptimalAttributes must leave it
  // as it stands. A caller has to supply the fallback values itself.
  std::vector<double> attributes(N, 0.5), weights(N, 1.0);
  q.OptimalAttributes(p, attributes.data(), weights.data());
  for (double a : attributes) EXPECT_EQ(a, 0.5);
  double m[16], u[4];
  q.ToGeometricQuadric(m, u);
  // Reducing the system must not divide by the zero area weight, which would spread infinities or
  // NaN through the matrix.
  for (int k = 0; k < 16; ++k) EXPECT_TRUE(std::isfinite(m[k]));
  DecimationVector best;
  ASSERT_TRUE(q.FindOptimalPosition(best));
  EXPECT_NEAR((best - DecimationVector(1, 2, 3)).Length(), 0.0, 1e-12);
}

TYPED_TEST(AttributeQuadricTest, VolumeConstraintBordersTheReducedSystemWheneverItIsSet) {
  constexpr uint32_t N = TypeParam::N;
  std::mt19937 random(700 + N);
  AttributeQuadric<N> q = RandomQuadric<N>(random, false);
  double m[16], u[4];
  // gamma0 exactly 0 with gamma set: the constraint stays (every plane through the origin).
  q.SetVolumeTerms(DecimationVector(0.5, -0.25, 1.0), 0.0);
  // With a constraint the vector gamma borders the matrix in the last row and column, and the
  // corner is 0 instead of 1. A zero gamma0 must not be read as no constraint: it is what a mesh
  // around the origin gives, as in the next test.
  q.ToGeometricQuadric(m, u);
  EXPECT_EQ(m[3], 0.5);
  EXPECT_EQ(m[12], 0.5);
  EXPECT_EQ(m[13], -0.25);
  EXPECT_EQ(m[14], 1.0);
  EXPECT_EQ(m[15], 0.0);
  EXPECT_EQ(u[3], 0.0);
  q.SetVolumeTerms(DecimationVector(0.5, -0.25, 1.0), 2.0);
  q.ToGeometricQuadric(m, u);
  EXPECT_EQ(m[15], 0.0);
  // The right side takes gamma0 with the sign it was given.
  EXPECT_EQ(u[3], 2.0);
}

// The faces around one vertex, at the origin and moved by (1, 2, 3): the optimal position with the
// volume kept moves with them. Per-face attribute values pull the optimum off the vertex.
TYPED_TEST(AttributeQuadricTest, OptimalPositionWithVolumeTermsMovesWithTheMesh) {
  constexpr uint32_t N = TypeParam::N;
  std::mt19937 random(800 + N);
  std::uniform_real_distribution<double> value(-1.0, 1.0), radius(0.7, 1.3);
  const int spokes = 6;
  std::vector<DecimationVector> ring;
  for (int s = 0; s < spokes; ++s) {
    const double angle = 2.0 * 3.14159265358979323846 * s / spokes;
    // The heights lie between -0.6 and -0.2, so the vertex is the tip of an uneven six-sided
    // pyramid and the face normals differ enough to fix a position.
    ring.emplace_back(radius(random) * std::cos(angle), radius(random) * std::sin(angle), -0.4 + 0.2 * value(random));
  }
  // Three value sets per face, so neighbouring faces disagree even at the corners they share.
  std::vector<std::vector<double>> values(3 * spokes, std::vector<double>(N));
  for (auto& v : values)
    for (double& a : v) a = value(random);
  const std::vector<double> weights(N, 1.85);

  auto solve = [&](const DecimationVector& shift) {
    AttributeQuadric<N> q;
    for (int s = 0; s < spokes; ++s) {
      const DecimationVector p0 = shift, p1 = ring[s] + shift, p2 = ring[(s + 1) % spokes] + shift;
      AttributeQuadric<N> face = AttributeQuadric<N>::FromTriangle(
          p0, p1, p2, values[3 * s].data(), values[3 * s + 1].data(), values[3 * s + 2].data(), weights.data());
      DecimationVector n = (p1 - p0).Cross(p2 - p0);
      // Normalize returns the old length, twice the area for this cross product, and leaves n as
      // the unit normal that the volume terms need.
      const double area = n.Normalize() / 2.0;
      face.Scale(area);
      // For a position x these terms give area / 3 * n.Dot(x - p0), the signed volume swept over
      // this face when the vertex moves from p0 to x. Summed over the ring, a result of 0 means
      // the enclosed volume is kept. At the origin gamma0 is 0; after the shift it generally is
      // not, so the two solves use different constants for the same shape.
      face.SetVolumeTerms(n * (area / 3.0), -(area / 3.0) * n.Dot(p0));
      q.Add(face);
    }
    DecimationVector best;
    // An ASSERT cannot be used here, because it returns without a value and the lambda has to
    // return a position.
    EXPECT_TRUE(q.FindOptimalPosition(best));
    return best;
  };
  const DecimationVector atOrigin = solve(DecimationVector(0, 0, 0));
  const DecimationVector moved = solve(DecimationVector(1, 2, 3));
  // Were the optimum the vertex itself, the comparison below would say little about how the
  // attribute and volume terms follow a shift.
  EXPECT_GT(atOrigin.Length(), 1e-3);  // the attributes pull it off the vertex
  EXPECT_NEAR(moved.x - atOrigin.x, 1.0, 1e-9);
  EXPECT_NEAR(moved.y - atOrigin.y, 2.0, 1e-9);
  EXPECT_NEAR(moved.z - atOrigin.z, 3.0, 1e-9);
}

}  // namespace

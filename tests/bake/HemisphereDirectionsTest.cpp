// The hemisphere direction tables and the frame of a normal.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "bake/HemisphereDirections.h"

namespace {

using Meshvane::BuildOrthonormalBasis;
using Meshvane::kHemisphereDirectionCount;
using Vec3 = Meshvane::MeshvaneVector3<float>;

// The == operator alone treats 0.0 and -0.0 as equal, so the sign bits are compared too. A NaN
// equals nothing, so a table holding one fails even against its own copy.
bool BitIdentical(const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t k = 0; k < 3; ++k)
      if (std::signbit(a[i][k]) != std::signbit(b[i][k]) || !(a[i][k] == b[i][k])) return false;
  return true;
}

// The tables' rules written out once more from raw generator outputs.
float TestDraw(std::mt19937& generator) {
  // A float keeps 24 significant bits, so the largest generator outputs round up to 2^32 and the
  // draw can be exactly 1: both ends of [0, 1] occur.
  const uint32_t x = static_cast<uint32_t>(generator());
  return static_cast<float>(x) / 4294967296.0f;
}
Vec3 Normalised(Vec3 v) {
  // Each component is divided by the length; multiplying by a reciprocal could round differently,
  // and the entries are compared with EXPECT_EQ.
  const float s = v.x * v.x + v.y * v.y + v.z * v.z;
  if (s == 0.0f) return Vec3(0, 0, 0);
  const float l = std::sqrt(s);
  return Vec3(v.x / l, v.y / l, v.z / l);
}

TEST(HemisphereDirectionsTest, GenerationsAreBitIdenticalAndEqualTheLoadedTables) {
  // The second vector starts with three filler entries that the generator has to replace; left in
  // place they would shift every entry.
  std::vector<Vec3> first, second(3, Vec3(9, 9, 9));
  Meshvane::GenerateUniformHemisphereDirections(first);
  EXPECT_EQ(&Meshvane::GenerateUniformHemisphereDirections(second), &second);
  ASSERT_EQ(first.size(), kHemisphereDirectionCount);
  EXPECT_TRUE(BitIdentical(first, second));
  EXPECT_TRUE(BitIdentical(first, Meshvane::kUniformHemisphereDirections));
  EXPECT_TRUE(BitIdentical(Meshvane::GenerateCosineHemisphereDirections(), Meshvane::kCosineHemisphereDirections));
  EXPECT_FALSE(BitIdentical(Meshvane::kUniformHemisphereDirections, Meshvane::kCosineHemisphereDirections));
}

TEST(HemisphereDirectionsTest, FirstEntriesFollowTheGeneratorInDrawOrder) {
  // Uniform: angle first, then height.
  std::mt19937 uniform(1983);
  for (uint32_t i = 0; i < 16; ++i) {
    // Declarators of one declaration are evaluated left to right, so u1 surely gets the earlier
    // draw; as two arguments of one call their order would be unspecified.
    const float u1 = TestDraw(uniform), u2 = TestDraw(uniform);
    const float phi = static_cast<float>(static_cast<double>(u1) * 6.283185307179586);
    // With z = 1 - 2 u2 the radius in the plane is sqrt(1 - z^2) = 2 s. For u2 = 0.25 that is z =
    // 0.5 and radius 0.866; u2 = 0.75 gives z = -0.5, which fabs folds up to the same height.
    const float s = std::sqrt((1.0f - u2) * u2);
    const Vec3 expected = Normalised(Vec3(2.0f * std::cos(phi) * s, 2.0f * std::sin(phi) * s, std::fabs(1.0f - 2.0f * u2)));
    EXPECT_EQ(Meshvane::kUniformHemisphereDirections[i], expected) << "uniform entry " << i;
  }
  // Cosine-weighted: radius first, then angle.
  std::mt19937 cosine(1983);
  for (uint32_t i = 0; i < 16; ++i) {
    // The square root spreads points evenly over the unit disc, and lifting them onto the sphere
    // makes the density proportional to z. A draw of 0.36 gives r = 0.6 and z = 0.8.
    const float r = std::sqrt(TestDraw(cosine));
    const float phi = static_cast<float>(static_cast<double>(TestDraw(cosine)) * 6.283185307179586);
    const Vec3 expected = Normalised(Vec3(std::cos(phi) * r, std::sin(phi) * r, std::sqrt(1.0f - r * r)));
    EXPECT_EQ(Meshvane::kCosineHemisphereDirections[i], expected) << "cosine entry " << i;
  }
}

TEST(HemisphereDirectionsTest, EntriesAreUnitDirectionsOverTheUpperHemisphereWithTheirDistribution) {
  struct Case {
    const std::vector<Vec3>* table;
    // Expected mean height: z uniform in [0, 1] averages 1/2, a density of 2z averages 2/3.
    double meanZ;
  };
  for (const Case& c : {Case{&Meshvane::kUniformHemisphereDirections, 0.5},
                        Case{&Meshvane::kCosineHemisphereDirections, 2.0 / 3.0}}) {
    ASSERT_EQ(c.table->size(), kHemisphereDirectionCount);
    double sx = 0, sy = 0, sz = 0;
    for (const Vec3& d : *c.table) {
      EXPECT_GE(d.z, 0.0f);
      EXPECT_NEAR(d.Length(), 1.0f, 1e-6f);
      sx += d.x;
      sy += d.y;
      sz += d.z;
    }
    const double n = kHemisphereDirectionCount;
    EXPECT_NEAR(sz / n, c.meanZ, 0.02);
    EXPECT_NEAR(sx / n, 0.0, 0.03);
    EXPECT_NEAR(sy / n, 0.0, 0.03);
  }
}

TEST(HemisphereDirectionsTest, OrthonormalBasisOfTheAxesAndOfRandomDirections) {
  struct Case {
    Vec3 direction, tangent, bitangent;
  };
  // The expected tangent is helper axis x direction, the bitangent direction x tangent: X x Z =
  // (0, -1, 0), then Z x (0, -1, 0) = (1, 0, 0).
  const Case cases[] = {
      {Vec3(0, 0, 1), Vec3(0, -1, 0), Vec3(1, 0, 0)},   // the X axis helps near the pole
      {Vec3(0, 1, 0), Vec3(-1, 0, 0), Vec3(0, 0, 1)},   // the Z axis elsewhere
      {Vec3(0, 0, -1), Vec3(0, 1, 0), Vec3(1, 0, 0)},
  };
  for (const Case& c : cases) {
    Vec3 t, b;
    BuildOrthonormalBasis(c.direction, t, b);
    EXPECT_EQ(t, c.tangent);
    EXPECT_EQ(b, c.bitangent);
  }
  // |z| exactly 0.999 already takes the X axis: the tangent has no x component.
  Vec3 t, b;
  // With the Z axis as helper the tangent here would be (-1, 0, 0); the X axis gives about (0,
  // -0.999, 0.045), so t.x tells the two branches apart.
  const Vec3 edge(0.0f, std::sqrt(1.0f - 0.999f * 0.999f), 0.999f);
  BuildOrthonormalBasis(edge, t, b);
  EXPECT_EQ(t.x, 0.0f);

  std::mt19937 random(7);
  std::normal_distribution<float> gauss;
  for (int i = 0; i < 10000; ++i) {
    Vec3 d(gauss(random), gauss(random), gauss(random));
    // A zero draw has no direction, and the unit-length checks below could not hold for it.
    if (d.Normalize() == 0.0f) continue;
    BuildOrthonormalBasis(d, t, b);
    EXPECT_NEAR(t.Length(), 1.0f, 1e-6f);
    EXPECT_NEAR(b.Length(), 1.0f, 1e-6f);
    EXPECT_NEAR(t.Dot(d), 0.0f, 1e-6f);
    EXPECT_NEAR(b.Dot(d), 0.0f, 1e-6f);
    EXPECT_NEAR(t.Dot(b), 0.0f, 1e-6f);
    const Vec3 c = t.Cross(b);  // right-handed: tangent x bitangent is the direction
    EXPECT_NEAR(c.x, d.x, 1e-6f);
    EXPECT_NEAR(c.y, d.y, 1e-6f);
    EXPECT_NEAR(c.z, d.z, 1e-6f);
  }
  // A zero direction gives a zero frame rather than NaN.
  BuildOrthonormalBasis(Vec3(0, 0, 0), t, b);
  EXPECT_EQ(t, Vec3(0, 0, 0));
  EXPECT_EQ(b, Vec3(0, 0, 0));
}

}  // namespace

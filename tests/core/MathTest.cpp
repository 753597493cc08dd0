/*
 * Checks the small math types and helpers against values worked out by hand: rotation matrices,
 * quaternions, vectors, the disjoint set and the hashes. Each test builds its own values, so they
 * can run in any order. Several expectations fix conventions that callers depend on, such as the
 * direction in which a matrix turns a vector, which root wins a union and the byte order of a
 * hash. Changing one of those is a change of behaviour even where the mathematics would still be
 * consistent.
 */
#include <gtest/gtest.h>

#include "core/DisjointSet.h"
#include "core/Hash.h"
#include "core/Rotation.h"

using namespace Meshvane;

namespace {

// A tolerance of 0 demands equal values, though 0 and -0 still match.
void ExpectMatrixNear(const MeshvaneMatrix3& a, const MeshvaneMatrix3& b, float tol = 1e-6f) {
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(a.e[i], b.e[i], tol) << "element " << i;
}

TEST(RotationTest, AxisAngleCases) {
  MeshvaneMatrix3 m = MeshvaneMatrix3::FromAxisAngle(90, 0, 0, 1);
  ExpectMatrixNear(m, MeshvaneMatrix3{{0, -1, 0, 1, 0, 0, 0, 0, 1}});
  // At 0 degrees the sine and 1 - cosine are both 0, so the axis drops out and the match is exact.
  ExpectMatrixNear(MeshvaneMatrix3::FromAxisAngle(0, 0.3f, -2, 5), MeshvaneMatrix3::Identity(), 0);
  // An axis of length 2 scales the t-terms by 4.
  MeshvaneMatrix3 unit = MeshvaneMatrix3::FromAxisAngle(60, 1, 0, 0);
  MeshvaneMatrix3 twice = MeshvaneMatrix3::FromAxisAngle(60, 2, 0, 0);
  const float c = std::cos(60 * kDegreesToRadians);
  // With cos 60 = 0.5 the first element is 1 for the unit axis and 4 * 0.5 + 0.5 = 2.5 for the
  // longer one, so callers who want a pure rotation must pass a unit axis.
  EXPECT_NEAR(unit.e[0] - c, 1 - c, 1e-6f);
  EXPECT_NEAR(twice.e[0] - c, 4 * (1 - c), 1e-6f);
  // Transform maps (1,0,0) to (0,-1,0) for the 90 degree z rotation as laid out.
  MeshvaneVector3<float> v = m.Transform(MeshvaneVector3<float>(1, 0, 0));
  EXPECT_NEAR(v.x, 0, 1e-6f);
  EXPECT_NEAR(v.y, -1, 1e-6f);
}

TEST(RotationTest, EulerMultiplyAndInverse) {
  ExpectMatrixNear(MeshvaneMatrix3::FromEulerAngles(0, 0, 0), MeshvaneMatrix3::Identity(), 0);
  MeshvaneMatrix3 r = MeshvaneMatrix3::FromEulerAngles(0.3f, -1.1f, 2.0f);
  ExpectMatrixNear(MeshvaneMatrix3::Identity().Multiply(r), r, 0);
  ExpectMatrixNear(r.Multiply(r.Inverse()), MeshvaneMatrix3::Identity(), 1e-5f);
  // A rotation's inverse is its transpose.
  ExpectMatrixNear(r.Inverse(), r.Transpose(), 1e-5f);

  MeshvaneMatrix3 det2{{2, 0, 0, 0, 1, 0, 0, 0, 1}};
  ExpectMatrixNear(det2.Inverse(), MeshvaneMatrix3{{0.5f, 0, 0, 0, 1, 0, 0, 0, 1}}, 0);
  MeshvaneMatrix3 tiny{{1e-7f, 0, 0, 0, 1e-7f, 0, 0, 0, 1e-7f}};  // determinant 1e-21
  // A determinant this small is answered with the identity, not with 1e7 on the diagonal.
  ExpectMatrixNear(tiny.Inverse(), MeshvaneMatrix3::Identity(), 0);
}

TEST(RotationTest, QuaternionMatchesMatrix) {
  // 90 degrees about z: (0, 0, sin 45, cos 45).
  const float h = std::sqrt(0.5f);
  MeshvaneQuaternion q{0, 0, h, h};
  // The quaternion takes (1, 0, 0) to (0, 1, 0), while Transform with the 90 degree z matrix above
  // gives (0, -1, 0). The two can't be swapped without reversing the turn.
  MeshvaneVector3<float> v = q.Rotate(MeshvaneVector3<float>(1, 0, 0));
  EXPECT_NEAR(v.x, 0, 1e-6f);
  EXPECT_NEAR(v.y, 1, 1e-6f);
  EXPECT_NEAR(v.z, 0, 1e-6f);
  // Round trip: rotating by q then by its conjugate gives the vector back.
  MeshvaneQuaternion a{0.1f, -0.5f, 0.3f, 0.8f};
  const float n = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z + a.w * a.w);
  // The conjugate undoes a rotation only at unit length, and these components start with length
  // sqrt(0.99).
  a = {a.x / n, a.y / n, a.z / n, a.w / n};
  MeshvaneQuaternion conj{-a.x, -a.y, -a.z, a.w};
  MeshvaneVector3<float> p(1.5f, -2, 0.25f);
  MeshvaneVector3<float> back = conj.Rotate(a.Rotate(p));
  EXPECT_NEAR(back.x, p.x, 1e-5f);
  EXPECT_NEAR(back.y, p.y, 1e-5f);
  EXPECT_NEAR(back.z, p.z, 1e-5f);
}

TEST(VectorTest, NormalizeAndFiniteness) {
  MeshvaneVector3<float> v(3, 4, 0);
  // The return value is the length before scaling. A zero vector returns 0 and stays unchanged.
  EXPECT_EQ(v.Normalize(), 5.0f);
  EXPECT_FLOAT_EQ(v.x, 0.6f);
  EXPECT_FLOAT_EQ(v.y, 0.8f);
  MeshvaneVector3<double> zero(0, 0, 0);
  EXPECT_EQ(zero.Normalize(), 0.0);
  EXPECT_EQ(zero, MeshvaneVector3<double>(0, 0, 0));

  // Subnormal values and negative zero count as finite.
  EXPECT_TRUE(MeshvaneVector3<float>(1e-40f, 0, -0.0f).IsFinite());
  EXPECT_FALSE(MeshvaneVector3<float>(INFINITY, 0, 0).IsFinite());
  EXPECT_FALSE(MeshvaneVector3<float>(0, 0, NAN).IsFinite());
  EXPECT_FALSE(IsFiniteFloat(-INFINITY));
  EXPECT_TRUE(IsFiniteFloat(1e-45f));
  EXPECT_EQ(MeshvaneVector2<float>(1, -2).Scale(3), MeshvaneVector2<float>(3, -6));
}

TEST(DisjointSetTest, EqualRanksPutTheFirstRootUnderTheSecond) {
  DisjointSet set(4);
  set.Union(0, 1);
  EXPECT_EQ(set.Find(0), 1u);
  EXPECT_EQ(set.GetNode(1).rank, 1u);
  // The root of 0 is 1, which has the higher rank, so 2 goes under it and the rank stays 1.
  set.Union(2, 0);
  EXPECT_EQ(set.Find(2), 1u);
  EXPECT_EQ(set.GetNode(1).rank, 1u);
  set.Union(3, 3);
  EXPECT_EQ(set.Find(3), 3u);
  EXPECT_EQ(set.GetNode(3).rank, 0u);
}

TEST(DisjointSetTest, FindCompressesTheWholePath) {
  DisjointSet set(8);
  set.Union(0, 1);
  set.Union(2, 3);
  set.Union(1, 3);  // 1 under 3
  set.Union(4, 5);
  set.Union(6, 7);
  set.Union(5, 7);
  // The unions up to here were given roots, so no path has been shortened before Find runs.
  set.Union(3, 7);  // 3 under 7: 0 -> 1 -> 3 -> 7
  EXPECT_EQ(set.Find(0), 7u);
  EXPECT_EQ(set.GetNode(0).parent, 7u);
}

TEST(HashTest, FnvAndCombine) {
  // FNV-1a of the four bytes 00 00 00 00.
  uint64_t h = kFnvOffsetBasis;
  // XOR with a zero byte changes nothing, which leaves one multiplication for each byte.
  for (int i = 0; i < 4; ++i) h *= kFnvPrime;
  EXPECT_EQ(HashUInt32(0), h);
  uint32_t value = 0x04030201;
  // The lowest byte of the value is hashed first.
  EXPECT_EQ(HashUInt32(value), HashBytes("\x01\x02\x03\x04", 4));
  const uint64_t a = HashUInt32(1), b = HashUInt32(2);
  EXPECT_EQ(HashIndexPair(1, 2), a ^ (b + 0x9e3779b9ull + (a << 6) + (a >> 2)));
  // The second hash is mixed with shifted copies of the first, so the order of the pair counts.
  EXPECT_NE(HashIndexPair(1, 2), HashIndexPair(2, 1));
}

}  // namespace

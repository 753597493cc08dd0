// MeshvaneQuaternion::Rotate is part of the public header: a host that sees only the header (and
// links nothing of the library) can call it.
#include <cmath>

#include "HostLibrary.h"

TEST(QuaternionHostTest, RotateWorksFromTheHeaderAlone) {
  // 90 degrees about z turns x into y; a half turn about x flips y and z.
  const float h = std::sqrt(0.5f);
  const Meshvane::MeshvaneVector3<float> v = Meshvane::MeshvaneQuaternion{0, 0, h, h}.Rotate({1, 0, 0});
  EXPECT_NEAR(v.x, 0.0f, 1e-6f);
  EXPECT_NEAR(v.y, 1.0f, 1e-6f);
  EXPECT_NEAR(v.z, 0.0f, 1e-6f);
  const Meshvane::MeshvaneVector3<float> w = Meshvane::MeshvaneQuaternion{1, 0, 0, 0}.Rotate({1, 2, 3});
  EXPECT_EQ(w, Meshvane::MeshvaneVector3<float>(1, -2, -3));
}

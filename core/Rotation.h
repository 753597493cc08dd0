// 3x3 rotation matrices and quaternions for view set-up, mesh transforms and the toolkit.
#pragma once

#include "Meshvane.h"
#include "core/Angles.h"

namespace Meshvane {

constexpr double kInverseDeterminantEpsilon = 1e-20;

// Nine floats; maps (x, y, z) to (e0 x + e3 y + e6 z, e1 x + e4 y + e7 z, e2 x + e5 y + e8 z).
struct MeshvaneMatrix3 {
  float e[9];

  static MeshvaneMatrix3 Identity() { return MeshvaneMatrix3{{1, 0, 0, 0, 1, 0, 0, 0, 1}}; }
  // Angle in degrees first; the axis is used as given, not normalised.
  static MeshvaneMatrix3 FromAxisAngle(float angleDegrees, float x, float y, float z);
  // Angles in radians.
  static MeshvaneMatrix3 FromEulerAngles(float ax, float ay, float az);

  MeshvaneMatrix3 Multiply(const MeshvaneMatrix3& other) const;
  // The identity for a matrix whose determinant is at most 1e-20 in magnitude.
  MeshvaneMatrix3 Inverse() const;
  MeshvaneMatrix3 Transpose() const;

  MeshvaneVector3<float> Transform(const MeshvaneVector3<float>& v) const {
    return MeshvaneVector3<float>(e[0] * v.x + e[3] * v.y + e[6] * v.z, e[1] * v.x + e[4] * v.y + e[7] * v.z,
                                  e[2] * v.x + e[5] * v.y + e[8] * v.z);
  }
};

extern const MeshvaneMatrix3 kMatrix3Identity;

// MeshvaneQuaternion and its Rotate live in the public header: skeleton joints carry one, and a
// host may rotate with it.

}  // namespace Meshvane

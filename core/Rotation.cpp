/*
 * Builds 3x3 rotations from an axis or from three angles, and combines, inverts and transposes
 * them. Elements lie column by column: e[3 * j + i] is row i of column j, the layout Transform
 * reads.
 */
#include "core/Rotation.h"

#include <cmath>

namespace Meshvane {

const MeshvaneMatrix3 kMatrix3Identity = MeshvaneMatrix3::Identity();

MeshvaneMatrix3 MeshvaneMatrix3::FromAxisAngle(float angleDegrees, float x, float y, float z) {
  // A 90 degree turn about (0, 0, 1) gives e[1] = -1 and e[3] = 1, so Transform takes (1, 0, 0) to
  // (0, -1, 0).
  const float r = DegreesToRadians(angleDegrees);
  const float c = std::cos(r), s = std::sin(r), t = 1.0f - c;
  return MeshvaneMatrix3{{x * x * t + c, x * y * t - s * z, x * z * t + s * y,
                          x * y * t + s * z, y * y * t + c, y * z * t - s * x,
                          x * z * t - s * y, y * z * t + s * x, z * z * t + c}};
}

MeshvaneMatrix3 MeshvaneMatrix3::FromEulerAngles(float ax, float ay, float az) {
  const float sx = std::sin(ax), cx = std::cos(ax);
  const float sy = std::sin(ay), cy = std::cos(ay);
  const float sz = std::sin(az), cz = std::cos(az);
  // Transform with this result turns about x first, then y, then z.
  return MeshvaneMatrix3{{cz * cy, sz * cy, -sy,
                          cz * sx * sy - sz * cx, sz * sx * sy + cz * cx, cy * sx,
                          cz * cx * sy + sz * sx, sz * cx * sy - cz * sx, cy * cx}};
}

MeshvaneMatrix3 MeshvaneMatrix3::Multiply(const MeshvaneMatrix3& other) const {
  MeshvaneMatrix3 result;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      float sum = 0.0f;
      // Row i of this times column j of other, so Transform with the product applies other first.
      for (int k = 0; k < 3; ++k) sum += e[3 * k + i] * other.e[3 * j + k];
      result.e[3 * j + i] = sum;
    }
  return result;
}

MeshvaneMatrix3 MeshvaneMatrix3::Inverse() const {
  const float m = e[4] * e[8] - e[5] * e[7];
  const float o = e[6] * e[5] - e[3] * e[8];
  const float r = e[3] * e[7] - e[6] * e[4];
  const float d = e[0] * m + e[1] * o + e[2] * r;
  // A uniform scale of 1e-7 has determinant 1e-21 and so yields the identity.
  if (std::fabs(static_cast<double>(d)) <= kInverseDeterminantEpsilon) return Identity();
  const float q = 1.0f / d;
  return MeshvaneMatrix3{{m * q, (e[2] * e[7] - e[1] * e[8]) * q, (e[1] * e[5] - e[2] * e[4]) * q,
                          o * q, (e[0] * e[8] - e[6] * e[2]) * q, (e[3] * e[2] - e[0] * e[5]) * q,
                          r * q, (e[6] * e[1] - e[0] * e[7]) * q, (e[0] * e[4] - e[3] * e[1]) * q}};
}

MeshvaneMatrix3 MeshvaneMatrix3::Transpose() const {
  return MeshvaneMatrix3{{e[0], e[3], e[6], e[1], e[4], e[7], e[2], e[5], e[8]}};
}

}  // namespace Meshvane

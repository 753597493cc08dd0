// Angles between normals, measured the one way every mesh tool of the library agrees on.
//
// The angle is taken in degrees and rounded to two decimals before it is compared, so that two
// faces built at exactly 40 degrees compare as 40.00 whatever the float rounding of their normals
// did, and a hard angle of 40 keeps them apart while 40.01 joins them. The comparison is strict and
// NaN never passes it.
#pragma once

#include <cmath>

#include "Meshvane.h"

namespace Meshvane {

// The radians-to-degrees factor of normal and feature angles: 180 / pi rounded to float. A
// different factor moves some rounded angles by 0.01 degree, so faces at exactly a hard angle
// would join or split the other way and normals, tangents and vertex counts would change.
constexpr float kRadiansToDegrees = 57.29578f;
// The tangent-basis merge's factor: 180.0f / 3.1415927f divided in float, one float step below the
// one above. It decides which wedges share a tangent frame; kept apart so both merges stay as they are.
constexpr float kTangentBasisRadiansToDegrees = 57.295776f;

// Rounds half away from zero to the given number of decimals.
inline float RoundToDecimals(float value, int decimals) {
  float scale = 1.0f;
  for (int i = 0; i < decimals; ++i) scale *= 10.0f;
  const float a = value * scale;
  return (a < 0.0f ? std::ceil(a - 0.5f) : std::floor(a + 0.5f)) / scale;
}

// Angle in degrees, rounded to two decimals, between two directions given their dot product.
inline float RoundedAngleFromDot(float dot, float radiansToDegrees = kRadiansToDegrees) {
  // Written out rather than std::clamp so that a NaN dot product stays NaN.
  const float clamped = dot > 1.0f ? 1.0f : (dot < -1.0f ? -1.0f : dot);
  return RoundToDecimals(std::acos(clamped) * radiansToDegrees, 2);
}

inline float RoundedAngleBetween(const MeshvaneVector3<float>& a, const MeshvaneVector3<float>& b,
                                 float radiansToDegrees = kRadiansToDegrees) {
  return RoundedAngleFromDot(a.Dot(b), radiansToDegrees);
}

// True when the threshold strictly exceeds the rounded angle; false for a NaN angle.
inline bool IsAngleWithin(float roundedAngle, float thresholdDegrees) { return thresholdDegrees > roundedAngle; }

inline bool AreNormalsWithinAngle(const MeshvaneVector3<float>& a, const MeshvaneVector3<float>& b,
                                  float thresholdDegrees, float radiansToDegrees = kRadiansToDegrees) {
  return IsAngleWithin(RoundedAngleBetween(a, b, radiansToDegrees), thresholdDegrees);
}

}  // namespace Meshvane

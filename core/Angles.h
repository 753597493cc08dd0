// Pi and the conversions from degrees to radians.
//
// Thresholds and rotations depend on the exact float a conversion rounds to, so every place takes
// its constant from here and keeps its own order of operations: degrees * (pi / 180) and
// (degrees * pi) / 180 are different floats for about 43 % of the float angles.
#pragma once

namespace Meshvane {

constexpr double kPi = 3.14159265358979323846;
// Exact: doubling only moves the exponent.
constexpr double kTwoPi = 2.0 * kPi;
// Pi rounded to float (3.1415927f); twice or half of it is exact in float too.
constexpr float kPiFloat = 3.14159265358979323846f;

// Pi / 180 rounded to float. The toolkit's rotation, the repairs' angle limits, the page transform's
// rotation, hue rotation and the matrices all go through it, so a change here moves each of those
// angles by up to one float step.
constexpr float kDegreesToRadians = 0.017453292f;

constexpr float DegreesToRadians(float degrees) { return degrees * kDegreesToRadians; }

// Degrees times pi, then over 180, in the precision of T: the tangent generator's threshold (float)
// and a camera's field of view (double) are converted this way.
template <typename T>
constexpr T DegreesToRadiansThroughPi(T degrees) {
  return degrees * static_cast<T>(kPi) / static_cast<T>(180);
}

static_assert(static_cast<float>(kPi) == kPiFloat);

}  // namespace Meshvane

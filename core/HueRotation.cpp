/*
 * Applies the rotation matrix about the grey axis to a colour's RGB part.
 */
#include "core/HueRotation.h"

#include <cmath>

#include "core/Angles.h"

namespace Meshvane {

namespace {

float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

}  // namespace

MeshvaneColorRGBA<float> RotateHue(const MeshvaneColorRGBA<float>& color, float angleDegrees) {
  const float a = DegreesToRadians(angleDegrees);
  const float c = std::cos(a);
  const float s = std::sin(a);
  const float k = (1.0f - c) / 3.0f;
  const float q = s * std::sqrt(1.0f / 3.0f);
  // The weights k + c, k - q and k + q add up to 1, so greys keep their value. At 120 degrees they
  // are about 0, 0 and 1, which turns red into green.
  const float r = color.r * (k + c) + color.g * (k - q) + color.b * (k + q);
  const float g = color.r * (k + q) + color.g * (k + c) + color.b * (k - q);
  const float b = color.r * (k - q) + color.g * (k + q) + color.b * (k + c);
  return MeshvaneColorRGBA<float>(Clamp01(r), Clamp01(g), Clamp01(b), Clamp01(color.a));
}

}  // namespace Meshvane

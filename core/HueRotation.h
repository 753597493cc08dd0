// Hue rotation of a colour about the grey axis, for debug colours and mesh-identifier pages.
#pragma once

#include "Meshvane.h"

namespace Meshvane {

// Rotates the RGB part about (1, 1, 1) / sqrt(3) by the angle in degrees; every channel, alpha
// included, is clamped to 0..1.
MeshvaneColorRGBA<float> RotateHue(const MeshvaneColorRGBA<float>& color, float angleDegrees);

}  // namespace Meshvane

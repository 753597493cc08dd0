// Fixed tables of unit directions over the +Z hemisphere, and the frame that carries a table
// direction onto a surface normal. The bake's occlusion estimates and the occlusion cull's
// hemisphere ray tests read them; nothing here depends on either.
//
// The tables come from a Mersenne Twister (MT19937) seeded with 1983, so every process, machine
// and thread count sees the same directions. Each entry takes two draws u in [0, 1]: the next
// 32-bit output converted to float (rounded to nearest) and divided by 2^32, so the largest
// outputs give exactly 1.
//   uniform: phi = 2 pi u1, z = |1 - 2 u2|, the circle radius 2 sqrt((1 - u2) u2) (area-preserving
//            map of the sphere onto the cylinder, folded onto z >= 0);
//   cosine:  r = sqrt(u1), phi = 2 pi u2, z = sqrt(1 - r^2) (a uniform disc lifted onto the
//            hemisphere, Malley's method), so directions are denser towards the pole.
// Every entry is then normalised in float.
#pragma once

#include <cstdint>
#include <vector>

#include "Meshvane.h"

namespace Meshvane {

constexpr uint32_t kHemisphereDirectionCount = 1024;

// Built while the library loads, before any operation can run, and never written afterwards: any
// number of threads may read them.
extern const std::vector<MeshvaneVector3<float>> kUniformHemisphereDirections;
extern const std::vector<MeshvaneVector3<float>> kCosineHemisphereDirections;

// Fills table with the kHemisphereDirectionCount uniformly distributed directions (the content of
// kUniformHemisphereDirections) and returns it. Every call gives the same bits.
std::vector<MeshvaneVector3<float>>& GenerateUniformHemisphereDirections(std::vector<MeshvaneVector3<float>>& table);
// The kHemisphereDirectionCount cosine-weighted directions (the content of
// kCosineHemisphereDirections).
std::vector<MeshvaneVector3<float>> GenerateCosineHemisphereDirections();

// Completes the unit direction to a right-handed frame (tangent, bitangent, direction): the
// tangent is the normalised cross product of an auxiliary axis with the direction (the Z axis
// unless |direction.z| is 0.999 or more, then the X axis; (0, 0, 0) when the product is zero), the
// bitangent direction x tangent, not normalised again. A table direction (u, v, w) maps to
// u tangent + v bitangent + w direction.
void BuildOrthonormalBasis(const MeshvaneVector3<float>& direction, MeshvaneVector3<float>& tangent,
                           MeshvaneVector3<float>& bitangent);

}  // namespace Meshvane

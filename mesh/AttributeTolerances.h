// How far apart two wedges' attribute values may lie and still count as the same value, defined
// once so that the tangent tools, the texture seam analysis and the vertex-buffer builder agree on
// where a seam runs.
#pragma once

namespace Meshvane {

// Texture coordinates, per component (2^-10).
constexpr float kTexCoordMatchTolerance = 0.0009765625f;

// Unit directions (normals, tangents, binormals), per component.
constexpr float kDirectionMatchTolerance = 2e-5f;

}  // namespace Meshvane

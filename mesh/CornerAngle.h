// The interior angle of a face at one of its corners, the weight that corner-angle smoothing
// gives the face at that vertex.
#pragma once

#include <cmath>
#include <cstdint>

#include "mesh/MeshvaneMeshData.h"

namespace Meshvane {

// Radians. A corner with a zero-length edge gets 0.01, and the cosine is capped at 0.9999 so a
// sliver still weighs about 0.0141 rather than nothing.
inline float CalculateWedgeCornerAngle(const MeshvaneMeshData& mesh, uint32_t wedge) {
  const uint32_t face = wedge / 3;
  const MeshvaneVector3<float>& p = mesh.VertexPositions[mesh.WedgeIndices[wedge]];
  MeshvaneVector3<float> toNext = mesh.VertexPositions[mesh.WedgeIndices[3 * face + (wedge + 1) % 3]] - p;
  MeshvaneVector3<float> toPrevious = mesh.VertexPositions[mesh.WedgeIndices[3 * face + (wedge + 2) % 3]] - p;
  if (toNext.LengthSquared() == 0.0f || toPrevious.LengthSquared() == 0.0f) return 0.01f;
  if (toNext.Normalize() == 0.0f || toPrevious.Normalize() == 0.0f) return 0.01f;
  float cosine = toNext.Dot(toPrevious);
  cosine = cosine < -1.0f ? -1.0f : (cosine > 0.9999f ? 0.9999f : cosine);
  return std::acos(cosine);
}

}  // namespace Meshvane

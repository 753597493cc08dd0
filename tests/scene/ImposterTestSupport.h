// Face directions of imposter meshes, computed from corner order and FrontFaceWindingOrder alone.
#pragma once

#include <cmath>

#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

// The unit direction face f faces: (b - a) x (c - a) under order 1, the opposite under any other.
inline MeshvaneVector3<float> FacingOf(const MeshvaneMesh& mesh, uint32_t face) {
  const auto& p = mesh.VertexPositions;
  const auto& w = mesh.WedgeIndices;
  const MeshvaneVector3<float> a = p[w[3 * face]], b = p[w[3 * face + 1]], c = p[w[3 * face + 2]];
  MeshvaneVector3<float> n = (b - a).Cross(c - a);
  n.Normalize();
  return mesh.GetFrontFaceWindingOrder() == 1 ? n : -n;
}

inline MeshvaneVector3<float> FaceCentroid(const MeshvaneMesh& mesh, uint32_t face) {
  const auto& p = mesh.VertexPositions;
  const auto& w = mesh.WedgeIndices;
  return (p[w[3 * face]] + p[w[3 * face + 1]] + p[w[3 * face + 2]]) * (1.0f / 3.0f);
}

}  // namespace Meshvane

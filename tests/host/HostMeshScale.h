// Face counts and unit changes of a mesh through the public header, for the host tests that run
// one geometry in several units.
#pragma once

#include <cstdint>

#include "Meshvane.h"

namespace hosttest {

inline uint64_t FaceCount(const Meshvane::IMeshvaneMesh* mesh) {
  uint64_t wedges = 0;
  mesh->GetWedgeIndices(&wedges);
  return wedges / 3;
}

// Multiplies every position by the factor (a power of two changes the unit exactly).
inline void ScalePositions(Meshvane::IMeshvaneMesh* mesh, float factor) {
  uint64_t count = 0;
  Meshvane::MeshvaneVector3<float>* p = mesh->GetVertexPositions(&count);
  for (uint64_t v = 0; v < count; ++v) p[v] = p[v] * factor;
}

}  // namespace hosttest

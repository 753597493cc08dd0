// Bounding volumes of point sets that are not a mesh's whole vertex array (the mesh's own bounding
// box and spheres are its members).
#pragma once

#include <cstdint>

#include "Meshvane.h"

namespace Meshvane {

// The smallest sphere around count points (the mesh's CalculateMinimalBoundingSphere runs this on
// its vertices). False for no points, or when no support set is found.
bool CalculateMinimalBoundingSphereOfPoints(const MeshvaneVector3<float>* points, uint32_t count,
                                            MeshvaneVector3<float>& center, float& radius);

}  // namespace Meshvane

// How far a reduced mesh has moved from the mesh it was made from, so that a smart strategy can
// tell whether one of its later passes left a result worse than an earlier one.
#pragma once

#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

// The largest distance between the two surfaces, both ways, sampled at every face's corners, edge
// midpoints and centroid against the other mesh's nearest face. Positions only; 0 for two empty
// meshes, infinity when only one is empty. The figure is in the meshes' own units, so two results
// of the same source compare the same way at any scale.
double LargestSurfaceDeparture(const MeshvaneMesh& source, const MeshvaneMesh& result);

}  // namespace Meshvane

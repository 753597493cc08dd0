// The shell growth of the ShellGrowing strategy (the entry point UnwrapByShellGrowing is declared
// in UnwrapOperation.h): starting from the largest face not yet placed, a shell grows over
// edge-connected faces whose normals stay within a cone around the seed face's normal, every face
// projected flat onto the seed's plane, until every face has been tried.
#pragma once

#include "uv/ShellProjection.h"

namespace Meshvane {

// Grows the shells from the faces in order of area, largest first (equal areas by face index).
// A shell takes in neighbours across edges run the other way round (with agreeing wedge normals
// when `useNormals`) whose normal makes a cosine of at least `minimumCosine` with the seed's,
// closest to the seed's direction first; a face that would project folded or overlap its shell
// is left for a later shell. Faces of zero area never join. A seed that folds in its own
// projection (only rounding on a nearly degenerate face can do that) leaves the seed list as a
// zero-area face does and keeps the refused projection.
void GrowShellsFromSeeds(const MeshvaneMesh& mesh, const ShellGrowthInput& input, float minimumCosine, bool useNormals,
                         const ShellGrowthProgress& progress, GrownShells& shells);

}  // namespace Meshvane

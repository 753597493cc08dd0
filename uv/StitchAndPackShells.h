// The common end of the hard-surface and shell-growing strategies: the output set holds one planar
// projection per shell, in 3D units and at arbitrary places; this turns it into the final layout.
#pragma once

#include "mesh/MeshvaneMesh.h"
#include "uv/ShellProjection.h"
#include "uv/UnwrapOperation.h"

namespace Meshvane {

// The seam snapping tolerance (in UV units of the first pack) of the settings' ShadingImportance:
// 1.0, 0.1, 0.05, 0.01, 0.005, 0.0001 for levels 0 to 5, 0.01 for any other level (without a log
// line; the strategy's own reading of the level logs it).
float MapImportanceToSeamSnapTolerance(const UnwrapSettings& settings);

// On the output's set TexCoordIndexOutput: flips mirrored shells; stitches neighbouring shells
// when StitchShells is set (the turn limited to quarter turns unless the strategy is ShellGrowing);
// packs into a square of the larger texture side; stitches again; snaps seam coordinates closer
// than the snapping tolerance; packs into the settings' texture size, splitting at normal seams
// when asked. Both packs use a gutter of at least 1. True when the second pack succeeded; a failed
// pack ends the step with the set as far as it got.
//
// Progress (only with a callback): the first stitching 0.3 to 0.5, the first pack 0.5 to 0.7, the
// second stitching 0.7 to 0.8, the second pack 0.8 to 0.99, and 1.0 on success.
bool StitchAndPackShells(UnwrapOperation& operation, const IMeshvaneMesh* input, IMeshvaneMesh* output,
                         const UnwrapSettings& settings, const IndexMultimap& faceNeighbours);

// The growth's progress function of a strategy: empty without a callback.
ShellGrowthProgress MakeShellGrowthProgress(UnwrapOperation& operation, const IMeshvaneMesh* input,
                                            IMeshvaneMesh* output);

// Writes the grown shells into the output's set and finishes with StitchAndPackShells; fills the
// shell count and the growth time (`growthSeconds`) of the statistics.
UnwrapResult PackGrownShells(UnwrapOperation& operation, const IMeshvaneMesh* input, IMeshvaneMesh* output,
                             const UnwrapSettings& settings, const ShellGrowthInput& growth, const GrownShells& shells,
                             double growthSeconds);

}  // namespace Meshvane

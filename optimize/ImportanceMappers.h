// Importance levels (MeshFeatureImportance, 0 to 5) turned into the numeric weights the
// decimators take. Each mapper is a table lookup; a level outside 0..5 (also a negative one read
// as a signed value) is looked up again on default settings, so it gets the strategy-4 value.
#pragma once

#include "Meshvane.h"
#include "optimize/MeshBuildParameters.h"

namespace Meshvane {

double MapShadingImportanceToClusterWeight(const OptimizeSettings& settings);
double MapShadingImportanceToSeamPenalty(const OptimizeSettings& settings, const MeshBuildParameters& parameters);
double MapShadingImportanceToNormalWeight(const OptimizeSettings& settings);
// Strategy 4 only; any other strategy is a broken invariant.
double MapBorderImportanceToWeight(const OptimizeSettings& settings);
double MapTextureImportanceToTexCoordWeight(const OptimizeSettings& settings);
double MapSkinningImportanceToWeight(const OptimizeSettings& settings);

}  // namespace Meshvane

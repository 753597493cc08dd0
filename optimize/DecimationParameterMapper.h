// The one place where a decimation driver's inputs become decimator parameters: the settings, the
// build measurement, the optimize operation's own switches and callbacks, and the debug hook.
#pragma once

#include "Meshvane.h"
#include "optimize/MeshBuildParameters.h"
#include "optimize/VertexAttributeLayout.h"
#include "optimize/decimation/DecimationParameters.h"

namespace Meshvane {

class OptimizeOperation;
struct DecimationProgressContext;
struct SmartOptimizerState;

// True when every attribute weight and weight factor the debug hook sets (any value but -1) is a
// positive finite number; otherwise an error line names the value: every optimal attribute value
// is divided by its weight. A null hook sets nothing.
bool HasUsableAttributeWeights(const IOptimizerDebugHook* hook);

// Fills `out` for one run over a mesh of the given layout, which must outlive the run. Progress is
// forwarded through `progress` when the operation has a progress callback. False, with `out`
// untouched, when HasUsableAttributeWeights refuses the hook.
bool MapDecimationParameters(const OptimizeSettings& settings, const MeshBuildParameters& build,
                             const OptimizeOperation& operation, const IOptimizerDebugHook* hook,
                             const VertexAttributeLayout& layout, DecimationProgressContext* progress,
                             DecimationParameters& out);

// The parameters a smart state changes on top of MapDecimationParameters: its border weight,
// minimum face weight, border-to-border limit and seam move limit, the seam penalty lowered by its
// accumulated error, the smart-step trigger, and for strategy 3 its face minimum and the choice
// between the deviation bound and the weight-normalised error limit. The state must outlive the
// run (the step trigger calls back into it).
void ApplySmartStateParameters(const OptimizeSettings& settings, const IOptimizerDebugHook* hook,
                               SmartOptimizerState& state, DecimationParameters& out);

}  // namespace Meshvane

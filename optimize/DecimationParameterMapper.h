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

}  // namespace Meshvane

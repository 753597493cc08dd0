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

// Fills `out` for one run over a mesh of the given layout, which must outlive the run. Progress is
// forwarded through `progress` when the operation has a progress callback. False, with an error
// line naming the value, when the debug hook sets an attribute weight or weight factor that is not
// a positive finite number: every optimal attribute value is divided by its weight.
bool MapDecimationParameters(const OptimizeSettings& settings, const MeshBuildParameters& build,
                             const OptimizeOperation& operation, const IOptimizerDebugHook* hook,
                             const VertexAttributeLayout& layout, DecimationProgressContext* progress,
                             DecimationParameters& out);

}  // namespace Meshvane

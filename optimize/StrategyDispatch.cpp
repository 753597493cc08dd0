// The decimation road of every strategy but the position-only one, by attribute count.
#include "core/MessageLog.h"
#include "optimize/OptimizeOperation.h"

namespace Meshvane {

bool OptimizeOperation::DispatchStrategy(uint32_t, const IMeshvaneMesh*, IMeshvaneMesh*, const MeshBuildParameters&,
                                         const OptimizeSettings& settings, OptimizeResult&) {
  switch (static_cast<OptimizeAlgorithmStrategy>(settings.AlgorithmStrategy)) {
    case OptimizeAlgorithmStrategy::AttributeQuadric:
    case OptimizeAlgorithmStrategy::GeometricQuadric:
    case OptimizeAlgorithmStrategy::SmartIterative:
    case OptimizeAlgorithmStrategy::SmartStaged:
      // These need the attribute-aware decimator, which this build does not have yet.
      LogError("Optimization strategy %u is not available in this build; use strategy 2 (PositionOnly).",
               settings.AlgorithmStrategy);
      return false;
    default:
      LogError("Invalid algorithm strategy=%i", static_cast<int>(settings.AlgorithmStrategy));
      return false;
  }
}

}  // namespace Meshvane

// The decimation road of every strategy but the position-only one, by attribute count.
#include "core/MessageLog.h"
#include "optimize/OptimizeOperation.h"

namespace Meshvane {

bool OptimizeOperation::IsStrategyAvailable(uint32_t strategy) {
  switch (static_cast<OptimizeAlgorithmStrategy>(strategy)) {
    case OptimizeAlgorithmStrategy::AttributeQuadric:
    case OptimizeAlgorithmStrategy::GeometricQuadric:
    case OptimizeAlgorithmStrategy::SmartIterative:
    case OptimizeAlgorithmStrategy::SmartStaged:
      // These need the attribute-aware decimator, which this build does not have yet.
      LogError("Optimization strategy %u is not available in this build; use strategy 2 (PositionOnly).", strategy);
      return false;
    default:
      // Strategy 2, and values outside the enumeration, which the dispatch refuses after the
      // measurement.
      return true;
  }
}

bool OptimizeOperation::DispatchStrategy(uint32_t, const IMeshvaneMesh*, IMeshvaneMesh*, const MeshBuildParameters&,
                                         const OptimizeSettings& settings, OptimizeResult&) {
  switch (static_cast<OptimizeAlgorithmStrategy>(settings.AlgorithmStrategy)) {
    case OptimizeAlgorithmStrategy::AttributeQuadric:
    case OptimizeAlgorithmStrategy::GeometricQuadric:
    case OptimizeAlgorithmStrategy::SmartIterative:
    case OptimizeAlgorithmStrategy::SmartStaged:
      return IsStrategyAvailable(settings.AlgorithmStrategy);
    default:
      LogError("Invalid algorithm strategy=%i", static_cast<int>(settings.AlgorithmStrategy));
      return false;
  }
}

}  // namespace Meshvane

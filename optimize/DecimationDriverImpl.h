// Definitions of the per-N driver and dispatcher templates of optimize/DecimationDrivers.h. Only
// the instance files of optimize/instances/ include this header: each instantiates the drivers and
// the dispatcher of its N. The templates stay thin (they construct the decimator of their N and
// hand it to the shared body, OptimizeOperation::DecimateWith); nothing here depends on N beyond
// the decimator's type.
#pragma once

#include <memory>

#include "core/MessageLog.h"
#include "optimize/DecimationDrivers.h"
#include "optimize/OptimizeOperation.h"
#include "optimize/SmartStrategies.h"
#include "optimize/decimation/MeshDecimation.h"

namespace Meshvane {

// Decimator has to derive from MeshDecimationBase, because DecimateWith takes it by that base.
// Each call builds a fresh one, so nothing carries over between the passes of a smart strategy
// except what `state` holds. A null `state` marks a run that stands alone: normals and tangents
// are then finished here and the deviation comes back in mesh units instead of build units.
template <class Decimator>
bool OptimizeOperation::DecimateMesh(const IMeshvaneMesh* mesh, IMeshvaneMesh* output, float* deviation,
                                     const OptimizeSettings& settings, const MeshBuildParameters& parameters,
                                     SmartOptimizerState* state) {
  // On the heap: the attribute-aware records of large N carry tens of KiB of scratch, too much for
  // a host thread's stack.
  const std::unique_ptr<Decimator> decimator = std::make_unique<Decimator>();
  return DecimateWith(*decimator, mesh, output, deviation, settings, parameters, state);
}

// A free function with both template arguments fixed, so that its address can be handed to
// BindSmartPassDriver as an ordinary function pointer.
template <uint32_t N, bool AttributeAware>
bool RunDecimationDriver(OptimizeOperation& operation, const IMeshvaneMesh* mesh, IMeshvaneMesh* output,
                         float* deviation, const OptimizeSettings& settings, const MeshBuildParameters& parameters,
                         SmartOptimizerState* state) {
  return operation.DecimateMesh<MeshDecimation<N, AttributeAware>>(mesh, output, deviation, settings, parameters,
                                                                   state);
}

// Both bound drivers carry the same N and AttributeAware as this function, so a pass keeps the
// attribute count and the variant that the dispatcher chose.
template <uint32_t N, bool AttributeAware>
bool RunSmartStagedStrategy(OptimizeOperation& operation, const IMeshvaneMesh* mesh, IMeshvaneMesh* output,
                            float* deviation, const OptimizeSettings& settings, const MeshBuildParameters& parameters) {
  return operation.RunSmartStaged(BindSmartPassDriver(operation, parameters, &RunDecimationDriver<N, AttributeAware>,
                                                      &RunSmartIterativeStrategy<N, AttributeAware>),
                                  mesh, output, deviation, settings, parameters);
}

// Binds its own address next to the plain driver. That names the same specialization again, so
// instantiation ends here. `callerState` is null when the dispatcher starts the strategy.
template <uint32_t N, bool AttributeAware>
bool RunSmartIterativeStrategy(OptimizeOperation& operation, const IMeshvaneMesh* mesh, IMeshvaneMesh* output,
                               float* deviation, const OptimizeSettings& settings, const MeshBuildParameters& parameters,
                               SmartOptimizerState* callerState) {
  return operation.RunSmartIterative(BindSmartPassDriver(operation, parameters,
                                                         &RunDecimationDriver<N, AttributeAware>,
                                                         &RunSmartIterativeStrategy<N, AttributeAware>),
                                     mesh, output, deviation, settings, parameters, callerState);
}

// N must already match the mesh's attribute layout, as nothing here checks it. This function takes
// `parameters` before `settings`, while the drivers it calls take them the other way round. Of
// `result`, only MeshDeviation is handed on to be written.
template <uint32_t N>
bool DispatchStrategyForAttributeCount(OptimizeOperation& operation, const IMeshvaneMesh* mesh, IMeshvaneMesh* output,
                                       const MeshBuildParameters& parameters, const OptimizeSettings& settings,
                                       OptimizeResult& result) {
  switch (static_cast<OptimizeAlgorithmStrategy>(settings.AlgorithmStrategy)) {
    case OptimizeAlgorithmStrategy::AttributeQuadric:
      return RunDecimationDriver<N, true>(operation, mesh, output, &result.MeshDeviation, settings, parameters,
                                          nullptr);
    case OptimizeAlgorithmStrategy::GeometricQuadric:
      return RunDecimationDriver<N, false>(operation, mesh, output, &result.MeshDeviation, settings, parameters,
                                           nullptr);
    case OptimizeAlgorithmStrategy::SmartIterative:
      // The variant is known only at run time but is a template argument, so both branches are
      // instantiated for each N. The geometric branch also swaps the caller's settings for those
      // of GeometricSmartSettings.
      if (UsesAttributeVariant(settings))
        return RunSmartIterativeStrategy<N, true>(operation, mesh, output, &result.MeshDeviation, settings, parameters,
                                                  nullptr);
      return RunSmartIterativeStrategy<N, false>(operation, mesh, output, &result.MeshDeviation,
                                                 GeometricSmartSettings(settings), parameters, nullptr);
    case OptimizeAlgorithmStrategy::SmartStaged:
      if (UsesAttributeVariant(settings))
        return RunSmartStagedStrategy<N, true>(operation, mesh, output, &result.MeshDeviation, settings, parameters);
      return RunSmartStagedStrategy<N, false>(operation, mesh, output, &result.MeshDeviation,
                                              GeometricSmartSettings(settings), parameters);
    // The strategy is a plain integer in the settings, so values outside the enum arrive here, and
    // so does PositionOnly, which has no case above. The output mesh and the deviation are left
    // untouched.
    default:
      LogError("Invalid algorithm strategy=%i", static_cast<int>(settings.AlgorithmStrategy));
      return false;
  }
}

}  // namespace Meshvane

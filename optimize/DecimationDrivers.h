// The drivers and strategy dispatchers of the template decimators, one pair of drivers
// (geometric and attribute-aware) and one dispatcher per attribute count N (odd, 3 to 35).
//
// Each is a small template whose instances live in optimize/instances/, one translation unit per
// N (DecimationDriversNN.cpp), so the per-N roads compile once; everything else reaches them
// through the extern declarations below or through the tables of StrategyDispatch.cpp.
#pragma once

#include <cstdint>

#include "Meshvane.h"
#include "optimize/MeshBuildParameters.h"

namespace Meshvane {

class OptimizeOperation;
struct SmartOptimizerState;

// One decimation of `mesh` into `output` by the decimator of N attributes and the variant: the
// driver OptimizeOperation::DecimateMesh<MeshDecimation<N, AttributeAware>>. `state` is the smart
// strategy's state, null when none.
using DecimationDriverFunction = bool (*)(OptimizeOperation& operation, const IMeshvaneMesh* mesh,
                                          IMeshvaneMesh* output, float* deviation, const OptimizeSettings& settings,
                                          const MeshBuildParameters& parameters, SmartOptimizerState* state);

// The dispatcher of N: strategy 0 runs the attribute-aware driver, 1 the geometric one, 3 and 4
// the smart strategies of the variant the importances choose; any other value logs its refusal.
// False when no road ran.
using StrategyDispatcherFunction = bool (*)(OptimizeOperation& operation, const IMeshvaneMesh* mesh,
                                            IMeshvaneMesh* output, const MeshBuildParameters& parameters,
                                            const OptimizeSettings& settings, OptimizeResult& result);

template <uint32_t N, bool AttributeAware>
bool RunDecimationDriver(OptimizeOperation& operation, const IMeshvaneMesh* mesh, IMeshvaneMesh* output,
                         float* deviation, const OptimizeSettings& settings, const MeshBuildParameters& parameters,
                         SmartOptimizerState* state);

// The smart strategies of N and the variant: thin bindings of the driver above to the strategy
// bodies of optimize/SmartStrategies.h (OptimizeOperation::RunSmartStaged and RunSmartIterative).
template <uint32_t N, bool AttributeAware>
bool RunSmartStagedStrategy(OptimizeOperation& operation, const IMeshvaneMesh* mesh, IMeshvaneMesh* output,
                            float* deviation, const OptimizeSettings& settings, const MeshBuildParameters& parameters);
template <uint32_t N, bool AttributeAware>
bool RunSmartIterativeStrategy(OptimizeOperation& operation, const IMeshvaneMesh* mesh, IMeshvaneMesh* output,
                               float* deviation, const OptimizeSettings& settings, const MeshBuildParameters& parameters,
                               SmartOptimizerState* callerState);

template <uint32_t N>
bool DispatchStrategyForAttributeCount(OptimizeOperation& operation, const IMeshvaneMesh* mesh, IMeshvaneMesh* output,
                                       const MeshBuildParameters& parameters, const OptimizeSettings& settings,
                                       OptimizeResult& result);

// The driver of N and the variant; null for an N that is not odd from 3 to 35.
DecimationDriverFunction GetDecimationDriver(uint32_t attributeCount, bool attributeAware);
// The dispatcher of N; null for an N that is not odd from 3 to 35.
StrategyDispatcherFunction GetStrategyDispatcher(uint32_t attributeCount);

// clang-format off
#define MESHVANE_ATTRIBUTE_COUNTS(X) \
  X(3) X(5) X(7) X(9) X(11) X(13) X(15) X(17) X(19) X(21) X(23) X(25) X(27) X(29) X(31) X(33) X(35)
// clang-format on

#define MESHVANE_DECIMATION_DRIVER_VARIANT_INSTANCES(Prefix, N, AttributeAware)                                     \
  Prefix template bool RunDecimationDriver<N, AttributeAware>(OptimizeOperation&, const IMeshvaneMesh*,             \
                                                              IMeshvaneMesh*, float*, const OptimizeSettings&,     \
                                                              const MeshBuildParameters&, SmartOptimizerState*);   \
  Prefix template bool RunSmartStagedStrategy<N, AttributeAware>(OptimizeOperation&, const IMeshvaneMesh*,          \
                                                                 IMeshvaneMesh*, float*, const OptimizeSettings&,  \
                                                                 const MeshBuildParameters&);                      \
  Prefix template bool RunSmartIterativeStrategy<N, AttributeAware>(                                                \
      OptimizeOperation&, const IMeshvaneMesh*, IMeshvaneMesh*, float*, const OptimizeSettings&,                     \
      const MeshBuildParameters&, SmartOptimizerState*);

#define MESHVANE_DECIMATION_DRIVER_INSTANCES(Prefix, N)                                                             \
  MESHVANE_DECIMATION_DRIVER_VARIANT_INSTANCES(Prefix, N, false)                                                    \
  MESHVANE_DECIMATION_DRIVER_VARIANT_INSTANCES(Prefix, N, true)                                                     \
  Prefix template bool DispatchStrategyForAttributeCount<N>(OptimizeOperation&, const IMeshvaneMesh*,               \
                                                            IMeshvaneMesh*, const MeshBuildParameters&,             \
                                                            const OptimizeSettings&, OptimizeResult&);

#define MESHVANE_EXTERN_DECIMATION_DRIVERS(N) MESHVANE_DECIMATION_DRIVER_INSTANCES(extern, N)
MESHVANE_ATTRIBUTE_COUNTS(MESHVANE_EXTERN_DECIMATION_DRIVERS)
#undef MESHVANE_EXTERN_DECIMATION_DRIVERS

}  // namespace Meshvane

// The smart strategies of the optimize operation: the staged strategy (4, the default) and the
// iterative one (3). They never decimate themselves: each pass is one run of the decimation
// driver of the mesh's attribute count and variant, reached through SmartPassDriver, so one body
// of each strategy serves every instance (and tests run a body over a recording driver).
#pragma once

#include <cstdint>
#include <functional>

#include "Meshvane.h"
#include "mesh/MeshOperationSettings.h"
#include "optimize/DecimationDrivers.h"
#include "optimize/SmartOptimizerState.h"

namespace Meshvane {

// The driver calls a strategy body makes. Each returns false (logged, with a failed result for
// the host) when the driver refused the pass's settings.
struct SmartPassDriver {
  // One decimation pass from mesh to output (which may be the same mesh) with the run's state;
  // the deviation is written in build units.
  std::function<bool(const IMeshvaneMesh* mesh, IMeshvaneMesh* output, float* deviation,
                     const OptimizeSettings& settings, SmartOptimizerState& state)>
      RunPass;
  // The iterative strategy of the same instance as the staged strategy's last stage.
  std::function<bool(const IMeshvaneMesh* mesh, IMeshvaneMesh* output, float* deviation,
                     const OptimizeSettings& settings, SmartOptimizerState* callerState)>
      RunIterativeStage;
  // What the iterative strategy installs as its state's step callback.
  SmartOptimizerCallback StepCallback;
};

// The iterative strategy of one attribute count and variant (RunSmartIterativeStrategy<N, A>).
using SmartIterativeFunction = bool (*)(OptimizeOperation& operation, const IMeshvaneMesh* mesh, IMeshvaneMesh* output,
                                        float* deviation, const OptimizeSettings& settings,
                                        const MeshBuildParameters& parameters, SmartOptimizerState* callerState);

// The passes of one driver instance: `pass` is the instance's driver, `stage` its iterative
// strategy, the step callback SmartOptimizerStepCallback.
SmartPassDriver BindSmartPassDriver(OptimizeOperation& operation, const MeshBuildParameters& parameters,
                                    DecimationDriverFunction pass, SmartIterativeFunction stage);

// Strategies 3 and 4 decimate with the attribute variant when texture or shading importance is
// on. Otherwise they run the geometric variant with RecalculateNormals on at 80 degrees and
// weighted normals, unless the host already asked for normal recalculation with its own angle.
bool UsesAttributeVariant(const OptimizeSettings& settings);
OptimizeSettings GeometricSmartSettings(const OptimizeSettings& settings);

// The weld normal angle (degrees) for a weld threshold in build units.
float SmartWeldAngle(float threshold);
// How much the iterative strategy raises its weld threshold (mesh units) before weld attempt
// number `attempt`, counted over the whole run: a growing factor of one build unit's size in mesh
// units, so the welds reach the same share of every mesh whatever its units.
float SmartWeldThresholdStep(uint32_t attempt, double meshBuildScaleFactor);

// One weld of the iterative strategy: the threshold restarts from one step while fewer than 32
// attempts were made (later it keeps growing from where it stood), and an attempt that merges
// nothing is retried at most 64 times with a larger threshold. `weld` merges with the given
// settings and returns the number of vertices merged. Counts the attempts in the state; returns
// the vertices merged by the last attempt.
uint32_t RunSmartWeldSchedule(SmartOptimizerState& state, float& threshold, double meshBuildScaleFactor,
                              const std::function<uint32_t(const WeldSettings&)>& weld);

}  // namespace Meshvane

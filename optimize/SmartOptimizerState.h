// The state a smart strategy carries through its repeated decimation runs. The drivers read and
// write it between runs; the output finishing reads the build parameters and the tangent flag.
#pragma once

#include <cstdint>
#include <functional>

#include "Meshvane.h"
#include "optimize/MeshBuildParameters.h"
#include "optimize/VertexAttributeLayout.h"
#include "optimize/decimation/DecimationConstants.h"

namespace Meshvane {

class MeshDecimationBase;
struct SmartOptimizerState;

// Called between runs with the number of runs so far; true runs the decimator again.
using SmartOptimizerCallback =
    std::function<bool(MeshDecimationBase&, uint32_t repeat, SmartOptimizerState&, const OptimizeSettings&)>;

struct SmartOptimizerState {
  // Face count of the whole smart run's input and its target: the progress fraction spans them.
  uint32_t StartFaceCount = 0;
  uint32_t TargetFaceCount = 0;
  uint32_t Iteration = 0;
  uint32_t WeldAttempts = 0;
  uint32_t SuccessfulWelds = 0;
  // Repeats granted by the step callback over the whole run.
  uint32_t StepCount = 0;
  // Strategy 3: the error limits refuse collapses only below this many faces; 0 always.
  uint32_t FaceMinimum = 0;
  // Highest repeat number for which the step callback grants a repeat.
  uint32_t MaximumRepeats = 0;
  bool FirstIterationWithinBudget = false;
  bool SteppingEnabled = false;
  // Strategy 3: true keeps MaximumDeviation as the deviation bound; false makes it the limit on the
  // weight-normalised error and switches the deviation bound off.
  bool KeepDeviationBound = false;
  bool ReleaseSeamsOnStep = false;
  // Limit on the weight-normalised error of a border-to-border collapse; 0 none.
  double BorderCollapseLimit = 0.0;
  double MinimumFaceWeight = kDefaultMinimumFaceArea;
  double IterationDeviationLimit = 0.0;
  double BorderWeight = 1.0;
  // Running sum of the passes' deviations (build units); also lowers the seam penalty.
  float AccumulatedError = 0.0f;
  // How far a co-located partner may move with a collapse (build units): 0 not at all, negative
  // without limit.
  double SeamMoveLimit = 0.0;
  // The next pass may warn about the degenerate and duplicate faces its input lost.
  bool ReportRemovedFaces = false;
  // The last pass's decimation met its target (PassTargetFaceCount): at or below it, or one
  // collapse above it where the next collapse would have gone below.
  bool PassReachedTarget = false;
  uint32_t PassTargetFaceCount = 0;
  VertexAttributePresence AttributePresence;
  const MeshBuildParameters* BuildParameters = nullptr;
  // The mesh the whole smart run started from (the staged strategy's input also in its iterative
  // stage): later results are measured against it.
  const IMeshvaneMesh* RunInput = nullptr;
  SmartOptimizerCallback StepCallback;
  // The decimator's smart-step trigger: a positive ratio installs SmartThresholdStopCallback,
  // which sets StoppedByThreshold and clears the trigger.
  float StepRatio = 0.0f;
  uint32_t StepFaceThreshold = 0;
  bool StoppedByThreshold = false;
};

// The step callback of the iterative strategy: grants a repeat while `repeat` is at most
// MaximumRepeats, fewer than 25 steps were granted and stepping is enabled; a granted step
// releases the seams when asked, lets co-located partners move 0.4 x smartErrorStep further and
// hands the new limit to the decimator.
bool SmartOptimizerStepCallback(MeshDecimationBase& decimator, uint32_t repeat, SmartOptimizerState& state,
                                const OptimizeSettings& settings);

// The decimator's smart-step callback under a state with a positive step ratio: clears the
// trigger, records the stop, and ends the run (returns false).
bool SmartThresholdStopCallback(SmartOptimizerState& state);

}  // namespace Meshvane

// The state a smart strategy carries through its repeated decimation runs. The drivers read and
// write it between runs; the output finishing reads the build parameters and the tangent flag.
#pragma once

#include <cstdint>
#include <functional>

#include "Meshvane.h"
#include "optimize/MeshBuildParameters.h"
#include "optimize/decimation/DecimationConstants.h"

namespace Meshvane {

class MeshDecimationBase;
struct SmartOptimizerState;

// Called between runs with the number of runs so far; true runs the decimator again.
using SmartOptimizerCallback =
    std::function<bool(MeshDecimationBase&, uint32_t runCount, SmartOptimizerState&, const OptimizeSettings&)>;

struct SmartOptimizerState {
  float stepRatio = 0.0f;
  uint32_t stepFaceThreshold = 0;
  bool stoppedByThreshold = false;
  uint32_t progressStartFaceCount = 0;
  uint32_t finalTarget = 0;
  uint32_t faceMinimum = 0;
  bool keepDeviationBound = false;
  double borderErrorBound = 0.0;
  double minimumFaceArea = kDefaultMinimumFaceArea;
  double borderWeight = 1.0;
  float seamPenaltyReduction = 0.0f;
  double seamMoveDistance = 0.0;
  bool verboseInputMessages = false;
  SmartOptimizerCallback callback;
  uint32_t runLimit = 0;
  uint32_t stepCounter = 0;
  bool stepping = false;
  bool releaseSeams = false;
  const MeshBuildParameters* buildParameters = nullptr;
  bool inputHasTangentFrame = false;
};

}  // namespace Meshvane

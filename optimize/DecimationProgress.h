// How a decimator's progress reaches the host: the decimator calls ForwardDecimationProgress with
// this context, which calls the operation's callback with the host's own meshes.
#pragma once

#include <cstdint>

#include "Meshvane.h"

namespace Meshvane {

class OptimizeOperation;

struct DecimationProgressContext {
  OptimizeOperation* operation;
  const IMeshvaneMesh* sourceMesh;  // the host's input
  IMeshvaneMesh* outputMesh;
  // Non-zero under a smart strategy: its many runs are spread over one 0-to-1 range.
  uint32_t startFaceCount;
  uint32_t finalTarget;
};

void ForwardDecimationProgress(void* decimator, void* context, float progress, unsigned liveFaces,
                               unsigned targetFaces);

}  // namespace Meshvane

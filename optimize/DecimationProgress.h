// How a decimator's progress reaches the host: the decimator calls ForwardDecimationProgress with
// this context, which calls the operation's callback with the host's own meshes.
#pragma once

#include <cstdint>

#include "Meshvane.h"

namespace Meshvane {

class OptimizeOperation;

struct DecimationProgressContext {
  OptimizeOperation* Operation;
  const IMeshvaneMesh* SourceMesh;  // the host's input
  IMeshvaneMesh* OutputMesh;
  // Non-zero under a smart strategy: its many runs are spread over one 0-to-1 range.
  uint32_t StartFaceCount;
  uint32_t FinalTarget;
};

void ForwardDecimationProgress(void* decimator, void* context, float progress, unsigned liveFaces,
                               unsigned targetFaces);

}  // namespace Meshvane

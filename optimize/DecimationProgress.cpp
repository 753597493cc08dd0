#include "optimize/DecimationProgress.h"

#include "core/MessageLog.h"
#include "optimize/OptimizeOperation.h"

namespace Meshvane {

void ForwardDecimationProgress(void*, void* userData, float progress, unsigned liveFaces, unsigned targetFaces) {
  const DecimationProgressContext* context = static_cast<const DecimationProgressContext*>(userData);
  if (context == nullptr) RaiseFatalError(FatalErrorGeneric, "%s", "helper != nullptr");
  const uint32_t target = context->finalTarget != 0 ? context->finalTarget : targetFaces;
  const uint32_t start = context->startFaceCount;
  if (start != 0 && start != target)
    progress = static_cast<float>(start - liveFaces) / static_cast<float>(start - target);
  OptimizeOperation* operation = context->operation;
  if (operation->_progressCallback)
    operation->_progressCallback(operation, context->sourceMesh, context->outputMesh, progress, liveFaces, target);
}

}  // namespace Meshvane

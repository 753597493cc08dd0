#include "optimize/DecimationProgress.h"

#include "core/MessageLog.h"
#include "optimize/OptimizeOperation.h"

namespace Meshvane {

void ForwardDecimationProgress(void*, void* userData, float progress, unsigned liveFaces, unsigned targetFaces) {
  const DecimationProgressContext* context = static_cast<const DecimationProgressContext*>(userData);
  if (context == nullptr) RaiseFatalError(FatalErrorGeneric, "%s", "helper != nullptr");
  const uint32_t target = context->FinalTarget != 0 ? context->FinalTarget : targetFaces;
  const uint32_t start = context->StartFaceCount;
  if (start != 0 && start != target)
    progress = static_cast<float>(start - liveFaces) / static_cast<float>(start - target);
  OptimizeOperation* operation = context->Operation;
  if (operation->_progressCallback)
    operation->_progressCallback(operation, context->SourceMesh, context->OutputMesh, progress, liveFaces, target);
}

}  // namespace Meshvane

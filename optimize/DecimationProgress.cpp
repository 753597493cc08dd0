#include "optimize/DecimationProgress.h"

#include <algorithm>

#include "core/MessageLog.h"
#include "optimize/OptimizeOperation.h"

namespace Meshvane {

void ForwardDecimationProgress(void*, void* userData, float progress, unsigned liveFaces, unsigned targetFaces) {
  const DecimationProgressContext* context = static_cast<const DecimationProgressContext*>(userData);
  if (context == nullptr) RaiseFatalError(FatalErrorGeneric, "%s", "helper != nullptr");
  const uint32_t target = context->FinalTarget != 0 ? context->FinalTarget : targetFaces;
  const uint32_t start = context->StartFaceCount;
  // Signed: a target above the start face count (a host count larger than the mesh) must not wrap.
  if (start != 0 && start != target)
    progress = static_cast<float>((static_cast<double>(start) - liveFaces) / (static_cast<double>(start) - target));
  progress = progress > 0.0f ? std::min(progress, 1.0f) : 0.0f;  // NaN to 0
  OptimizeOperation* operation = context->Operation;
  if (operation->_progressCallback)
    operation->_progressCallback(operation, context->SourceMesh, context->OutputMesh, progress, liveFaces, target);
}

}  // namespace Meshvane

/*
 * Runs a loop as one group job and waits, so body can be captured by reference.
 */
#include "core/ParallelForEach.h"

namespace Meshvane {

bool ParallelForEach(ParallelTaskGroup& taskGroup, size_t count, const std::function<void(size_t)>& body) {
  if (count == 0) return false;
  taskGroup.Run([count, &body] { ParallelFor(0, count, 1, body); });
  taskGroup.Wait();
  return true;
}

}  // namespace Meshvane

// Temporary: these operations land with their own subsystem; until then they raise Not Implemented.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

bool MeshvaneMesh::GetBoundaryLoops(BoundaryLoopList&, std::function<void(float)>) const { RaiseFatalError(1, "%s", "GetBoundaryLoops"); }

}  // namespace Meshvane

// Temporary: these operations land with their own subsystem; until then they raise Not Implemented.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

MeshSpatialQuery* MeshvaneMesh::AllocSpatialQuery() { RaiseFatalError(1, "%s", "AllocSpatialQuery"); }

void MeshvaneMesh::DeallocSpatialQuery(MeshSpatialQuery*) { RaiseFatalError(1, "%s", "DeallocSpatialQuery"); }

}  // namespace Meshvane

// Temporary: these operations land with their own subsystem; until then they raise Not Implemented.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

bool MeshvaneMesh::CalculateFaceSubMeshIndicesFromAdjacency() { RaiseFatalError(1, "%s", "CalculateFaceSubMeshIndicesFromAdjacency"); }

}  // namespace Meshvane

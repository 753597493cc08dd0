// Temporary: these operations land with their own subsystem; until then they raise Not Implemented.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

MeshVertexBuffer* MeshvaneMesh::AllocVertexBuffer() { RaiseFatalError(1, "%s", "AllocVertexBuffer"); }

void MeshvaneMesh::DeallocVertexBuffer(MeshVertexBuffer*) { RaiseFatalError(1, "%s", "DeallocVertexBuffer"); }

}  // namespace Meshvane

// Temporary: these operations land with their own subsystem; until then they raise Not Implemented.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

uint32_t MeshvaneMesh::GetBoundaryWedges(IndexSet&) const { RaiseFatalError(1, "%s", "GetBoundaryWedges"); }

uint32_t MeshvaneMesh::GetBoundaryVertices(IndexSet&, bool) const { RaiseFatalError(1, "%s", "GetBoundaryVertices"); }

uint32_t MeshvaneMesh::GetBoundaryEdges(MeshEdgeSet&, bool) const { RaiseFatalError(1, "%s", "GetBoundaryEdges"); }

}  // namespace Meshvane
